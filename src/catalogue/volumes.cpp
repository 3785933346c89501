// Which volume each image of a series belongs to, when several volumes lie over the same
// positions. The volume is what each file says of itself: a label it carries, else its
// Instance Number read as its place in the run. A file that is missing then moves no
// other image to another volume, as a count of the images before it would.
//
//   [SECTION] The slice normal and the number order
//   [SECTION] Positions
//   [SECTION] Labels the files carry
//   [SECTION] Instance Numbers
//   [SECTION] The volumes of a series
#include <cmath>
#include <limits>
#include <numeric>

#include "catalogue/slice_order.hpp"

namespace model::slices {

//-----------------------------------------------------------------------------
// [SECTION] The slice normal and the number order
//-----------------------------------------------------------------------------

namespace {

constexpr double kOrientationTolerance = 0.001;
constexpr double kMinNormalLength = 1e-6;
constexpr int64_t kMissingNumber = std::numeric_limits<int64_t>::max();

}  // namespace

bool number_before(const InstanceRecord& a, const InstanceRecord& b) {
    const int64_t na = a.instance_number.value_or(kMissingNumber);
    const int64_t nb = b.instance_number.value_or(kMissingNumber);
    if (na != nb) return na < nb;
    if (!a.file || !b.file) return !a.file && b.file;  // a record without a file first
    return paths::compare(*a.file, *b.file) < 0;
}

double along(const std::array<double, 3>& p, const std::array<double, 3>& u) {
    return (p[0] * u[0] + p[1] * u[1]) + p[2] * u[2];
}

std::optional<std::array<double, 3>> common_normal(const std::vector<InstanceRecord>& instances) {
    const InstanceRecord* reference = nullptr;
    size_t images = 0;
    for (const InstanceRecord& inst : instances) {
        if (object_kind(inst) != ObjectKind::Image) continue;
        ++images;
        if (inst.frames != 1 || !inst.position || !inst.orientation) return std::nullopt;
        if (!reference) {
            reference = &inst;
            continue;
        }
        for (size_t k = 0; k < 6; ++k) {
            if (std::abs((*inst.orientation)[k] - (*reference->orientation)[k]) > kOrientationTolerance) {
                return std::nullopt;
            }
        }
    }
    if (images < 2) return std::nullopt;
    const auto& o = *reference->orientation;
    const double nx = o[1] * o[5] - o[2] * o[4];
    const double ny = o[2] * o[3] - o[0] * o[5];
    const double nz = o[0] * o[4] - o[1] * o[3];
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(length > kMinNormalLength)) return std::nullopt;
    return std::array<double, 3>{nx / length, ny / length, nz / length};
}

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Positions
//-----------------------------------------------------------------------------

// The images of a series that have a position, grouped by position from the lowest along
// the normal: runs within kSameSliceDistance of the run's first image.
struct Positions {
    std::vector<size_t> images;           // every image with a position, by height
    std::vector<std::vector<size_t>> at;  // the images at each position
    std::vector<size_t> slot;             // by instance: the index of its position
};

Positions positions_of(const std::vector<InstanceRecord>& instances, const std::array<double, 3>& u) {
    Positions out;
    out.slot.assign(instances.size(), 0);
    std::vector<double> height(instances.size(), 0);
    for (size_t i = 0; i < instances.size(); ++i) {
        if (object_kind(instances[i]) != ObjectKind::Image || !instances[i].position) continue;
        out.images.push_back(i);
        height[i] = along(*instances[i].position, u);
    }
    stable_merge_sort(out.images, [&](size_t a, size_t b) { return height[a] < height[b]; });
    const auto& images = out.images;
    for (size_t k = 0; k < images.size();) {
        size_t end = k + 1;
        while (end < images.size() && std::abs(height[images[end]] - height[images[k]]) <= kSameSliceDistance) ++end;
        for (size_t j = k; j < end; ++j) out.slot[images[j]] = out.at.size();
        out.at.emplace_back(images.begin() + ptrdiff_t(k), images.begin() + ptrdiff_t(end));
        k = end;
    }
    return out;
}

// What tells a volume apart, by instance (only the images with a position are read):
// volumes run in ascending key order. Wide enough for any difference of two numbers.
using Key = __int128;
using Keys = std::vector<Key>;

//-----------------------------------------------------------------------------
// [SECTION] Labels the files carry
//-----------------------------------------------------------------------------

