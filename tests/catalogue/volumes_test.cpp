// The volumes of a series read against the ordering: series of several volumes over the
// same positions as scanners number and label them, made in memory as the scan records
// them, read whole and with files missing; real runs of the shared corpus read with the
// same files missing; and the labels read together against the plain search.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include <fmt/format.h>

#include "catalogue/model.hpp"
#include "support/catalogue_scan.hpp"
#include "support/fixtures.hpp"
#include "support/records.hpp"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Files missing from a run
// ---------------------------------------------------------------------------------------

// What a file of a run is: its volume, its position in the run (0 the first) and its
// Instance Number.
struct Place {
    int volume = 0;
    int position = 0;
    std::optional<int64_t> number;
};

// Which files of a run are gone, by what each file is; the same for the runs made here
// and for the real ones.
struct Missing {
    const char* name;
    std::vector<bool> (*gone)(const std::vector<Place>& run);
};

const Missing kMissing[] = {
    {"nothing", [](const std::vector<Place>& run) { return std::vector<bool>(run.size(), false); }},
    {"the first image of the second volume",
     [](const std::vector<Place>& run) {
         std::vector<bool> gone(run.size(), false);
         std::optional<size_t> first;
         for (size_t k = 0; k < run.size(); ++k)
             if (run[k].volume == 1 && (!first || run[k].number < run[*first].number)) first = k;
         if (first) gone[*first] = true;
         return gone;
     }},
    {"one image at every position",
     [](const std::vector<Place>& run) {
         int volumes = 0;
         for (const Place& p : run) volumes = std::max(volumes, p.volume + 1);
         std::vector<bool> gone;
         for (const Place& p : run) gone.push_back(p.volume == p.position % volumes);
         return gone;
     }},
    {"the first position",
     [](const std::vector<Place>& run) {
         std::vector<bool> gone;
         for (const Place& p : run) gone.push_back(p.position == 0);
         return gone;
     }},
    {"a fifth of the files, at random",
     [](const std::vector<Place>& run) {
         std::vector<size_t> order(run.size());
         std::iota(order.begin(), order.end(), size_t(0));
         std::shuffle(order.begin(), order.end(), std::mt19937(20240611));
         std::vector<bool> gone(run.size(), false);
         for (size_t k = 0; k < run.size() / 5; ++k) gone[order[k]] = true;
         return gone;
     }},
};

// ---------------------------------------------------------------------------------------
// Series made in memory
// ---------------------------------------------------------------------------------------

// One file of a series of volumes: what it is (its volume and position) and what it says.
struct VolumeFile {
    std::string name;
    fixture::VolumeImage image;
};

// The series lists each volume's images along the normal, the volumes one after the other
// in the order of their first images in the run, and the volume of each image holds
// exactly the images of its volume and says the positions it lacks. The records come in
// the order a walk of the folder meets the files (names descending).
void expect_volumes(std::vector<VolumeFile> files) {
    std::sort(files.begin(), files.end(), [](const VolumeFile& a, const VolumeFile& b) { return a.name > b.name; });
    SeriesRecord series;
    std::map<std::string, const fixture::VolumeImage*> truth;
    std::map<int, std::vector<int>> positions;  // of each volume, ascending
    std::set<int> series_positions;
    for (const VolumeFile& f : files) {
        series.instances.push_back(fixture::volume_record(f.name, f.image));
        if (!f.image.pixel_data) continue;
        truth[f.name] = &f.image;
        positions[f.image.volume].push_back(f.image.z);
        series_positions.insert(f.image.z);
    }
    for (auto& [volume, zs] : positions) std::sort(zs.begin(), zs.end());
    model::order_series(series);
    ASSERT_EQ(series.volumes, positions.size());
    ASSERT_EQ(series.frames.size(), truth.size()) << "objects without pixel data are not images";
    const auto image_at = [&](size_t p) { return truth.at(series.instances[series.frames[p].instance].file->native()); };
    std::map<int, size_t> first_of;  // the first place in the frame list of each volume
    for (size_t p = 0; p < series.frames.size(); ++p) {
        const fixture::VolumeImage& image = *image_at(p);
        if (p > 0) {
            EXPECT_GE(image.volume, image_at(p - 1)->volume) << "in the run's order, at " << p;
        }
        first_of.emplace(image.volume, p);
        const size_t k = p - first_of[image.volume];
        ASSERT_LT(k, positions[image.volume].size()) << "volume after volume, at " << p;
        EXPECT_EQ(image.z, positions[image.volume][k]) << "along the normal, at " << p;
        const model::VolumeImages shown = model::volume_image_instances(series, p);
        EXPECT_EQ(shown.instances.size(), positions[image.volume].size()) << p;
        for (size_t i : shown.instances) EXPECT_EQ(truth.at(series.instances[i].file->native())->volume, image.volume);
        EXPECT_EQ(shown.missing_positions, series_positions.size() - positions[image.volume].size());
    }
}

