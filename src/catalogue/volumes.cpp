// Which volume each image of a series belongs to, when several volumes lie over the same
// positions. The volume is what each file says of itself, so that a file that is missing
// moves no other image to another volume, as a count of the images before it would.
//
// An image's volume is the first of these that holds for its series:
//  1. a label: its Temporal Position Identifier, Acquisition Number or Echo Numbers, the
//     first that no two images at a position share;
//  2. else the fewest labels read together (those three, Image Type from its third value,
//     Trigger Time, diffusion b-value and gradient direction) that no two images at a
//     position share and that take the same values at every position (at least half of
//     the volume-by-position places filled, so that missing files do not matter); the
//     sets are read fewest first, each in one pass over the images, and a set is read only
//     where no smaller one decides, so that the search costs a few passes whatever the
//     labels say;
//  3. else its Instance Number's place in the one pattern that every position repeats
//     with a shift of its own: the numbers come in windows of W, each window at one
//     position, the windows of a position recur every P windows (a round), and the volume
//     is the image's round and its place in its window. W is the narrowest width that
//     reads so: numbering volume after volume is W = 1, position after position is one
//     window per position;
//  4. else its number read volume after volume where volumes run through their positions
//     in orders of their own;
//  5. else its rank at its position.
// Volumes follow each other as their first images do in the run.
//
// For example, two echoes of magnitude and phase over three positions, numbered 1 2 7 8 at
// the lowest, 3 4 9 10 at the next, 5 6 11 12 at the top, no label telling them apart. The
// run moves to another position at 3, 5, 7, 9 and 11, so W = 2; windows 1–2, 3–4 … go
// round the three positions, P = 3. Number 9 is in window 4 (9–10), round 1 (windows
// 3–5), place 0: volume 1 · 2 + 0 = 2, with 7 and 11. Without 3, or without the whole
// middle position, every other image stays in its volume.
//
// Why the limits are what they are:
//  - Acquisition Number and Echo Numbers that differ on every image of the series count
//    images, not volumes (a scanner that acquires each slice on its own numbers each of
//    those acquisitions, and Echo Numbers are met counting so too): read as volumes, they
//    would make each image a volume of its own. The Temporal Position Identifier names the
//    image's place in time, which is its volume, and is read as it is.
//  - A window width is read from the numbers at which the run moves to another position
//    only once it does so three times (`moves >= 3`): two moves give one distance, every
//    divisor of which would pass for a width, so that a series whose one position holds
//    an image more than the others would be read as a pattern instead of by rank.
//  - A round holds from as many positions as there are to twice as many (`2 * count`):
//    positions that no file holds any more count, but a run that lost more of its
//    positions than it kept tells its pattern no more, and the trials stay within the
//    positions there are, not the spacing the numbers claim.
//  - A volume-major run read with a slice order of each volume's own starts at most 64
//    numbers before its first (`kMaxStartsBack`): each start tried is a pass over the run,
//    so the trials stay within 64 passes however many positions there are, and a run that
//    lost more of its first images is read by rank.
//
//   [SECTION] The slice normal and the number order
//   [SECTION] Positions
//   [SECTION] Labels the files carry
//   [SECTION] Instance Numbers
//   [SECTION] The volumes of a series
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <string_view>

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

// A reading that leaves more than half of its volume-by-position places empty names
// something else than volumes: a value of every image, or of every position.
bool fills_half(size_t images, size_t volumes, size_t positions) {
    return Key(2) * Key(images) > Key(volumes) * Key(positions);
}

// What a label says of each image (by instance) as a small number, 0 … values − 1, equal
// values equal numbers.
using LabelIds = std::vector<uint32_t>;
struct Label {
    LabelIds ids;
    uint32_t values = 0;
};