// The label's values, when every image carries one and no two images at a position share
// one. With `per_volume`, a label that differs on every image of the series counts images,
// not volumes, and tells nothing.
std::optional<Keys> label_keys(const std::vector<InstanceRecord>& instances, const Positions& positions,
                               std::optional<int64_t> InstanceRecord::*label, bool per_volume) {
    Keys keys(instances.size(), 0);
    std::vector<int64_t> here;
    for (const std::vector<size_t>& at : positions.at) {
        here.clear();
        for (size_t i : at) {
            const std::optional<int64_t>& value = instances[i].*label;
            if (!value) return std::nullopt;
            here.push_back(*value);
            keys[i] = *value;
        }
        std::sort(here.begin(), here.end());
        if (std::adjacent_find(here.begin(), here.end()) != here.end()) return std::nullopt;
    }
    if (per_volume) {
        std::vector<Key> all;
        for (size_t i : positions.images) all.push_back(keys[i]);
        std::sort(all.begin(), all.end());
        if (std::adjacent_find(all.begin(), all.end()) == all.end()) return std::nullopt;
    }
    return keys;
}

//-----------------------------------------------------------------------------
// [SECTION] Instance Numbers
//-----------------------------------------------------------------------------

// A run that lost more of its first images than this is no longer told by its numbers.
constexpr int64_t kMaxStartsBack = 64;

int64_t number(const InstanceRecord& r) { return *r.instance_number; }

uint64_t distance(int64_t a, int64_t b) { return a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a); }

// Rounded toward minus infinity; b > 0.
Key floor_div(Key a, Key b) {
    const Key q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// In [0, m); m > 0.
int64_t residue(Key n, int64_t m) {
    const Key r = n % m;
    return int64_t(r < 0 ? r + m : r);
}

// The images in ascending Instance Number, when every image has one and no two share one.
std::optional<std::vector<size_t>> by_number(const std::vector<InstanceRecord>& instances, const Positions& positions) {
    std::vector<size_t> order = positions.images;
    for (size_t i : order)
        if (!instances[i].instance_number) return std::nullopt;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return number(instances[a]) < number(instances[b]); });
    for (size_t k = 1; k < order.size(); ++k)
        if (number(instances[order[k - 1]]) == number(instances[order[k]])) return std::nullopt;
    return order;
}

// Where a volume's numbers start, P being the number of positions: `position_of` names the
// position (its index along the normal) that each residue modulo P holds, or -1. A volume's
// numbers run through its positions in order along the normal, up or down, so a volume
// starts after the one place where that order turns back; of the residues there (several
// where whole positions are gone), and of all when no order shows, the one nearest at or
// before the first number. Returns the start of the series' run.
Key run_start(const std::vector<int64_t>& position_of, int64_t first_number) {
    const int64_t p = int64_t(position_of.size());
    std::vector<int64_t> held;  // residues that hold a position, ascending
    for (int64_t r = 0; r < p; ++r)
        if (position_of[size_t(r)] >= 0) held.push_back(r);
    const int64_t first = residue(first_number, p);
    int64_t back = p;  // from the first number to the start
    // A volume may start at any residue after `after` up to `start`.
    const auto consider = [&](int64_t after, int64_t start) {
        const int64_t width = after == start ? p : residue(Key(start) - after, p);
        back = std::min(back, residue(Key(start) - first, p) < width ? 0 : residue(Key(first) - start, p));
    };
    const size_t n = held.size();
    for (const bool rising : {true, false}) {
        size_t turns = 0, at = 0;
        for (size_t k = 0; k < n && n > 1; ++k) {
            const int64_t here = position_of[size_t(held[k])], next = position_of[size_t(held[(k + 1) % n])];
            if (rising ? next < here : next > here) {
                ++turns;
                at = (k + 1) % n;
            }
        }
        if (turns == 1) consider(held[(at + n - 1) % n], held[at]);
    }
    return Key(first_number) - (back == p ? 0 : back);
}