// Three volumes over four positions, each file named so that the names sort in no volume's
// order; `says` gives what a file says of itself, `absent` leaves files out.
std::vector<VolumeFile> three_by_four(const std::function<void(fixture::VolumeImage&)>& says,
                                      const std::function<bool(int volume, int z)>& absent = {}) {
    std::vector<VolumeFile> files;
    for (int v = 0; v < 3; ++v)
        for (int z = 0; z < 4; ++z) {
            if (absent && absent(v, z)) continue;
            fixture::VolumeImage image{v, z, std::nullopt, std::nullopt};
            says(image);
            files.push_back({fmt::format("f{:02}.dcm", (v * 4 + z) * 7 % 12), image});
        }
    return files;
}

// Volumes of `count` images over `heights` positions, each file named so that the names
// sort in no volume's order; `says` gives what the file of volume v at height z says.
std::vector<VolumeFile> series_of(int count, int heights, const std::function<void(fixture::VolumeImage&)>& says) {
    std::vector<VolumeFile> files;
    const int total = count * heights;  // prime to 7
    for (int v = 0; v < count; ++v)
        for (int z = 0; z < heights; ++z) {
            fixture::VolumeImage image{v, z, std::nullopt, std::nullopt};
            says(image);
            files.push_back({fmt::format("f{:03}.dcm", (v * heights + z) * 7 % total), image});
        }
    return files;
}