// A label worth reading with others: every image says it, two images at a position differ
// in it, and it takes few enough values to fill half of its places, at most `most` (with
// more, it names images or positions, whatever it is read with). Each image's value is
// read once, and the reading stops at the first image that goes beyond.
template <typename Value, typename Of>
std::optional<Label> read_label(const std::vector<InstanceRecord>& instances, const Positions& positions,
                                size_t most, Of of) {
    using Values = std::map<Value, uint32_t>;  // in order, so that the numbers follow the values
    Values values;
    std::vector<typename Values::iterator> said;  // by place in positions.images
    said.reserve(positions.images.size());
    bool differs = false;
    for (const std::vector<size_t>& at : positions.at) {
        const size_t first = said.size();
        for (size_t i : at) {
            const std::optional<Value> value = of(instances[i]);
            if (!value) return std::nullopt;
            const auto [it, added] = values.try_emplace(*value, 0);
            if (added && values.size() > most) return std::nullopt;
            differs = differs || (said.size() > first && it != said[first]);
            said.push_back(it);
        }
    }
    if (!differs) return std::nullopt;
    Label label{LabelIds(instances.size(), 0), 0};
    for (auto& [value, id] : values) id = label.values++;
    for (size_t k = 0; k < said.size(); ++k) label.ids[positions.images[k]] = said[k]->second;
    return label;
}

// A value that compares with itself: no NaN, and one zero.
std::optional<double> comparable(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return *v + 0.0;
}