// Numbered volume after volume, each volume through its positions in the same order: the
// numbers at one position lie whole volumes apart, so their common spacing is a multiple
// of P, the series' number of positions, counting one that no file holds any more. P is
// the smallest divisor of the spacing, from the positions there are to twice as many,
// at which every position has a residue of its own. Image n is in volume ⌊(n − s) / P⌋.
std::optional<Keys> volume_major_in_step(const std::vector<InstanceRecord>& instances, const Positions& positions,
                                         const std::vector<size_t>& order) {
    uint64_t spacing = 0;
    for (const std::vector<size_t>& at : positions.at)
        for (size_t k = 1; k < at.size(); ++k)
            spacing = std::gcd(spacing, distance(number(instances[at[k]]), number(instances[at[0]])));
    const uint64_t count = positions.at.size();
    if (spacing == 0) return std::nullopt;
    std::vector<int64_t> position_of;
    for (uint64_t p = count; p <= std::min(spacing, 2 * count); ++p) {
        if (spacing % p != 0) continue;
        position_of.assign(size_t(p), -1);
        bool own = true;
        for (size_t k = 0; k < count && own; ++k) {
            int64_t& held = position_of[size_t(residue(number(instances[positions.at[k][0]]), int64_t(p)))];
            own = held < 0;
            held = int64_t(k);
        }
        if (!own) continue;
        const Key start = run_start(position_of, number(instances[order.front()]));
        Keys keys(instances.size(), 0);
        for (size_t i : order) keys[i] = floor_div(Key(number(instances[i])) - start, Key(p));
        return keys;
    }
    return std::nullopt;
}

// The step from one run of numbers to the next that more than half of the steps take.
std::optional<uint64_t> usual_step(std::vector<uint64_t> steps) {
    std::sort(steps.begin(), steps.end());
    for (size_t k = 0; k < steps.size();) {
        size_t end = k;
        while (end < steps.size() && steps[end] == steps[k]) ++end;
        if (2 * (end - k) > steps.size()) return steps[k];
        k = end;
    }
    return std::nullopt;
}

struct Run {
    int64_t first = 0, last = 0;  // the numbers at a position
};

// Volume (n − s) mod V with V volumes: the start s is the one nearest at or before the
// first number that puts every position's run in one block of V numbers, each position
// in a block of its own.
std::optional<Keys> position_major_by(const std::vector<InstanceRecord>& instances, const std::vector<size_t>& order,
                                      const std::vector<Run>& runs, int64_t v) {
    // Residues at which a block cannot start: inside a run.
    std::vector<int32_t> inside(size_t(v) + 1, 0);
    for (const Run& run : runs) {
        const int64_t span = int64_t(distance(run.last, run.first));
        if (span == 0) continue;
        const int64_t begin = residue(Key(run.first) + 1, v);
        ++inside[size_t(begin)];
        if (begin + span <= v) {
            --inside[size_t(begin + span)];
        } else {
            --inside[size_t(v)];
            ++inside[0];
            --inside[size_t(begin + span - v)];
        }
    }
    for (size_t r = 1; r <= size_t(v); ++r) inside[r] += inside[r - 1];
    const int64_t first_number = number(instances[order.front()]);
    const int64_t first = residue(first_number, v);
    int64_t back = 0;
    while (back < v && inside[size_t(residue(Key(first) - back, v))] != 0) ++back;
    if (back == v) return std::nullopt;
    const Key start = Key(first_number) - back;
    const auto block = [&](const Run& run) { return floor_div(Key(run.first) - start, v); };
    for (size_t k = 1; k < runs.size(); ++k)
        if (block(runs[k]) == block(runs[k - 1])) return std::nullopt;
    Keys keys(instances.size(), 0);
    for (size_t i : order) keys[i] = (Key(number(instances[i])) - start) % v;
    return keys;
}

// Numbered position after position: the images of a position hold one run of numbers, and
// the runs follow each other V numbers apart, V the step most runs take to the next (by
// their first numbers, else by their last).
std::optional<Keys> position_major(const std::vector<InstanceRecord>& instances, const Positions& positions,
                                   const std::vector<size_t>& order) {
    std::vector<Run> runs;
    uint64_t least = 1;  // V: at least the images of a position, and the numbers of a run
    for (const std::vector<size_t>& at : positions.at) {
        Run run{number(instances[at[0]]), number(instances[at[0]])};
        for (size_t i : at) {
            run.first = std::min(run.first, number(instances[i]));
            run.last = std::max(run.last, number(instances[i]));
        }
        const uint64_t span = distance(run.last, run.first);
        if (span >= order.size()) return std::nullopt;  // no more volumes than images
        least = std::max<uint64_t>({least, at.size(), span + 1});
        runs.push_back(run);
    }
    if (runs.size() < 2) return std::nullopt;
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    std::vector<uint64_t> firsts, lasts;
    for (size_t k = 1; k < runs.size(); ++k) {
        if (runs[k].first <= runs[k - 1].last) return std::nullopt;  // runs that interleave
        firsts.push_back(distance(runs[k].first, runs[k - 1].first));
        lasts.push_back(distance(runs[k].last, runs[k - 1].last));
    }
    for (const auto& step : {usual_step(firsts), usual_step(lasts)}) {
        if (!step || *step < least || *step > order.size()) continue;
        if (auto keys = position_major_by(instances, order, runs, int64_t(*step))) return keys;
    }
    return std::nullopt;
}