// Series of volumes as scanners number and label them, most with images missing.
TEST(volumes, each_image_stays_in_the_volume_its_file_says_whatever_is_missing) {
    const auto volume_major = [](fixture::VolumeImage& i) { i.number = i.volume * 4 + i.z + 1; };
    const auto position_major = [](fixture::VolumeImage& i) { i.number = i.z * 3 + i.volume + 1; };
    const auto restarting = [](fixture::VolumeImage& i) { i.number = i.z + 1; };
    std::vector<VolumeFile> raw = three_by_four(volume_major);
    for (int n : {13, 14})
        raw.push_back({fmt::format("raw{}.dcm", n), {0, 0, n, std::nullopt, std::nullopt, std::nullopt, false}});
    std::vector<VolumeFile> by_name = three_by_four(restarting);
    for (VolumeFile& f : by_name) f.name = fmt::format("v{}z{}.dcm", f.image.volume, f.image.z);
    // Seven labels alike at one position each: the numbers tell the volumes.
    const auto labels_apart_but_at_one_position = [](fixture::VolumeImage& i) {
        i.number = 1 + 2 * i.z + i.volume;
        fixture::labels_apart_but_at(i, {0, 1, 2, 3, 4, 5, 6});
    };
    std::vector<VolumeFile> echoes;
    for (int echo = 0; echo < 2; ++echo)
        for (int z = 0; z < 4; ++z)  // at every other position the second echo's name sorts first
            echoes.push_back({fmt::format("{}{}.dcm", (echo == 1) == (z % 2 == 0) ? 'a' : 'b', z),
                              {echo, z, z + 1, std::nullopt, 1, echo + 1}});
    const struct {
        const char* name;
        std::vector<VolumeFile> files;
    } cases[] = {
        {"numbered volume by volume, the first images of the first two volumes missing",
         three_by_four(volume_major, [](int v, int z) { return v < 2 && z == 0; })},
        {"numbered volume by volume, every position lacking one volume",
         three_by_four(volume_major, [](int v, int z) { return v == z % 3; })},
        {"numbered position by position, images missing",
         three_by_four(position_major, [](int v, int z) { return (v == 0 && z == 0) || (v == 1 && z == 2); })},
        {"numbers that start again in every volume, Acquisition Numbers one per volume, images missing",
         three_by_four([&](fixture::VolumeImage& i) { restarting(i), i.acquisition = i.volume + 2; },
                       [](int v, int z) { return (v == 0 && z == 1) || (v == 2 && z == 3); })},
        {"two echoes sharing their Instance Numbers, told apart by Echo Numbers", echoes},
        {"numbers that fit neither: the rank at a position, by number then name", by_name},
        {"objects without pixel data inside the series", raw},
        {"seven labels alike at one position each", series_of(2, 9, labels_apart_but_at_one_position)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_volumes(c.files);
    }
}

// Series numbered and labelled as scanners do, each read whole and with each of the
// missing files of the table.
TEST(volumes, are_told_by_labels_read_together_or_by_one_pattern_of_numbers) {
    const std::string magnitude = "ORIGINAL\\PRIMARY\\M_FFE\\M\\FFE", phase = "ORIGINAL\\PRIMARY\\PHASE MAP\\P\\FFE";
    // A field map: magnitude and phase of two echoes over six positions, which only Echo
    // Numbers and Image Type read together tell apart; the phase images numbered in a run
    // of their own that leaves a number out at every position.
    const auto field_map = [&](fixture::VolumeImage& i) {
        const int echo = i.volume % 2;
        const bool is_phase = i.volume >= 2;
        i.number = (is_phase ? 1001 + 3 * i.z : 1 + 2 * i.z) + echo;
        i.echo = echo + 1;
        i.image_type = is_phase ? phase : magnitude;
    };
    // Arterial spin labelling: three trigger times, then the next position, then label and
    // control of two dynamics; at each position the numbers 1–3, 16–18, 31–33, 46–48 plus
    // three a position. Trigger Time and Temporal Position Identifier read together still
    // leave label and control alike.
    const auto spin_labelling = [](fixture::VolumeImage& i) {
        const int trigger = i.volume % 3, block = i.volume / 3;
        i.number = 1 + trigger + 3 * i.z + 15 * block;
        i.trigger = 100 + 500 * trigger;
        i.temporal = block / 2 + 1;
    };
    // Two echoes, then the next position, then magnitude and phase: 1 2 11 12 at the lowest
    // position, 3 4 13 14 at the next; Image Type alike on all.
    const auto dual_echo = [&](fixture::VolumeImage& i) {
        const int echo = i.volume % 2;
        i.number = 1 + echo + 2 * i.z + 10 * (i.volume / 2);
        i.echo = echo + 1;
        i.image_type = magnitude;
    };
    // Diffusion: two b-values along two gradient directions, each label alone shared by two
    // volumes, numbered volume after volume.
    const auto diffusion = [](fixture::VolumeImage& i) {
        i.number = 1 + i.z + 5 * i.volume;
        i.b_value = 500.0 * (1 + i.volume / 2);
        i.direction = i.volume % 2 ? std::array<double, 3>{0, 1, 0} : std::array<double, 3>{1, 0, 0};
    };
    const struct {
        const char* name;
        std::vector<VolumeFile> files;
    } series[] = {
        {"a field map told by its labels read together", series_of(4, 6, field_map)},
        {"spin labelling numbered in blocks of trigger times", series_of(12, 5, spin_labelling)},
        {"dual echo numbered two by two", series_of(4, 5, dual_echo)},
        {"diffusion told by b-value and gradient direction read together", series_of(4, 5, diffusion)},
    };
    for (const auto& s : series) {
        SCOPED_TRACE(s.name);
        std::vector<Place> run;
        for (const VolumeFile& f : s.files) run.push_back({f.image.volume, f.image.z, f.image.number});
        for (const Missing& missing : kMissing) {
            SCOPED_TRACE(missing.name);
            const std::vector<bool> gone = missing.gone(run);
            std::vector<VolumeFile> files;
            for (size_t k = 0; k < s.files.size(); ++k)
                if (!gone[k]) files.push_back(s.files[k]);
            expect_volumes(files);
        }
    }
}

// The record a file makes is the one the tables above are made of.
TEST(volumes, a_file_read_by_the_scan_says_what_its_record_says) {
    fixture::TempDir root;
    fixture::VolumeImage image{1, 3, 7, 2, 5, 2, true, "ORIGINAL\\PRIMARY\\PHASE MAP\\P", 600.5, 1000,
                               std::array<double, 3>{0.6, -0.8, 0}};
    fixture::write_volume_image(root / "a.dcm", image);
    const fixture::ScannedCatalogue scanned = fixture::scan_catalogue(root.path());
    ASSERT_EQ(scanned.model.patients.size(), 1u);
    const InstanceRecord& read = scanned.model.patients[0].studies.at(0).series.at(0).instances.at(0);
    const InstanceRecord made = fixture::volume_record("a.dcm", image);
    EXPECT_EQ(read.instance_number, made.instance_number);
    EXPECT_EQ(read.position, made.position);
    EXPECT_EQ(read.orientation, made.orientation);
    EXPECT_EQ(read.temporal_position, made.temporal_position);
    EXPECT_EQ(read.acquisition_number, made.acquisition_number);
    EXPECT_EQ(read.echo_number, made.echo_number);
    EXPECT_EQ(read.image_type, made.image_type);
    EXPECT_EQ(read.trigger_time, made.trigger_time);
    EXPECT_EQ(read.b_value, made.b_value);
    EXPECT_EQ(read.diffusion_direction, made.diffusion_direction);
    EXPECT_EQ(read.sop_class_uid, made.sop_class_uid);
    EXPECT_EQ(model::object_kind(read), model::object_kind(made));
}

// ---------------------------------------------------------------------------------------
// Real runs
// ---------------------------------------------------------------------------------------

// Real runs told apart by Instance Number or by labels read together (each file is named
// by its number), read with each of the missing files of the table: every image that is
// left stays in its volume, and the volumes follow each other in the frame list.
TEST(volumes, a_real_run_keeps_every_image_in_its_volume_whatever_files_are_missing) {
    const auto number = [](const fs::path& file) { return std::stoi(file.stem().string()); };
    const struct {
        const char* folder;
        size_t files;
        // What a file is, from its number: its volume and its position in the run.
        std::function<int(int number)> volume, position;
    } runs[] = {
        // An fMRI run of 3 volumes over 48 positions, numbered volume by volume.
        {"ge_fmri_3x48", 144, [](int n) { return (n - 1) / 48; }, [](int n) { return (n - 1) % 48; }},
        // Two echoes at each of 30 positions, magnitude then phase: 1 2 61 62 at the first.
        {"philips_dual_echo_2x2", 120, [](int n) { return (n - 1) % 2 + (n - 1) / 60 * 2; },
         [](int n) { return (n - 1) % 60 / 2; }},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.folder);
        const auto folder = fixture::shared_volume(r.folder);
        if (!folder) GTEST_SKIP() << "shared volumes not found";
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(*folder))
            if (entry.path().extension() == ".dcm") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        ASSERT_EQ(files.size(), r.files);
        const auto volume = [&](const fs::path& file) { return r.volume(number(file)); };
        std::vector<Place> run;
        for (const fs::path& f : files) run.push_back({volume(f), r.position(number(f)), number(f)});
        const int volumes = volume(files.back()) + 1;
        for (const Missing& missing : kMissing) {
            SCOPED_TRACE(missing.name);
            const std::vector<bool> gone = missing.gone(run);
            fixture::TempDir copy;
            std::map<int, size_t> left;  // images left in each volume
            for (size_t k = 0; k < files.size(); ++k) {
                if (gone[k]) continue;
                fs::copy_file(files[k], copy / files[k].filename().string());
                ++left[run[k].volume];
            }
            const fixture::ScannedCatalogue scanned = fixture::scan_catalogue(copy.path());
            ASSERT_EQ(scanned.model.patients.size(), 1u);
            const SeriesRecord& series = scanned.model.patients[0].studies.at(0).series.at(0);
            EXPECT_EQ(series.volumes, uint32_t(volumes));
            int last = 0;
            for (size_t p = 0; p < series.frames.size(); ++p) {
                const int here = volume(*series.instances[series.frames[p].instance].file);
                EXPECT_GE(here, last) << "volume after volume, at " << p;
                last = here;
                const model::VolumeImages shown = model::volume_image_instances(series, p);
                EXPECT_EQ(shown.instances.size(), left[here]) << p;
                for (size_t i : shown.instances) EXPECT_EQ(volume(*series.instances[i].file), here) << p;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Labels read together against the plain search
// ---------------------------------------------------------------------------------------

// The plain search: every set of labels in turn, the fewest first, each read whole; the
// first whose values tell the images of every position apart and fill half of their
// places names the volumes. Returns each image's values under that set, or nothing.
std::optional<std::vector<std::vector<int>>> plain_search(const std::vector<std::vector<int>>& labels,
                                                          const std::vector<int>& position, int positions) {
    const size_t images = position.size();
    for (int size = 1; size <= int(labels.size()); ++size)
        for (unsigned mask = 1; mask < 1u << labels.size(); ++mask) {
            if (std::popcount(mask) != size) continue;
            std::vector<std::vector<int>> values(images);
            for (size_t l = 0; l < labels.size(); ++l)
                if (mask >> l & 1)
                    for (size_t i = 0; i < images; ++i) values[i].push_back(labels[l][i]);
            std::set<std::pair<int, std::vector<int>>> at;
            for (size_t i = 0; i < images; ++i) at.insert({position[i], values[i]});
            const std::set<std::vector<int>> all(values.begin(), values.end());
            if (at.size() == images && 2 * images > all.size() * size_t(positions)) return values;
        }
    return std::nullopt;
}

// What one of the four labels below says of the image of volume v at height z.
struct LabelKind {
    int what, bit, at;
    int of(int v, int z, std::mt19937& random) const {
        const int half = v >> bit & 1;
        switch (what) {
            case 0: return half;                     // a half of the volumes
            case 1: return half ^ (z == at);         // the same, but at one position
            case 2: return v % 3;                    // a third of them
            case 3: return int(random() % 3);        // of the image alone
            case 4: return z;                        // of the position
            case 5: return v;                        // the volume itself
            default: return (v >> 1) ^ (v & 1);     // of two halves read together
        }
    }
};

// Series of random labels (Image Type, Trigger Time, b-value and gradient direction, each
// of a few values: halves of the volumes, some alike at a position, of every image or of
// every position), a file missing here and there, against the plain search: where it
// finds a set, the volumes are the images that set reads alike.
TEST(volumes, labels_read_together_are_the_fewest_the_plain_search_finds) {
    std::mt19937 random(57);
    const auto below = [&](int n) { return int(random() % unsigned(n)); };
    int found = 0;
    for (int trial = 0; trial < 1000; ++trial) {
        SCOPED_TRACE(trial);
        const int volumes = 2 + below(6), heights = 2 + below(6);
        std::array<LabelKind, 4> kinds;
        constexpr int kOften[] = {0, 0, 0, 1, 1, 2, 3, 4, 5, 6};  // halves most often
        for (LabelKind& k : kinds) k = {kOften[below(10)], below(3), below(heights)};
        std::vector<int> position;
        std::vector<std::vector<int>> labels(kinds.size());
        SeriesRecord series;
        for (int v = 0; v < volumes; ++v)
            for (int z = 0; z < heights; ++z) {
                if (below(8) == 0) continue;
                for (size_t l = 0; l < kinds.size(); ++l) labels[l].push_back(kinds[l].of(v, z, random));
                fixture::VolumeImage image{v, z, std::nullopt, std::nullopt};
                image.image_type = "ORIGINAL\\PRIMARY\\T" + std::to_string(labels[0].back());
                image.trigger = 10.0 * labels[1].back();
                image.b_value = 500.0 * labels[2].back();
                image.direction = std::array<double, 3>{double(labels[3].back()), 0, 1};
                series.instances.push_back(fixture::volume_record(std::to_string(position.size()), image));
                position.push_back(z);
            }
        // Volumes are read only where most positions hold more than one image.
        std::map<int, int> at;
        for (int z : position) ++at[z];
        const auto crowded = std::count_if(at.begin(), at.end(), [](const auto& a) { return a.second > 1; });
        if (2 * size_t(crowded) <= at.size()) continue;
        const auto values = plain_search(labels, position, int(at.size()));
        if (!values) continue;
        ++found;
        model::order_series(series);
        ASSERT_EQ(series.volumes, std::set<std::vector<int>>(values->begin(), values->end()).size());
        // Two images share a volume exactly where the set reads them alike.
        const auto image = [&](size_t instance) { return std::stoul(series.instances[instance].file->native()); };
        for (size_t p = 0; p < series.frames.size(); ++p) {
            const size_t a = image(series.frames[p].instance);
            std::set<size_t> same;
            for (size_t i : model::volume_image_instances(series, p).instances) same.insert(image(i));
            for (size_t b = 0; b < position.size(); ++b)
                EXPECT_EQ(same.count(b) == 1, (*values)[a] == (*values)[b]) << "images " << a << " and " << b;
        }
    }
    EXPECT_GT(found, 500) << "the labels name the volumes in most trials";
}

}  // namespace