// Image Type from its third value on (M, P, R, PHASE MAP …): what the image shows.
std::optional<std::string_view> image_kind(const InstanceRecord& r) {
    const std::string_view type = r.image_type;
    const size_t first = type.find('\\');
    const size_t second = first == std::string_view::npos ? first : type.find('\\', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return type.substr(second + 1);
}

std::optional<std::array<double, 3>> direction(const InstanceRecord& r) {
    if (!r.diffusion_direction) return std::nullopt;
    std::array<double, 3> out{};
    for (size_t k = 0; k < 3; ++k) {
        const std::optional<double> v = comparable((*r.diffusion_direction)[k]);
        if (!v) return std::nullopt;
        out[k] = *v;
    }
    return out;
}

// Several labels read together, as numbers 0 … count − 1 of the images (by instance).
LabelIds read_together(const std::vector<const Label*>& labels, const std::vector<size_t>& images,
                       size_t instances, uint32_t& count) {
    LabelIds ids(instances, 0);
    std::vector<std::pair<uint64_t, size_t>> pairs;
    for (const Label* label : labels) {
        pairs.clear();
        for (size_t i : images) pairs.emplace_back(uint64_t(ids[i]) << 32 | label->ids[i], i);
        std::sort(pairs.begin(), pairs.end());
        count = 0;
        for (size_t k = 0; k < pairs.size(); ++k) {
            if (k > 0 && pairs[k].first != pairs[k - 1].first) ++count;
            ids[pairs[k].second] = count;
        }
        ++count;
    }
    return ids;
}

// Volumes named by labels follow each other as their images do in the run: by number at
// the first position that both hold, else by their first images.
Keys in_run_order(const std::vector<InstanceRecord>& instances, const Positions& positions, const LabelIds& ids,
                  uint32_t count) {
    std::vector<std::vector<size_t>> images(count);  // of each volume, by position
    for (const std::vector<size_t>& at : positions.at)
        for (size_t i : at) images[ids[i]].push_back(i);
    const auto before = [&](size_t a, size_t b) { return number_before(instances[a], instances[b]); };
    std::vector<size_t> first(count);
    for (size_t v = 0; v < count; ++v) first[v] = *std::min_element(images[v].begin(), images[v].end(), before);
    std::vector<size_t> volumes(count);
    std::iota(volumes.begin(), volumes.end(), size_t(0));
    stable_merge_sort(volumes, [&](size_t a, size_t b) {
        auto ia = images[a].begin(), ib = images[b].begin();
        while (ia != images[a].end() && ib != images[b].end()) {
            const size_t pa = positions.slot[*ia], pb = positions.slot[*ib];
            if (pa == pb) return before(*ia, *ib);
            pa < pb ? ++ia : ++ib;
        }
        return before(first[a], first[b]);
    });
    std::vector<Key> place(count);
    for (size_t k = 0; k < count; ++k) place[volumes[k]] = Key(k);
    Keys keys(instances.size(), 0);
    for (size_t i : positions.images) keys[i] = place[ids[i]];
    return keys;
}

// A set of labels read together, as a pass over the images: each image's values as a
// small number (first seen, first numbered), which the next label refines, and whether
// they name volumes.
class SetReading {
public:
    enum class Verdict {
        Names,    // no two images at a position alike, and few enough values
        Alike,    // two images at a position alike: a set with more labels may tell them apart
        TooMany,  // more values than half of the places allow: more labels only add values
    };

    SetReading(const Positions& positions, size_t most) : positions_(positions), most_(most) {
        // Never more values than images; the table stays at most half full.
        const size_t values = std::min(most + 1, positions.images.size());
        slots_.resize(std::bit_ceil(std::max<size_t>(2 * values, 2)));
        stamp_.resize(values);
    }

    // The values of `base` (by place in positions.images; none for the first label) with
    // `label` read after them, into `ids`.
    Verdict read(const LabelIds* base, const Label& label, LabelIds& ids) {
        const std::vector<size_t>& images = positions_.images;
        ids.resize(images.size());
        std::fill(slots_.begin(), slots_.end(), Slot{});
        std::fill(stamp_.begin(), stamp_.end(), 0);
        const uint64_t mask = slots_.size() - 1;
        const int shift = 64 - std::countr_zero(slots_.size());
        uint32_t count = 0;
        bool alike = false;
        for (size_t k = 0; k < images.size(); ++k) {
            const size_t i = images[k];
            const uint64_t key = uint64_t(base ? (*base)[k] : 0) << 32 | label.ids[i];
            uint64_t at = (key * 0x9E3779B97F4A7C15ull) >> shift;
            while (slots_[at].used && slots_[at].key != key) at = (at + 1) & mask;
            if (!slots_[at].used) {
                if (count == most_) return Verdict::TooMany;
                slots_[at] = Slot{key, count++, true};
            }
            const uint32_t id = ids[k] = slots_[at].id;
            const size_t here = positions_.slot[i] + 1;
            alike = alike || stamp_[id] == here;
            stamp_[id] = here;
        }
        return alike ? Verdict::Alike : Verdict::Names;
    }

private:
    struct Slot {
        uint64_t key = 0;
        uint32_t id = 0;
        bool used = false;
    };
    const Positions& positions_;
    size_t most_;
    std::vector<Slot> slots_;
    std::vector<size_t> stamp_;  // by value: the last position (from 1) that held it
};

// The fewest labels that, read together, name the volumes; of as few, the first in this
// order (sets as bit masks over the labels, ascending). A set with more labels tells more
// images apart and takes more values, so a set is read only where every set of one label
// fewer was read and left two images of a position alike: where one of those named the
// volumes it came first, and where one took too many values, so does every set that holds
// it. Each set is one pass over the images, from the values of the set without its last
// label, so that the search costs a few passes whatever the labels say.
std::optional<Keys> labels_read_together(const std::vector<InstanceRecord>& instances, const Positions& positions) {
    // The most values that fill half of the places (fills_half).
    const size_t most = (2 * positions.images.size() - 1) / positions.at.size();
    const auto integer = [&](std::optional<int64_t> InstanceRecord::*field) {
        return read_label<int64_t>(instances, positions, most, [field](const InstanceRecord& r) { return r.*field; });
    };
    const auto real = [&](std::optional<double> InstanceRecord::*field) {
        return read_label<double>(instances, positions, most,
                                  [field](const InstanceRecord& r) { return comparable(r.*field); });
    };
    const std::optional<Label> labels[] = {
        integer(&InstanceRecord::temporal_position),
        integer(&InstanceRecord::acquisition_number),
        integer(&InstanceRecord::echo_number),
        read_label<std::string_view>(instances, positions, most, image_kind),
        real(&InstanceRecord::trigger_time),
        real(&InstanceRecord::b_value),
        read_label<std::array<double, 3>>(instances, positions, most, direction),
    };
    std::vector<const Label*> telling;
    for (const std::optional<Label>& label : labels)
        if (label) telling.push_back(&*label);
    if (telling.empty()) return std::nullopt;
    SetReading reading(positions, most);
    // The sets of the last size read that left images alike, by mask, with their values.
    std::map<unsigned, LabelIds> alike, next;
    std::optional<unsigned> names;
    const unsigned combinations = 1u << telling.size();
    LabelIds ids;
    for (int size = 1; size <= int(telling.size()) && !names; ++size) {
        for (unsigned mask = 1; mask < combinations && !names; ++mask) {
            if (std::popcount(mask) != size) continue;
            bool worth = true;
            for (unsigned rest = mask; rest && worth && size > 1; rest &= rest - 1)
                worth = alike.contains(mask & ~(rest & -rest));
            if (!worth) continue;
            const unsigned last = std::bit_floor(mask);
            const LabelIds* base = size > 1 ? &alike.at(mask & ~last) : nullptr;
            switch (reading.read(base, *telling[size_t(std::countr_zero(last))], ids)) {
                case SetReading::Verdict::Names: names = mask; break;
                case SetReading::Verdict::Alike: next.emplace(mask, std::move(ids)); break;
                case SetReading::Verdict::TooMany: break;
            }
        }
        alike.swap(next);
        next.clear();
    }
    if (!names) return std::nullopt;
    std::vector<const Label*> chosen;
    for (size_t k = 0; k < telling.size(); ++k)
        if (*names >> k & 1) chosen.push_back(telling[k]);
    uint32_t count = 0;
    const LabelIds together = read_together(chosen, positions.images, instances.size(), count);
    return in_run_order(instances, positions, together, count);
}

//-----------------------------------------------------------------------------
// [SECTION] Instance Numbers
//-----------------------------------------------------------------------------

// A run that lost more of its first images than this is no longer told by its numbers.
constexpr int64_t kMaxStartsBack = 64;

// Every image's Instance Number, by instance.
using Numbers = std::vector<int64_t>;

uint64_t distance(int64_t a, int64_t b) { return a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a); }

