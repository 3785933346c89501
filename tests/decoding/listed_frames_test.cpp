// What the catalogue lists of a file, the decoder decodes: every frame of a native
// multi-frame file whatever its photometric interpretation, and files whose meta
// information names no transfer syntax.
#include <gtest/gtest.h>

#include "catalogue/scan.hpp"
#include "decoding/decode.hpp"
#include "decoding/loader.hpp"
#include "support/catalogue_scan.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;

// The frame, or a failure naming the decode error.
decode::DecodedFramePtr decoded(const fs::path& file, uint32_t frame) {
    const loader::OpenResult opened = loader::open_dicom_file(file);
    if (const auto* error = std::get_if<decode::DecodeError>(&opened)) {
        ADD_FAILURE() << file << ": " << decode::format_decode_error(*error);
        return nullptr;
    }
    const decode::DecodeResult result = decode::decode_frame(std::get<dicom::FilePtr>(opened), frame);
    if (const auto* error = std::get_if<std::shared_ptr<const decode::DecodeError>>(&result)) {
        ADD_FAILURE() << file << " frame " << frame << ": " << decode::format_decode_error(**error);
        return nullptr;
    }
    return std::get<decode::DecodedFramePtr>(result);
}

// Ten frames of an ultrasound clip, 4 × 2 pixels in YBR_FULL_422: two bytes a pixel for
// three samples. Frame f is a flat grey of luminance 20 f + 10.
TEST(listed_frames, every_frame_of_a_native_ybr_full_422_clip_is_listed_and_decoded) {
    fixture::TempDir dir;
    constexpr uint32_t kFrames = 10;
    std::vector<uint8_t> pixels;
    for (uint32_t f = 0; f < kFrames; ++f)
        for (int pair = 0; pair < 4; ++pair) {
            const uint8_t y = uint8_t(20 * f + 10);
            pixels.insert(pixels.end(), {y, y, 128, 128});  // Y1 Y2 Cb Cr
        }
    const fs::path file = dir / "clip.dcm";
    fixture::DicomBuilder()
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.3.1")
        .set(0x0008, 0x0060, "US")
        .set(0x0028, 0x0002, "3")
        .set(0x0028, 0x0004, "YBR_FULL_422")
        .set(0x0028, 0x0006, "0")
        .set(0x0028, 0x0008, std::to_string(kFrames))
        .set_u16(0x0028, 0x0010, {2})
        .set_u16(0x0028, 0x0011, {4})
        .set_u16(0x0028, 0x0100, {8})
        .set_u16(0x0028, 0x0101, {8})
        .set_u16(0x0028, 0x0102, {7})
        .set_u16(0x0028, 0x0103, {0})
        .pixels(pixels, false)
        .write(file);

    const HeaderOutcome header = scan::read_instance_header(file);
    ASSERT_EQ(header.kind, HeaderOutcome::Kind::Item) << header.problem;
    EXPECT_EQ(header.item.instance.frames, kFrames);
    for (uint32_t f = 0; f < kFrames; ++f) {
        const decode::DecodedFramePtr frame = decoded(file, f);
        ASSERT_TRUE(frame && frame->rgb()) << f;
        EXPECT_EQ(frame->rgb()->bytes, std::vector<uint8_t>(4 * 2 * 3, uint8_t(20 * f + 10))) << f;
    }
}

// Meta information without a Transfer Syntax UID, or with an empty one: the data set is
// read in the syntax guessed from its bytes, listed and decoded like any other.
TEST(listed_frames, a_file_without_a_transfer_syntax_is_read_in_the_guessed_one) {
    fixture::TempDir dir;
    const struct {
        const char* file;
        std::string_view written_in;
        const char* guessed;
        bool empty_element;
    } cases[] = {
        {"implicit-empty.dcm", "1.2.840.10008.1.2", "1.2.840.10008.1.2", true},
        {"implicit-missing.dcm", "1.2.840.10008.1.2", "1.2.840.10008.1.2", false},
        {"explicit-empty.dcm", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1", true},
        {"big-missing.dcm", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.2", false},
    };
    const std::vector<uint8_t> pixels = {0x34, 0x12, 0x00, 0x01, 0xFF, 0x00, 0x02, 0x00};  // 0x1234, 0x100, 0xFF, 2
    int n = 0;
    for (const auto& c : cases) {
        const fs::path file = dir / "files" / c.file;
        fixture::DicomBuilder()
            .grey_image(2, 2)
            .pixels(pixels, true)
            .set(0x0008, 0x0018, "1.2.826.0.1.3680043.2.1125.34.20." + std::to_string(++n))
            .set(0x0010, 0x0010, "Guess^Gail")
            .set(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1125.34.20")
            .write(file, c.written_in);
        fixture::strip_transfer_syntax(file, c.empty_element);

        const HeaderOutcome header = scan::read_instance_header(file);
        ASSERT_EQ(header.kind, HeaderOutcome::Kind::Item) << c.file << ": " << header.problem;
        EXPECT_EQ(header.item.instance.transfer_syntax, c.guessed) << c.file;
        EXPECT_EQ(header.item.patient_name, "Guess, Gail") << c.file;
        const decode::DecodedFramePtr frame = decoded(file, 0);
        ASSERT_TRUE(frame && frame->grey()) << c.file;
        const auto& samples = frame->grey()->samples;
        EXPECT_EQ(std::vector<float>(samples.begin(), samples.end()), (std::vector<float>{0x1234, 0x100, 0xFF, 2}))
            << c.file;
    }
    const fixture::ScannedCatalogue scanned = fixture::scan_catalogue(dir / "files");
    EXPECT_TRUE(scanned.problems.empty());
    ASSERT_EQ(scanned.model.patients.size(), 1u);
    EXPECT_EQ(scanned.model.instance_count, std::size(cases));
}

}  // namespace