// Numbered volume after volume, some volume through its positions in another order: P is
// the number of positions there are, and the start the nearest at or before the first
// number at which no volume holds a position twice. Only for a run that still holds most
// of its numbers: far apart, numbers would put every image in a volume of its own.
std::optional<Keys> volume_major_out_of_step(const std::vector<InstanceRecord>& instances, const Positions& positions,
                                             const std::vector<size_t>& order) {
    const Key p = Key(positions.at.size());
    const int64_t first = number(instances[order.front()]);
    if (distance(number(instances[order.back()]), first) >= 2 * order.size()) return std::nullopt;
    std::vector<Key> last_in(positions.at.size());
    Keys keys(instances.size(), 0);
    for (int64_t back = 0; back < std::min<int64_t>(int64_t(p), kMaxStartsBack); ++back) {
        std::fill(last_in.begin(), last_in.end(), Key(-1));
        bool fits = true;
        for (size_t k = 0; k < order.size() && fits; ++k) {
            const size_t i = order[k];
            const Key key = floor_div(Key(number(instances[i])) - (Key(first) - back), p);
            fits = last_in[positions.slot[i]] != key;  // keys rise with the numbers
            last_in[positions.slot[i]] = keys[i] = key;
        }
        if (fits) return keys;
    }
    return std::nullopt;
}

std::optional<Keys> number_keys(const std::vector<InstanceRecord>& instances, const Positions& positions) {
    const auto order = by_number(instances, positions);
    if (!order || order->empty()) return std::nullopt;
    if (auto keys = volume_major_in_step(instances, positions, *order)) return keys;
    if (auto keys = position_major(instances, positions, *order)) return keys;
    return volume_major_out_of_step(instances, positions, *order);
}

// Where the numbers tell nothing: the rank of an image at its position, by number, then path.
Keys rank_keys(const std::vector<InstanceRecord>& instances, const Positions& positions) {
    Keys keys(instances.size(), 0);
    for (std::vector<size_t> at : positions.at) {
        stable_merge_sort(at, [&](size_t a, size_t b) { return number_before(instances[a], instances[b]); });
        for (size_t r = 0; r < at.size(); ++r) keys[at[r]] = Key(r);
    }
    return keys;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The volumes of a series
//-----------------------------------------------------------------------------

// When most positions hold more than one image (a stray repeated slice in a stack is no
// second volume), an image's volume is, in this order: its Temporal Position Identifier,
// its Acquisition Number or its Echo Numbers, the first of them that the images carry
// distinct at every position; else what its Instance Number says of its place in the run;
// else its rank at its position.
Volumes find_volumes(const std::vector<InstanceRecord>& instances, const std::array<double, 3>& u) {
    Volumes out;
    out.of.assign(instances.size(), 0);
    const Positions positions = positions_of(instances, u);
    out.positions = positions.at.size();
    const size_t crowded = size_t(std::count_if(positions.at.begin(), positions.at.end(),
                                                [](const std::vector<size_t>& at) { return at.size() > 1; }));
    if (crowded * 2 <= positions.at.size()) return out;

    std::optional<Keys> keys = label_keys(instances, positions, &InstanceRecord::temporal_position, false);
    if (!keys) keys = label_keys(instances, positions, &InstanceRecord::acquisition_number, true);
    if (!keys) keys = label_keys(instances, positions, &InstanceRecord::echo_number, true);
    if (!keys) keys = number_keys(instances, positions);
    if (!keys) keys = rank_keys(instances, positions);

    std::vector<Key> volumes;
    for (size_t i : positions.images) volumes.push_back((*keys)[i]);
    std::sort(volumes.begin(), volumes.end());
    volumes.erase(std::unique(volumes.begin(), volumes.end()), volumes.end());
    for (size_t i : positions.images)
        out.of[i] = uint32_t(std::lower_bound(volumes.begin(), volumes.end(), (*keys)[i]) - volumes.begin());
    out.count = uint32_t(std::clamp<size_t>(volumes.size(), 1, std::numeric_limits<uint32_t>::max()));
    return out;
}

}  // namespace model::slices