// Of two windows of one run: never more than the numbers between them.
uint64_t distance(Key a, Key b) { return uint64_t(a > b ? a - b : b - a); }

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

// The images in ascending Instance Number, when no two share one.
std::optional<std::vector<size_t>> by_number(const Numbers& numbers, const Positions& positions) {
    std::vector<size_t> order = positions.images;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return numbers[a] < numbers[b]; });
    for (size_t k = 1; k < order.size(); ++k)
        if (numbers[order[k - 1]] == numbers[order[k]]) return std::nullopt;
    return order;
}

// Where a round of windows starts, P being the windows of a round: `position_of` names the
// position (its index along the normal) that each residue modulo P holds, or -1. A round
// runs through its positions in order along the normal, up or down, so it starts after
// the one place where that order turns back; of the residues there (several where whole
// positions are gone), and of all when no order shows, the one nearest at or before the
// first window. Returns the first window of the series' first round.
Key run_start(const std::vector<int64_t>& position_of, Key first_window) {
    const int64_t p = int64_t(position_of.size());
    std::vector<int64_t> held;  // residues that hold a position, ascending
    for (int64_t r = 0; r < p; ++r)
        if (position_of[size_t(r)] >= 0) held.push_back(r);
    const int64_t first = residue(first_window, p);
    int64_t back = p;  // from the first window to the start
    // A round may start at any residue after `after` up to `start`.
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
    return first_window - (back == p ? 0 : back);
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

// The window widths worth trying, ascending: 1; the common divisors of the numbers at which
// the run moves to another position from the number just before, when it does so three
// times at least; and the step that most positions' first (or last) numbers take to the
// next. None wider than the images there are.
std::vector<int64_t> window_widths(const Numbers& numbers, const Positions& positions,
                                   const std::vector<size_t>& order) {
    const uint64_t widest = order.size();
    std::vector<int64_t> widths{1};
    uint64_t common = 0;
    size_t moves = 0;
    int64_t first_move = 0;
    for (size_t k = 1; k < order.size(); ++k) {
        const int64_t n = numbers[order[k]];
        if (distance(n, numbers[order[k - 1]]) != 1) continue;
        if (positions.slot[order[k]] == positions.slot[order[k - 1]]) continue;
        if (moves++ == 0) first_move = n;
        else common = std::gcd(common, distance(n, first_move));
    }
    if (moves >= 3)
        for (uint64_t d = 2; d <= std::min(common, widest); ++d)
            if (common % d == 0) widths.push_back(int64_t(d));
    struct Run {
        int64_t first = 0, last = 0;  // the numbers at a position
    };
    std::vector<Run> runs;
    for (const std::vector<size_t>& at : positions.at) {
        Run run{numbers[at[0]], numbers[at[0]]};
        for (size_t i : at) {
            run.first = std::min(run.first, numbers[i]);
            run.last = std::max(run.last, numbers[i]);
        }
        runs.push_back(run);
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    std::vector<uint64_t> firsts, lasts;
    for (size_t k = 1; k < runs.size(); ++k) {
        firsts.push_back(distance(runs[k].first, runs[k - 1].first));
        lasts.push_back(distance(runs[k].last, runs[k - 1].last));
    }
    for (const auto& step : {usual_step(firsts), usual_step(lasts)})
        if (step && *step >= 2 && *step <= widest) widths.push_back(int64_t(*step));
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    return widths;
}

// Where windows of `width` numbers start (the first window's first number): a window ends
// wherever the run moves to another position within fewer numbers than a window, and
// never between two numbers of one position that close together; of the starts that fit,
// the one nearest at or before the first number.
std::optional<Key> window_start(const Numbers& numbers, const Positions& positions,
                                const std::vector<size_t>& order, int64_t width) {
    const int64_t first = numbers[order.front()];
    if (width == 1) return Key(first);
    // By residue modulo the width: how many moves a start there falls in, and how many
    // runs of one position it would cut (differences first, summed below).
    std::vector<int64_t> moves(size_t(width) + 1, 0), cuts(size_t(width) + 1, 0);
    int64_t needed = 0;
    const auto mark = [&](std::vector<int64_t>& count, int64_t after, int64_t length) {  // after + 1 … after + length
        const int64_t begin = residue(Key(after) + 1, width);
        ++count[size_t(begin)];
        if (begin + length <= width) {
            --count[size_t(begin + length)];
        } else {
            --count[size_t(width)];
            ++count[0];
            --count[size_t(begin + length - width)];
        }
    };
    for (size_t k = 1; k < order.size(); ++k) {
        const int64_t before = numbers[order[k - 1]];
        const uint64_t gap = distance(numbers[order[k]], before);
        if (gap >= uint64_t(width)) continue;
        if (positions.slot[order[k]] != positions.slot[order[k - 1]]) {
            mark(moves, before, int64_t(gap));
            ++needed;
        } else {
            mark(cuts, before, int64_t(gap));
        }
    }
    for (size_t r = 1; r <= size_t(width); ++r) {
        moves[r] += moves[r - 1];
        cuts[r] += cuts[r - 1];
    }
    for (int64_t back = 0; back < width; ++back) {
        const size_t r = size_t(residue(Key(first) - back, width));
        if (moves[r] == needed && cuts[r] == 0) return Key(first) - back;
    }
    return std::nullopt;
}

// The numbers read in windows of `width` from `start`: the windows of a position recur
// every P windows, P counting positions that no file holds any more, so a window's place
// in its round names its position, and an image's volume is its window's round and its
// place in the window. P is the smallest divisor of the spacing of a position's windows,
// from the positions there are to twice as many, at which every position has a place of
// its own; where every position holds one window, there is one round.
std::optional<Keys> read_windows(const Numbers& numbers, const Positions& positions,
                                 const std::vector<size_t>& order, int64_t width, Key start) {
    Keys window(numbers.size(), 0);
    for (size_t i : order) window[i] = floor_div(Key(numbers[i]) - start, width);
    const auto in_window = [&](size_t i) { return Key(numbers[i]) - start - window[i] * width; };
    uint64_t spacing = 0;
    for (const std::vector<size_t>& at : positions.at)
        for (size_t k = 1; k < at.size(); ++k) spacing = std::gcd(spacing, distance(window[at[k]], window[at[0]]));
    const uint64_t count = positions.at.size();
    Keys keys(numbers.size(), 0);
    if (spacing == 0) {
        std::vector<Key> windows;
        for (const std::vector<size_t>& at : positions.at) windows.push_back(window[at[0]]);
        std::sort(windows.begin(), windows.end());
        if (std::adjacent_find(windows.begin(), windows.end()) != windows.end()) return std::nullopt;
        for (size_t i : order) keys[i] = in_window(i);
        return keys;
    }
    std::vector<int64_t> position_of;
    for (uint64_t p = count; p <= std::min(spacing, 2 * count); ++p) {
        if (spacing % p != 0) continue;
        position_of.assign(size_t(p), -1);
        bool own = true;
        for (size_t k = 0; k < count && own; ++k) {
            int64_t& held = position_of[size_t(residue(window[positions.at[k][0]], int64_t(p)))];
            own = held < 0;
            held = int64_t(k);
        }
        if (!own) continue;
        const Key first = run_start(position_of, window[order.front()]);
        for (size_t i : order) keys[i] = floor_div(window[i] - first, Key(p)) * width + in_window(i);
        return keys;
    }
    return std::nullopt;
}

// One pattern of numbers that every position repeats, shifted: the narrowest windows that
// read so, the reading filling at least half of its places.
std::optional<Keys> pattern_keys(const Numbers& numbers, const Positions& positions, const std::vector<size_t>& order) {
    std::vector<Key> volumes;
    for (int64_t width : window_widths(numbers, positions, order)) {
        const std::optional<Key> start = window_start(numbers, positions, order, width);
        if (!start) continue;
        std::optional<Keys> keys = read_windows(numbers, positions, order, width, *start);
        if (!keys) continue;
        volumes.clear();
        for (size_t i : order) volumes.push_back((*keys)[i]);
        std::sort(volumes.begin(), volumes.end());
        volumes.erase(std::unique(volumes.begin(), volumes.end()), volumes.end());
        if (fills_half(order.size(), volumes.size(), positions.at.size())) return keys;
    }
    return std::nullopt;
}

// Numbered volume after volume, some volume through its positions in another order: P is
// the number of positions there are, and the start the nearest at or before the first
// number at which no volume holds a position twice. Only for a run that still holds most
// of its numbers: far apart, numbers would put every image in a volume of its own.
std::optional<Keys> volume_major_out_of_step(const Numbers& numbers, const Positions& positions,
                                             const std::vector<size_t>& order) {
    const Key p = Key(positions.at.size());
    const int64_t first = numbers[order.front()];
    if (distance(numbers[order.back()], first) >= 2 * order.size()) return std::nullopt;
    std::vector<Key> last_in(positions.at.size());
    Keys keys(numbers.size(), 0);
    for (int64_t back = 0; back < std::min<int64_t>(int64_t(p), kMaxStartsBack); ++back) {
        std::fill(last_in.begin(), last_in.end(), Key(-1));
        bool fits = true;
        for (size_t k = 0; k < order.size() && fits; ++k) {
            const size_t i = order[k];
            const Key key = floor_div(Key(numbers[i]) - (Key(first) - back), p);
            fits = last_in[positions.slot[i]] != key;  // keys rise with the numbers
            last_in[positions.slot[i]] = keys[i] = key;
        }
        if (fits) return keys;
    }
    return std::nullopt;
}

std::optional<Keys> number_keys(const std::vector<InstanceRecord>& instances, const Positions& positions) {
    Numbers numbers(instances.size(), 0);
    for (size_t i : positions.images) {
        if (!instances[i].instance_number) return std::nullopt;
        numbers[i] = *instances[i].instance_number;
    }
    const auto order = by_number(numbers, positions);
    if (!order || order->empty()) return std::nullopt;
    if (auto keys = pattern_keys(numbers, positions, *order)) return keys;
    return volume_major_out_of_step(numbers, positions, *order);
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
// second volume), an image's volume is read by the rule at the top of this file.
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
    if (!keys) keys = labels_read_together(instances, positions);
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
