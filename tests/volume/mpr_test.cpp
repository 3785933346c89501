/*
 * Tests multiplanar reconstruction from end to end. It covers whether a catalogued series may be
 * stacked, how decoded slices become one volume of biased 16-bit voxels, the build from DICOM
 * files written to temporary folders, the brick ranges kept beside the voxels, and the planes cut
 * from a volume. Catalogue records from image_record, series_of and stack go to series_refusal.
 * In-memory slices from slice_at and slices_at go to assemble_volume. Files from write_ct_slice
 * and request_for go to build_volume, whose voxels are checked against reference_voxels, a plain
 * decode of the same files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>

#include "decoding/decode.hpp"
#include "decoding/loader.hpp"
#include "decoding/pixel.hpp"
#include "dicom/attrs.hpp"
#include "volume/mpr.hpp"

#include <cmath>
#include <thread>
#include "support/fixtures.hpp"
#include "support/frames.hpp"

namespace {

using fixture::small_volume;

// ---------------------------------------------------------------------------------------
// Catalogue records
// ---------------------------------------------------------------------------------------

InstanceRecord image_record(std::optional<std::array<double, 3>> position,
                            std::optional<std::array<double, 6>> orientation = std::array<double, 6>{1, 0, 0, 0, 1, 0},
                            uint32_t frames = 1) {
    // A 4 × 4 image, axial by default, with the row along x and the column along y. The SOP class
    // UID must be one that model::object_kind treats as an image, since series_of lists frames of
    // images only.
    InstanceRecord r;
    r.position = position;
    r.orientation = orientation;
    r.frames = frames;
    r.rows = 4;
    r.columns = 4;
    r.sop_class_uid = "1.2.840.10008.5.1.4.1.1.2";
    return r;
}

SeriesRecord series_of(std::vector<InstanceRecord> instances, std::string modality = "CT") {
    SeriesRecord s;
    s.modality = std::move(modality);
    s.instances = std::move(instances);
    // Each frame of each image instance becomes an (instance index, frame index) entry. Other
    // objects stay in instances but add no frames, which is why the report case stays eligible.
    for (size_t i = 0; i < s.instances.size(); ++i)
        if (model::object_kind(s.instances[i]) == ObjectKind::Image)
            for (uint32_t f = 0; f < s.instances[i].frames; ++f) s.frames.push_back({i, f});
    return s;
}

// Single-frame axial instances at the given z positions.
std::vector<InstanceRecord> stack(std::vector<double> zs) {
    std::vector<InstanceRecord> out;
    for (double z : zs) out.push_back(image_record(std::array<double, 3>{0, 0, z}));
    return out;
}

TEST(mpr, series_eligibility_follows_modality_frames_orientation_and_spacing) {
    // A record with only a SOP class UID of another kind, inserted among the slices.
    InstanceRecord report;
    report.sop_class_uid = "1.2.840.10008.5.1.4.1.1.88.11";
    auto with_report = stack({0, 1, 2});
    with_report.insert(with_report.begin() + 1, report);
    auto one_two_frames = stack({0, 1, 2});
    one_two_frames[1].frames = 2;
    auto no_position = stack({0, 1, 2});
    no_position[2].position.reset();
    // The row cosine's x part moves 0.0009 from 1, which the orientation comparison tolerates;
    // 0.0011 is past that tolerance.
    auto cosine_0009 = stack({0, 1, 2});
    (*cosine_0009[2].orientation)[0] = 1 - 0.0009;
    auto cosine_0011 = stack({0, 1, 2});
    (*cosine_0011[2].orientation)[0] = 1 - 0.0011;
    // One slice is 5 columns wide against 4 for the others.
    auto wider = stack({0, 1, 2});
    wider[1].columns = 5;
    // A gantry tilt: slices 1 mm apart along z, their planes tilted by 20° about x, so
    // each lies 0.34 mm further along its column direction (half a pixel: 0.25 mm).
    const double tilt = 20 * M_PI / 180;
    // Row × column gives the normal (0, −sin 20°, cos 20°), while the positions step along z, 20°
    // off that normal.
    const std::array<double, 6> tilted{1, 0, 0, 0, std::cos(tilt), std::sin(tilt)};
    std::vector<InstanceRecord> gantry;
    for (double z : {0.0, 1.0, 2.0, 3.0}) {
        gantry.push_back(image_record(std::array<double, 3>{0, 0, z}, tilted));
        gantry.back().pixel_spacing = PixelSpacing{0.5, 0.5};
    }
    // With pixels of 2 mm, three slices stay within half a pixel (0.68 mm); a fourth
    // lies 1.03 mm off the first.
    auto gantry_far = gantry;
    for (auto& record : gantry_far) record.pixel_spacing = PixelSpacing{2, 2};
    auto gantry_coarse = gantry_far;
    gantry_coarse.pop_back();
    auto gantry_unknown = gantry;  // without the spacing the build alone can tell
    for (auto& record : gantry_unknown) record.pixel_spacing.reset();

    struct Case {
        const char* name;
        SeriesRecord series;
        std::optional<std::string_view> refusal;  // none: eligible
    };
    // An empty optional stands for no refusal.
    const std::optional<std::string_view> eligible;
    // Modality must be exactly CT or MR, case included. Near positions merge: 0 and 0.0005 become
    // one key, and 1 and 1.0005 leave only two keys. A gap of 1.04 against 1 passes, while 0, 1,
    // 2, 4 is irregular. The listing order does not matter. A multi-frame instance needs an
    // orientation, but not a position, and at least 3 frames.
    const std::vector<Case> cases = {
        {"multi-frame 120", series_of({image_record({}, std::array<double, 6>{1, 0, 0, 0, 1, 0}, 120)}), eligible},
        {"multi-frame without orientation", series_of({image_record({}, std::nullopt, 120)}),
         mpr::text_of(mpr::Text::PositionMissing)},
        {"multi-frame of 2", series_of({image_record({}, std::array<double, 6>{1, 0, 0, 0, 1, 0}, 2)}),
         mpr::text_of(mpr::Text::TooFewSlices)},
        {"two instances", series_of(stack({0, 1})), mpr::text_of(mpr::Text::TooFewSlices)},
        {"regular CT", series_of(stack({0, 1, 2})), eligible},
        {"MR", series_of(stack({0, 1, 2}), "MR"), eligible},
        {"lower-case ct", series_of(stack({0, 1, 2}), "ct"), mpr::text_of(mpr::Text::NotCtOrMr)},
        {"PT", series_of(stack({0, 1, 2}), "PT"), mpr::text_of(mpr::Text::NotCtOrMr)},
        {"no modality", series_of(stack({0, 1, 2}), ""), mpr::text_of(mpr::Text::NotCtOrMr)},
        {"report skipped", series_of(with_report), eligible},
        {"one instance of 2 frames", series_of(one_two_frames), mpr::text_of(mpr::Text::MultiFrameAmongOthers)},
        {"position missing", series_of(no_position), mpr::text_of(mpr::Text::PositionMissing)},
        {"sizes differ", series_of(wider), mpr::text_of(mpr::Text::SizesDiffer)},
        {"near duplicate removed", series_of(stack({0, 0.0005, 1, 2})), eligible},
        {"two keys left", series_of(stack({0, 1, 1.0005})), mpr::text_of(mpr::Text::TooFewPositions)},
        {"within tolerance", series_of(stack({0, 1.04, 2})), eligible},
        {"missing slice", series_of(stack({0, 1, 2, 4})), mpr::text_of(mpr::Text::IrregularSpacing)},
        {"reverse order", series_of(stack({2, 1, 0})), eligible},
        {"all at one position", series_of(stack({5, 5, 5})), mpr::text_of(mpr::Text::TooFewPositions)},
        {"cosine off by 0.0009", series_of(cosine_0009), eligible},
        {"cosine off by 0.0011", series_of(cosine_0011), mpr::text_of(mpr::Text::OrientationsDiffer)},
        {"gantry tilt", series_of(gantry), mpr::text_of(mpr::Text::Sheared)},
        {"gantry tilt within half a pixel", series_of(gantry_coarse), eligible},
        {"gantry tilt adding up", series_of(gantry_far), mpr::text_of(mpr::Text::Sheared)},
        {"gantry tilt, spacing unknown", series_of(gantry_unknown), eligible},
    };
    for (const Case& c : cases) {
        // series_qualifies must agree: a series is eligible exactly when series_refusal gives no
        // text.
        EXPECT_EQ(mpr::series_refusal(c.series), c.refusal) << c.name;
        EXPECT_EQ(mpr::series_qualifies(c.series), !c.refusal) << c.name;
    }
}

TEST(mpr, dedup_keeps_first_of_each_run_and_spacing_test_catches_nan) {
    // Keys are sorted. 0, 0.0005 and 0.0009 collapse into 0, and 2.0001 into 2, keeping the first
    // of each run in place.
    std::vector<double> keys{0, 0.0005, 0.0009, 1, 2, 2.0001};
    mpr::dedup_positions(keys);
    EXPECT_EQ(keys, (std::vector<double>{0, 1, 2}));
    std::vector<double> empty;
    mpr::dedup_positions(empty);
    EXPECT_TRUE(empty.empty());

    // The second argument is the expected spacing. 1.04 against 1 passes; the gap of 2 in 0, 1, 2,
    // 4 does not; a NaN key counts as irregular. A single key has no gap to judge, even with a NaN
    // spacing.
    EXPECT_FALSE(mpr::spacing_is_irregular(std::vector<double>{0, 1.04, 2}, 1.0));
    EXPECT_TRUE(mpr::spacing_is_irregular(std::vector<double>{0, 1, 2, 4}, 4.0 / 3));
    EXPECT_TRUE(mpr::spacing_is_irregular(std::vector<double>{0, NAN, 2}, 1.0));
    EXPECT_FALSE(mpr::spacing_is_irregular(std::vector<double>{7}, NAN));

    // total_order_less orders every double, sign and NaN included: −0 comes before +0, +∞ before
    // NaN, and a NaN with the sign bit set before −∞.
    EXPECT_TRUE(mpr::total_order_less(-0.0, 0.0));
    EXPECT_TRUE(mpr::total_order_less(-INFINITY, -1.0));
    EXPECT_TRUE(mpr::total_order_less(INFINITY, NAN));
    EXPECT_TRUE(mpr::total_order_less(-NAN, -INFINITY));
}

// ---------------------------------------------------------------------------------------
// Samples and assembly
// ---------------------------------------------------------------------------------------

TEST(mpr, samples_are_rounded_biased_and_clamped) {
    struct Case {
        float value;
        int32_t bias;
        uint16_t stored;
    };
    // A value is rounded with halves away from zero, then biased and clamped to 0..65535. So −2.5
    // becomes −3 and, with bias 32768, stores 32765; −1000 stores 31768. NaN stores 0 and +∞
    // stores 65535.
    const Case cases[] = {
        {-1000, 32768, 31768}, {-5, 0, 0},      {40000, 32768, 65535}, {2.5f, 0, 3},
        {-2.5f, 32768, 32765}, {NAN, 32768, 0}, {INFINITY, 0, 65535},  {-3e38f, 32768, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(mpr::stored_sample(c.value, c.bias), c.stored) << c.value;
    // The bias is 32768 for rescale type HU, and for CT with no rescale type. It is 0 for rescale
    // type US outside CT.
    EXPECT_EQ(mpr::sample_bias(std::string("HU"), false), 32768);
    EXPECT_EQ(mpr::sample_bias(std::nullopt, true), 32768);
    EXPECT_EQ(mpr::sample_bias(std::string("US"), false), 0);
}

// A 2 × 2 axial slice at position p whose samples are fill, fill+1, fill+2, fill+3.
MprSlice slice_at(std::array<double, 3> p, uint16_t fill) {
    MprSlice s;
    // Pixel spacing is 0.5 mm. The orientation keeps MprSlice's default, which assembly takes as
    // normal (0, 0, 1).
    s.samples = {fill, uint16_t(fill + 1), uint16_t(fill + 2), uint16_t(fill + 3)};
    s.position = p;
    s.columns = 2;
    s.rows = 2;
    s.spacing = {0.5, 0.5};
    return s;
}

std::vector<MprSlice> slices_at(std::vector<double> zs) {
    std::vector<MprSlice> out;
    // Slice i is filled from 10 × i, so a voxel's tens digit tells which listed slice it came
    // from.
    for (size_t i = 0; i < zs.size(); ++i) out.push_back(slice_at({0, 0, zs[i]}, uint16_t(10 * i)));
    return out;
}

// Reduces an assembly result to its refusal text, or "built" on success, so the cases compare
// plain strings.
std::string failure(std::variant<MprVolume, std::string> result) {
    if (auto* text = std::get_if<std::string>(&result)) return *text;
    return "built";
}

TEST(mpr, assembly_orders_slices_along_the_normal) {
    // Window 40/400, the MONOCHROME1 flag, sigmoid VOI and rescale type HU, all expected to carry
    // into the volume.
    const CapturedFrame captured{Window{40, 400}, true, decode::VoiFunction::Sigmoid, std::string("HU")};
    // Both come out in ascending z. In the descending list z = 0 carries fill 20, so its voxels
    // 20..23 come first.
    auto ascending = mpr::assemble_volume(slices_at({0, 2, 4}), captured, "CT", true);
    auto descending = mpr::assemble_volume(slices_at({4, 2, 0}), captured, "CT", true);
    ASSERT_TRUE(std::holds_alternative<MprVolume>(ascending));
    ASSERT_TRUE(std::holds_alternative<MprVolume>(descending));
    const MprVolume& a = std::get<MprVolume>(ascending);
    const MprVolume& d = std::get<MprVolume>(descending);
    EXPECT_EQ(a.voxels, (VoxelVector{0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}));
    EXPECT_EQ(d.voxels, (VoxelVector{20, 21, 22, 23, 10, 11, 12, 13, 0, 1, 2, 3}));
    EXPECT_EQ(a.nx, 2u);
    EXPECT_EQ(a.ny, 2u);
    EXPECT_EQ(a.nz, 3u);
    EXPECT_DOUBLE_EQ(a.slice_spacing, 2.0);
    // The HU bias of 32768 appears as offset −32768; adding the offset to a voxel gives its value
    // back.
    EXPECT_EQ(a.value_offset, -32768);
    EXPECT_EQ(a.window, (Window{40, 400}));
    EXPECT_TRUE(a.monochrome1);
    EXPECT_EQ(a.voi_function, decode::VoiFunction::Sigmoid);
    EXPECT_EQ(a.normal, (std::array<double, 3>{0, 0, 1}));

    // A feet-first normal: slice 0 is the one with the smallest key, so the highest z.
    auto flipped = slices_at({0, 2, 4});
    // Row x and column −y give the normal (1, 0, 0) × (0, −1, 0) = (0, 0, −1). A slice's key is
    // therefore −z, so z = 4 with fill 20 comes first.
    for (auto& s : flipped) s.orientation = {1, 0, 0, 0, -1, 0};
    // MR with no captured metadata gets no bias, hence offset 0.
    auto f = mpr::assemble_volume(std::move(flipped), std::nullopt, "MR", false);
    ASSERT_TRUE(std::holds_alternative<MprVolume>(f));
    EXPECT_EQ(std::get<MprVolume>(f).voxels[0], 20);
    EXPECT_EQ(std::get<MprVolume>(f).value_offset, 0);

    // Of two slices at one position the one loaded first stays.
    auto dup = mpr::assemble_volume(slices_at({0, 1, 1.0004, 2}), std::nullopt, "MR", false);
    ASSERT_TRUE(std::holds_alternative<MprVolume>(dup));
    // voxels[4] starts the second slice. It holds fill 10 from z = 1, not 20 from z = 1.0004, and
    // 3 slices remain.
    EXPECT_EQ(std::get<MprVolume>(dup).voxels[4], 10);
    EXPECT_EQ(std::get<MprVolume>(dup).nz, 3u);
}

TEST(mpr, assembly_refuses_inconsistent_stacks_with_their_text) {
    auto not_perpendicular = slices_at({0, 1, 2});
    // Row (1, 0, 0) and this column have a cross product of length 0.98, which is refused as a bad
    // orientation.
    not_perpendicular[0].orientation = {1, 0, 0, std::sqrt(1 - 0.98 * 0.98), 0.98, 0};
    auto sizes = slices_at({0, 1, 2});
    sizes[2].columns = 3;
    auto orientations = slices_at({0, 1, 2});
    // The column's y part is 0.0011 off 1, past the orientation tolerance.
    orientations[1].orientation[4] = 1 - 0.0011;
    auto shear6 = slices_at({0, 1, 2});
    auto shear4 = slices_at({0, 1, 2});
    // Slices 1 mm apart drift along x by 0.6 or 0.4 of the 0.5 mm pixel per slice. A drift of 0.6
    // exceeds half a pixel at once. A drift of 0.4 exceeds it by the third slice, which sits 0.8
    // pixel from the first.
    for (size_t i = 0; i < 3; ++i) {
        shear6[i].position[0] = 0.6 * 0.5 * double(i);
        shear4[i].position[0] = 0.4 * 0.5 * double(i);
    }
    struct Case {
        const char* name;
        std::vector<MprSlice> slices;
        std::string_view text;
    };
    std::vector<Case> cases;
    cases.push_back({"two slices", slices_at({0, 1}), mpr::text_of(mpr::Text::TooFewSlices)});
    cases.push_back({"|r x c| = 0.98", std::move(not_perpendicular), mpr::text_of(mpr::Text::BadOrientation)});
    cases.push_back({"size", std::move(sizes), mpr::text_of(mpr::Text::SizesDiffer)});
    cases.push_back({"orientation", std::move(orientations), mpr::text_of(mpr::Text::OrientationsDiffer)});
    cases.push_back({"coinciding", slices_at({0, 1, 1.0005}), mpr::text_of(mpr::Text::TooFewPositions)});
    cases.push_back({"gap", slices_at({0, 1, 2, 4}), mpr::text_of(mpr::Text::IrregularSpacing)});
    cases.push_back({"shear 0.6", std::move(shear6), mpr::text_of(mpr::Text::Sheared)});
    cases.push_back({"shear 0.4 adds up", std::move(shear4), mpr::text_of(mpr::Text::Sheared)});
    // Geometry that no scanner produces.
    auto with_pixel_spacing = [](std::vector<MprSlice> slices, double spacing) {
        for (auto& s : slices) s.spacing = {spacing, spacing};
        return slices;
    };
    // 31 slices 100 mm apart make 31 × 100 = 3100 mm, past 3 m; 30 slices make 3000 mm, the limit
    // itself.
    std::vector<double> thirty_one(31), thirty(30);
    for (size_t i = 0; i < thirty_one.size(); ++i) thirty_one[i] = 100.0 * double(i);
    for (size_t i = 0; i < thirty.size(); ++i) thirty[i] = 100.0 * double(i);
    // These refusals come after the stacking checks above. Gaps of 1e6 and 101 mm fail the 0.001
    // to 100 mm slice range. Pixels of 1e6, 0.0009 and NaN mm fail the pixel range.
    const std::string_view pixel = mpr::refusal_text(mpr::GeometryRefusal::PixelSpacing);
    const std::string_view slice = mpr::refusal_text(mpr::GeometryRefusal::SliceSpacing);
    cases.push_back({"slices 1e6 mm apart", slices_at({0, 1e6, 2e6}), slice});
    cases.push_back({"slices 101 mm apart", slices_at({0, 101, 202}), slice});
    cases.push_back({"pixels of 1e6 mm", with_pixel_spacing(slices_at({0, 1, 2}), 1e6), pixel});
    cases.push_back({"pixels of 0.0009 mm", with_pixel_spacing(slices_at({0, 1, 2}), 0.0009), pixel});
    cases.push_back({"pixels of NaN mm", with_pixel_spacing(slices_at({0, 1, 2}), NAN), pixel});
    cases.push_back({"3.1 m of slices", slices_at(thirty_one), mpr::refusal_text(mpr::GeometryRefusal::Extent)});
    for (Case& c : cases)
        EXPECT_EQ(failure(mpr::assemble_volume(std::move(c.slices), std::nullopt, "CT", true)), c.text) << c.name;
    // 1.04 against 1 lies within the spacing tolerance, so this stack is built.
    EXPECT_EQ(failure(mpr::assemble_volume(slices_at({0, 1.04, 2}), std::nullopt, "CT", true)), "built");
    // The limits themselves are allowed: 100 mm apart, 3 m of them, pixels of 0.001 mm.
    EXPECT_EQ(failure(mpr::assemble_volume(slices_at(thirty), std::nullopt, "CT", true)), "built");
    EXPECT_EQ(failure(mpr::assemble_volume(with_pixel_spacing(slices_at({0, 1, 2}), 0.001), std::nullopt, "CT", true)),
              "built");
}

TEST(mpr, geometry_refusals_name_the_first_implausible_measure) {
    using G = mpr::GeometryRefusal;
    struct Case {
        uint64_t columns, rows, slices;
        PixelSpacing pixel_spacing;  // row, then column
        double slice_spacing;
        std::optional<G> refusal;
    };
    // Each measure is count × spacing along its own axis and may reach 3000 mm. So 3001 rows of 1
    // mm fail, 4000 columns of 0.5 mm (2000 mm) pass, and 3000 of each at 1 mm pass. Pixel spacing
    // is checked before slice spacing, so the second case names it although both are out of range.
    const Case cases[] = {
        {512, 512, 300, {0.7, 0.7}, 1.0, std::nullopt},
        {512, 512, 300, {1e6, 0.7}, 1e6, G::PixelSpacing},  // pixel spacing is named first
        {512, 512, 300, {0.7, 0.7}, 0.0005, G::SliceSpacing},
        {512, 512, 300, {0.7, 0.7}, INFINITY, G::SliceSpacing},
        {4000, 16, 16, {1, 1}, 1, G::Extent},
        {16, 3001, 16, {1, 1}, 1, G::Extent},
        // The columns go with the column spacing, the rows with the row spacing.
        {4000, 16, 16, {1, 0.5}, 1, std::nullopt},
        {16, 4000, 16, {0.5, 1}, 1, std::nullopt},
        {4000, 16, 16, {0.5, 1}, 1, G::Extent},
        {3000, 3000, 3000, {1, 1}, 1, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mpr::geometry_refusal(c.columns, c.rows, c.slices, c.pixel_spacing, c.slice_spacing), c.refusal)
            << c.columns << "×" << c.rows << "×" << c.slices << " " << c.pixel_spacing.row << "/"
            << c.pixel_spacing.column << "/" << c.slice_spacing;
    EXPECT_EQ(mpr::refusal_text(G::SliceSpacing), "slice spacing not between 0.001 and 100 mm");
}

TEST(mpr, volume_size_limit_is_450_million_voxels) {
    // 512 × 512 × 1716 = 449,839,104 voxels passes. One slice more gives 450,101,248, past 450
    // million. A product that overflows 64 bits must still be refused.
    EXPECT_EQ(mpr::volume_size_error(512, 512, 1716), std::nullopt);
    EXPECT_EQ(mpr::volume_size_error(512, 512, 1717), "volume too large (450 million voxels)");
    EXPECT_TRUE(mpr::volume_size_error(UINT64_MAX, 2, 2).has_value());
}

TEST(mpr, first_frame_with_a_window_supplies_the_display_metadata) {
    std::optional<CapturedFrame> kept;
    // A frame without a window is kept only until one with a window arrives; later frames then
    // change nothing. So window 1/2 with MONOCHROME1 and HU stays.
    mpr::remember_frame(kept, CapturedFrame{std::nullopt, false, decode::VoiFunction::Linear, std::nullopt});
    mpr::remember_frame(kept, CapturedFrame{Window{1, 2}, true, decode::VoiFunction::Sigmoid, "HU"});
    mpr::remember_frame(kept, CapturedFrame{Window{3, 4}, false, decode::VoiFunction::Linear, "US"});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->window, (Window{1, 2}));
    EXPECT_TRUE(kept->monochrome1);
    EXPECT_EQ(kept->rescale_type, "HU");
}

// ---------------------------------------------------------------------------------------
// The build from files
// ---------------------------------------------------------------------------------------

struct SliceFile {
    // Position of the slice along z, in mm.
    double z = 0;
    std::vector<uint16_t> samples{1000, 1001, 1002, 1003};  // 2 × 2 stored values
    // Written as window centre and width only when set.
    std::optional<Window> window;
};

// A 2 × 2 CT slice with intercept −1024, so a stored 1000 reads −24 HU.
void write_ct_slice(const std::filesystem::path& path, const SliceFile& slice) {
    fixture::DicomBuilder b;
    // Tags set here: SOP class and modality, then image position and orientation, pixel spacing,
    // rescale intercept and slope, and optionally window centre and width.
    b.grey_image(2, 2).set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2").set(0x0008, 0x0060, "CT");
    b.set(0x0020, 0x0032, fmt::format("0\\0\\{}", slice.z)).set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0");
    b.set(0x0028, 0x0030, "0.5\\0.5").set(0x0028, 0x1052, "-1024").set(0x0028, 0x1053, "1");
    if (slice.window)
        b.set(0x0028, 0x1050, fmt::format("{}", slice.window->centre))
            .set(0x0028, 0x1051, fmt::format("{}", slice.window->width));
    std::vector<uint8_t> bytes;
    // Samples are written little-endian, low byte first.
    for (uint16_t v : slice.samples) {
        bytes.push_back(uint8_t(v & 0xFF));
        bytes.push_back(uint8_t(v >> 8));
    }
    b.pixels(std::move(bytes), true);
    b.write(path);
}

mpr::BuildRequest request_for(const fixture::TempDir& dir, const std::vector<SliceFile>& slices) {
    mpr::BuildRequest request;
    request.modality = "CT";
    // One file per slice, s0.dcm, s1.dcm and so on, in the given order, each giving one frame.
    // This order is the series order used for the window choice and for failure reporting.
    for (size_t i = 0; i < slices.size(); ++i) {
        const auto path = dir / fmt::format("s{}.dcm", i);
        write_ct_slice(path, slices[i]);
        request.frames.push_back({make_shared_path(path), 1});
    }
    return request;
}

TEST(mpr, build_from_files_gives_hounsfield_values_in_slice_order) {
    fixture::TempDir dir;
    // Listed at z 10, 7.5 and 5, so the build must reverse them; only the z = 5 slice stores 0..3.
    std::vector<SliceFile> slices(3);
    slices[0].z = 10;  // listed in reverse slice order
    slices[1].z = 7.5;
    slices[2].z = 5;
    slices[2].samples = {0, 1, 2, 3};
    slices[1].window = Window{40, 400};
    slices[0].window = Window{-600, 1500};
    mpr::BuildRequest request = request_for(dir, slices);
    // build_volume_job runs in this thread. By the time it returns, the result has been sent, the
    // repaint callback has run and progress counts all three frames.
    auto [sender, receiver] = chan::channel<mpr::BuildResult>();
    request.result = std::move(sender);
    bool repainted = false;
    request.repaint = [&] { repainted = true; };
    // Taken before the request is moved into the job, so the count stays reachable.
    auto progress = request.progress;
    mpr::build_volume_job(std::move(request));
    EXPECT_TRUE(repainted);
    EXPECT_EQ(progress->load(), 3u);
    auto result = receiver.try_recv();
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<MprVolumePtr>(*result)) << std::get<std::string>(*result);
    const MprVolume& v = *std::get<MprVolumePtr>(*result);
    EXPECT_EQ(v.nz, 3u);
    EXPECT_DOUBLE_EQ(v.slice_spacing, 2.5);
    EXPECT_DOUBLE_EQ(v.pixel_spacing.column, 0.5);
    EXPECT_EQ(v.value_offset, -32768);
    EXPECT_EQ(v.window, (Window{-600, 1500}));  // first file in series order with a window
    // Stored 0 with intercept −1024 reads −1024; stored 3 at (1, 1) reads −1021; stored 1000 in
    // the z = 10 slice, now the last, reads −24.
    EXPECT_EQ(v.value_at(0, 0, 0), -1024.0f);          // z = 5 comes first
    EXPECT_EQ(v.value_at(1, 1, 0), -1021.0f);
    EXPECT_EQ(v.value_at(0, 0, 2), -24.0f);
    EXPECT_EQ(v.modality, "CT");
}

TEST(mpr, build_failures_end_with_the_first_failing_file_in_series_order) {
    fixture::TempDir dir;
    // Three good slices with a file that is not DICOM inserted second. Either of the two error
    // prefixes is accepted.
    mpr::BuildRequest unreadable = request_for(dir, std::vector<SliceFile>(3, SliceFile{}));
    fixture::write_text(dir / "junk.dcm", "not a DICOM file");
    unreadable.frames.insert(unreadable.frames.begin() + 1, {make_shared_path(dir / "junk.dcm"), 1});
    const mpr::BuildResult junk = mpr::build_volume(unreadable);
    ASSERT_TRUE(std::holds_alternative<std::string>(junk));
    EXPECT_TRUE(std::get<std::string>(junk).starts_with("Read error: ") ||
                std::get<std::string>(junk).starts_with("Invalid image data: "))
        << std::get<std::string>(junk);

    fixture::TempDir dir2;
    // Three slices all at z = 0 merge into one position.
    std::vector<SliceFile> same_z(3);
    mpr::BuildRequest coinciding = request_for(dir2, same_z);
    EXPECT_EQ(std::get<std::string>(mpr::build_volume(coinciding)), mpr::text_of(mpr::Text::TooFewPositions));

    // One slice of another size, whichever file is opened first.
    fixture::TempDir sizes;
    mpr::BuildRequest mixed = request_for(sizes, std::vector<SliceFile>(3, SliceFile{}));
    fixture::DicomBuilder wide;
    wide.grey_image(2, 3).set(0x0008, 0x0060, "CT").set(0x0020, 0x0032, "0\\0\\9").set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0");
    wide.set(0x0028, 0x0030, "0.5\\0.5").pixels(std::vector<uint8_t>(12, 0), true);
    wide.write(sizes / "wide.dcm");
    mixed.frames.insert(mixed.frames.begin() + 1, {make_shared_path(sizes / "wide.dcm"), 1});
    EXPECT_EQ(std::get<std::string>(mpr::build_volume(mixed)), mpr::text_of(mpr::Text::SizesDiffer));

    // Cancelled before the first frame: every file stops at once.
    coinciding.cancel->store(true);
    // Reset, so the check below shows that no frame was counted once cancel was set.
    coinciding.progress->store(0);
    EXPECT_EQ(std::get<std::string>(mpr::build_volume(coinciding)), mpr::text_of(mpr::Text::Cancelled));
    EXPECT_EQ(coinciding.progress->load(), 0u);

    // A frame without pixel spacing.
    fixture::TempDir dir3;
    fixture::DicomBuilder b;
    // A single file with no pixel spacing tag. It is refused for that before the slice count is
    // ever judged.
    b.grey_image(2, 2).set(0x0008, 0x0060, "CT").set(0x0020, 0x0032, "0\\0\\0").set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0");
    b.pixels(std::vector<uint8_t>(8, 0), true);
    b.write(dir3 / "nospacing.dcm");
    mpr::BuildRequest nospacing;
    nospacing.modality = "CT";
    nospacing.frames.push_back({make_shared_path(dir3 / "nospacing.dcm"), 1});
    EXPECT_EQ(std::get<std::string>(mpr::build_volume(nospacing)), mpr::text_of(mpr::Text::SpacingMissing));

    // A colour frame.
    fixture::DicomBuilder rgb;
    // Three 8-bit samples per pixel, RGB, interleaved. The same one-frame request is pointed at
    // this file and refused as colour.
    rgb.set(0x0008, 0x0060, "CT").set(0x0028, 0x0002, "3").set(0x0028, 0x0004, "RGB").set(0x0028, 0x0006, "0");
    rgb.set_u16(0x0028, 0x0010, {2}).set_u16(0x0028, 0x0011, {2}).set_u16(0x0028, 0x0100, {8});
    rgb.set_u16(0x0028, 0x0101, {8}).set_u16(0x0028, 0x0102, {7}).set_u16(0x0028, 0x0103, {0});
    rgb.set(0x0020, 0x0032, "0\\0\\0").set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0").set(0x0028, 0x0030, "1\\1");
    rgb.pixels(std::vector<uint8_t>(12, 100), false);
    rgb.write(dir3 / "rgb.dcm");
    nospacing.frames[0].file = make_shared_path(dir3 / "rgb.dcm");
    EXPECT_EQ(std::get<std::string>(mpr::build_volume(nospacing)), mpr::text_of(mpr::Text::Colour));

    // A frame without a position.
    fixture::DicomBuilder nowhere;
    // Orientation and spacing, but no image position.
    nowhere.grey_image(2, 2).set(0x0008, 0x0060, "CT").set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0").set(0x0028, 0x0030, "1\\1");
    nowhere.pixels(std::vector<uint8_t>(8, 0), true);
    nowhere.write(dir3 / "nowhere.dcm");
    nospacing.frames[0].file = make_shared_path(dir3 / "nowhere.dcm");
    EXPECT_EQ(std::get<std::string>(mpr::build_volume(nospacing)), mpr::text_of(mpr::Text::PositionMissing));
}

// What the build must give, the plain way: every frame decoded to its values, each
// stored as a biased 16-bit voxel, the slices sorted along z with near-duplicates dropped.
VoxelVector reference_voxels(const mpr::BuildRequest& request) {
    // The bias follows the frame's rescale type and whether the request's modality is CT, so it
    // must match the build's choice.
    const bool ct = request.modality == "CT";
    std::vector<std::pair<double, std::vector<uint16_t>>> slices;
    for (const mpr::BuildFrame& entry : request.frames) {
        // Every file must open and decode: std::get throws otherwise, failing the test.
        auto opened = loader::open_dicom_file(*entry.file);
        const dicom::FilePtr& file = std::get<dicom::FilePtr>(opened);
        for (uint32_t j = 0; j < entry.frames; ++j) {
            const auto frame = std::get<decode::DecodedFramePtr>(decode::decode_frame(file, j));
            const int32_t bias = mpr::sample_bias(frame->rescale_type, ct);
            std::vector<uint16_t> stored;
            for (float v : frame->grey()->samples) stored.push_back(mpr::stored_sample(v, bias));
            // The key is the z of the frame's image position, which for these axial stacks is the
            // position along the normal.
            slices.emplace_back((*attrs::image_position_for_frame(file->dataset.get(), j))[2], std::move(stored));
        }
    }
    // Stable, so among equal z the frame listed first stays first and survives the deduplication
    // below.
    std::stable_sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    VoxelVector out;
    // Far below any z, so the first slice is always kept; later ones within 0.001 mm of the last
    // kept one are dropped.
    double last = -1e300;
    for (const auto& [z, stored] : slices) {
        if (std::fabs(z - last) < 0.001) continue;
        last = z;
        out.insert(out.end(), stored.begin(), stored.end());
    }
    return out;
}

TEST(mpr, stored_samples_go_to_voxels_as_the_decoded_values_would) {
    // Stored bytes in every layout the decoder reads, through slopes and intercepts that
    // take the integer path and ones that do not.
    std::vector<uint8_t> bytes(4 * 5000);
    uint32_t seed = 7;
    // A linear congruential generator; its top byte fills each stored byte.
    for (uint8_t& b : bytes) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    // Bits allocated paired with bits stored, unsigned and signed. 16/12, 16/10 and 32/20 leave
    // unused high bits in each word.
    const decode::SampleFormat formats[] = {
        {8, 8, 7, false}, {16, 16, 15, false}, {16, 12, 11, false}, {16, 16, 15, true},
        {16, 12, 11, true}, {16, 10, 13, true}, {32, 32, 31, true}, {32, 20, 19, false},
    };
    const std::pair<double, double> rescales[] = {{1, 0}, {1, -1024}, {1, 5.5}, {0.37, 5.5}, {-1, 0}, {2, 1e7}};
    for (const auto& format : formats)
        for (const auto& [slope, intercept] : rescales)
            for (int32_t bias : {0, 32768}) {
                const size_t n = 4099;  // not a whole number of blocks
                const auto values = std::get<std::vector<float>>(pixel::samples_to_f32(bytes, n, format, slope, intercept));
                std::vector<uint16_t> expected(n), got(n);
                for (size_t i = 0; i < n; ++i) expected[i] = mpr::stored_sample(values[i], bias);
                // store_stored_samples turns raw stored bytes into voxels, and store_samples turns
                // decoded floats into voxels. Both must equal stored_sample of each decoded value.
                mpr::store_stored_samples({bytes, n, format, slope, intercept}, bias, got);
                ASSERT_EQ(got, expected) << format.bits_allocated << "/" << format.bits_stored << " signed "
                                         << format.is_signed << " slope " << slope << " intercept " << intercept;
                std::vector<uint16_t> from_values(n);
                mpr::store_samples(values, bias, from_values);
                ASSERT_EQ(from_values, expected);
            }
    // Values at the rounding and clamping edges, NaN and infinities.
    const float edges[] = {0.5f, -0.5f, 1.5f, -1.5f, 0.49999997f, -0.49999997f, 2.5f, -2.5f, 32767.5f, -32768.5f,
                           -32769.5f, 65535.4f, 65535.5f, 1e9f, -1e9f, NAN, INFINITY, -INFINITY, 8388607.5f, 3e38f};
    for (int32_t bias : {0, 32768})
        for (float v : edges) {
            // Starts at 1, so an unwritten output cannot pass as 0.
            uint16_t got = 1;
            mpr::store_samples(std::span(&v, 1), bias, std::span(&got, 1));
            EXPECT_EQ(got, mpr::stored_sample(v, bias)) << v << " bias " << bias;
        }
}

TEST(mpr, build_decodes_into_place_and_gives_the_plain_voxels) {
    fixture::TempDir dir;
    // Listed out of order, one near-duplicate; CT (integer path) and an MR series with a
    // fractional rescale (the decoder's conversion).
    const double zs[] = {4, 0, 2, 1, 3, 2.0004, 5};
    std::vector<SliceFile> slices;
    for (size_t i = 0; i < std::size(zs); ++i) {
        SliceFile s;
        s.z = zs[i];
        // 60000 − i keeps high stored values in play: 60000 with intercept −1024 reads 58976.
        s.samples = {uint16_t(100 * i), uint16_t(100 * i + 1), uint16_t(60000 - i), uint16_t(7 * i)};
        slices.push_back(s);
    }
    mpr::BuildRequest ct = request_for(dir, slices);
    const mpr::BuildResult built = mpr::build_volume(ct);
    ASSERT_TRUE(std::holds_alternative<MprVolumePtr>(built)) << std::get<std::string>(built);
    const MprVolume& volume = *std::get<MprVolumePtr>(built);
    EXPECT_EQ(volume.voxels, reference_voxels(ct));
    EXPECT_EQ(volume.nz, 6u);
    ASSERT_TRUE(volume.bricks) << "the ray caster's brick ranges come with the volume";
    EXPECT_EQ(volume.bricks->ranges, mpr::brick_ranges(volume).ranges);
    EXPECT_EQ(ct.progress->load(), 7u);

    fixture::TempDir mr_dir;
    mpr::BuildRequest mr;
    mr.modality = "MR";
    for (size_t i = 0; i < std::size(zs); ++i) {
        fixture::DicomBuilder b;
        // 3 × 2 signed MR slices (pixel representation 1) with slope 0.37 and intercept 5.5.
        b.grey_image(3, 2).set(0x0008, 0x0060, "MR").set(0x0020, 0x0032, fmt::format("0\\0\\{}", zs[i]));
        b.set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0").set(0x0028, 0x0030, "1\\1");
        b.set(0x0028, 0x1052, "5.5").set(0x0028, 0x1053, "0.37").set_u16(0x0028, 0x0103, {1});
        std::vector<uint8_t> bytes;
        for (int k = 0; k < 6; ++k) {
            // The signed values 1000 i − 2000 k − 3 are written as their 16-bit two's-complement
            // patterns, low byte first.
            const uint16_t v = uint16_t(int16_t(1000 * int(i) - 2000 * k - 3));
            bytes.push_back(uint8_t(v & 0xFF));
            bytes.push_back(uint8_t(v >> 8));
        }
        b.pixels(std::move(bytes), true);
        b.write(mr_dir / fmt::format("m{}.dcm", i));
        mr.frames.push_back({make_shared_path(mr_dir / fmt::format("m{}.dcm", i)), 1});
    }
    const mpr::BuildResult mr_built = mpr::build_volume(mr);
    ASSERT_TRUE(std::holds_alternative<MprVolumePtr>(mr_built)) << std::get<std::string>(mr_built);
    EXPECT_EQ(std::get<MprVolumePtr>(mr_built)->voxels, reference_voxels(mr));
}

TEST(mpr, file_tasks_fill_one_stack_concurrently) {
    // Many files decoded at once into their planes of the shared stack, then reordered.
    fixture::TempDir dir;
    std::vector<SliceFile> slices;
    for (int i = 0; i < 24; ++i) {
        SliceFile s;
        // 7 and 24 share no factor, so (7 i) mod 24 visits each z from 0 to 23 once, in scrambled
        // order.
        s.z = double((i * 7) % 24);
        s.samples = {uint16_t(i), uint16_t(2 * i), uint16_t(3 * i), uint16_t(4 * i)};
        slices.push_back(s);
    }
    mpr::BuildRequest request = request_for(dir, slices);
    const mpr::BuildResult built = mpr::build_volume(request);
    ASSERT_TRUE(std::holds_alternative<MprVolumePtr>(built)) << std::get<std::string>(built);
    EXPECT_EQ(std::get<MprVolumePtr>(built)->voxels, reference_voxels(request));
}

TEST(mpr, brick_ranges_hold_the_extremes_of_every_brick) {
    // Sizes that are no multiple of the brick side, so the last bricks are thinner.
    MprVolume v;
    // With bricks 8 voxels on a side, 37 × 19 × 11 makes 5 × 3 × 2 bricks; the last brick on each
    // axis holds 5, 3 and 3 voxels.
    v.nx = 37, v.ny = 19, v.nz = 11;
    v.voxels.resize(v.nx * v.ny * v.nz);
    uint32_t seed = 3;
    // The top 16 bits of the generator become the voxel values.
    for (uint16_t& voxel : v.voxels) voxel = uint16_t((seed = seed * 1664525u + 1013904223u) >> 16);
    const BrickRanges b = mpr::brick_ranges(v);
    ASSERT_EQ(b.bx, 5u);
    ASSERT_EQ(b.by, 3u);
    ASSERT_EQ(b.bz, 2u);
    // Each brick starts at (65535, 0), so its first voxel sets both ends.
    std::vector<std::pair<uint16_t, uint16_t>> expected(b.bx * b.by * b.bz, {65535, 0});
    for (uint64_t z = 0; z < v.nz; ++z)
        for (uint64_t y = 0; y < v.ny; ++y)
            for (uint64_t x = 0; x < v.nx; ++x) {
                // Brick index: z brick, then y, then x, each voxel coordinate divided by 8.
                auto& r = expected[((z / 8) * b.by + y / 8) * b.bx + x / 8];
                const uint16_t voxel = v.voxels[(z * v.ny + y) * v.nx + x];
                r = {std::min(r.first, voxel), std::max(r.second, voxel)};
            }
    EXPECT_EQ(b.ranges, expected);
}

TEST(mpr, cancel_is_seen_before_a_file_is_opened) {
    // A missing file would fail with a read error; a cancelled build never opens it.
    std::atomic<bool> cancel{true};
    std::atomic<uint64_t> progress{0};
    // The path does not exist, so opening it would give a read error. With cancel set the answer
    // is Cancelled instead, showing the flag is read first.
    const mpr::BuildFrame missing{make_shared_path("/nonexistent/brevalt/slice.dcm"), 1};
    const mpr::FileLoad load = mpr::load_slices_parallel(missing, cancel, progress, true);
    ASSERT_TRUE(std::holds_alternative<std::string>(load));
    EXPECT_EQ(std::get<std::string>(load), mpr::text_of(mpr::Text::Cancelled));
    cancel = false;
    // With the flag cleared, the same call reaches the file and fails to read it.
    EXPECT_TRUE(std::get<std::string>(mpr::load_slices_parallel(missing, cancel, progress, true)).starts_with("Read error: "));
}

TEST(mpr, build_of_the_real_ct_series_stacks_every_slice) {
    REQUIRE_TESTDATA(corpus);
    const auto folder = corpus / "series" / "ct_philips_s2010";
    mpr::BuildRequest request;
    request.modality = "CT";
    // Every file in the folder but DIRFILE is one slice. Directory order is unspecified, so the
    // build has to sort.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != "DIRFILE") request.frames.push_back({make_shared_path(entry.path()), 1});
    ASSERT_EQ(request.frames.size(), 28u);
    const mpr::BuildResult result = mpr::build_volume(request);
    ASSERT_TRUE(std::holds_alternative<MprVolumePtr>(result)) << std::get<std::string>(result);
    const MprVolume& v = *std::get<MprVolumePtr>(result);
    EXPECT_EQ(v.nz, 28u);
    EXPECT_EQ(v.voxels.size(), v.nx * v.ny * v.nz);
    EXPECT_GT(v.slice_spacing, 0);
    EXPECT_EQ(v.value_offset, -32768);
    EXPECT_EQ(request.progress->load(), 28u);
    // Air surrounds the patient in the corner of every slice.
    EXPECT_LT(v.value_at(0, 0, 0), -900.0f);
    EXPECT_LT(v.value_at(0, 0, 27), -900.0f);
    EXPECT_EQ(v.voxels, reference_voxels(request)) << "the voxels of the plain decode";
    ASSERT_TRUE(v.bricks);
    EXPECT_EQ(v.bricks->ranges, mpr::brick_ranges(v).ranges);
}

// ---------------------------------------------------------------------------------------
// Planes
// ---------------------------------------------------------------------------------------

TEST(mpr, planes_are_cut_in_the_three_orientations) {
    // The expected values fit 100 z + 10 y + x − 5 at voxel (x, y, z) of a 3 × 2 × 4 volume. Axial
    // z = 1 gives 95, 96, 97, then 105, 106, 107.
    const MprVolume v = small_volume();
    const auto planes = mpr::fixed_planes();
    struct Case {
        size_t plane;
        uint64_t slice;
        uint64_t width, height;
        std::vector<float> values;
    };
    const Case cases[] = {
        // Axial at z = 1: rows y, columns x.
        {0, 1, 3, 2, {95, 96, 97, 105, 106, 107}},
        // Coronal at y = 1: columns x, rows z from the top = highest z.
        {1, 1, 3, 4, {305, 306, 307, 205, 206, 207, 105, 106, 107, 5, 6, 7}},
        // Sagittal at x = 2: columns y, rows z reversed.
        {2, 2, 2, 4, {297, 307, 197, 207, 97, 107, -3, 7}},
        // A slice beyond the last is clamped.
        {0, 99, 3, 2, {295, 296, 297, 305, 306, 307}},
    };
    for (const Case& c : cases) {
        // slice is the index along the plane's fixed axis. Past the last it is clamped, so 99
        // gives z = 3.
        const PlaneImage image = mpr::extract_plane(v, planes[c.plane], c.slice);
        EXPECT_EQ(image.width, c.width) << c.plane;
        EXPECT_EQ(image.height, c.height) << c.plane;
        EXPECT_EQ(image.values, c.values) << c.plane << " at " << c.slice;
    }
    // Mirroring axial z = 0 reverses each row: −5, −4, −3 becomes −3, −4, −5.
    MprPlane mirrored = planes[0];
    mirrored.flip_h = true;
    EXPECT_EQ(mpr::extract_plane(v, mirrored, 0).values, (std::vector<float>{-3, -4, -5, 7, 6, 5}));
}

TEST(mpr, plane_definitions_put_the_head_up_and_fall_back_when_axes_coincide) {
    MprVolume v = small_volume();
    // Axial slices, normal toward the head.
    auto head_up = mpr::plane_definitions(v);
    EXPECT_EQ(head_up, mpr::fixed_planes());
    // Normal toward the feet: slice 0 is the top slice, so nothing is flipped.
    v.column = {0, -1, 0};
    v.normal = {0, 0, -1};
    auto feet = mpr::plane_definitions(v);
    EXPECT_FALSE(feet[1].flip_v);
    EXPECT_TRUE(feet[0].flip_v);  // rows run anterior, so posterior goes down by flipping
    // Sagittal acquisition: rows along y, columns along −z, normal along x.
    v.row = {0, 1, 0};
    v.column = {0, 0, -1};
    v.normal = {-1, 0, 0};
    auto sag = mpr::plane_definitions(v);
    EXPECT_EQ(sag[0], (MprPlane{"Axial", 1, 2, 0, true, false}));
    EXPECT_EQ(sag[2], (MprPlane{"Sagittal", 2, 0, 1, false, false}));
    // Oblique: row (0.7071, 0.7071, 0) counts as y, like the column direction.
    v.row = {0.7071, 0.7071, 0};
    v.column = {-0.7071, 0.7071, 0};
    v.normal = {0, 0, 1};
    EXPECT_EQ(mpr::plane_definitions(v), mpr::fixed_planes());

    // Letters follow the patient axes: −x is R, −y is A, +z is S. At (0.7071, −0.7071, 0) x and y
    // tie and y gives the letter, as in the oblique case above.
    EXPECT_EQ(mpr::orientation_letter({0.7071, -0.7071, 0}), 'A');
    EXPECT_EQ(mpr::orientation_letter({-1, 0, 0}), 'R');
    EXPECT_EQ(mpr::orientation_letter({0, 0, 1}), 'S');
}

}  // namespace
