// The real program on a folder that holds crafted files beside a real CT series: sequences
// nested thousands deep, a deflated file of 300,000 empty items, a plain one of 100,000,
// an RLE frame that claims 10954 × 10954 RGB 32-bit, and the corpus's HTJ2K file with the
// two bytes that made OpenJPEG abort. The scan lists the unreadable ones as problems and
// goes on, the CT is shown, and the program closes normally.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "e2e_support.hpp"
#include "support/dicom_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;
using Bytes = std::vector<uint8_t>;

const std::string kImageArea = "900x640+320+80";

// A sequence of `items` empty items, under a patient that sorts after the CT's.
Bytes wide_data_set(uint32_t items, std::string_view patient) {
    fixture::DataSetBytes ds;
    ds.element(0x0010, 0x0010, "PN", patient);
    ds.header(0x0040, 0xA730, "SQ", fixture::kUndefined);
    for (uint32_t i = 0; i < items; ++i) ds.item(0);
    ds.sequence_end();
    return ds.bytes();
}

Bytes rle_frame(const std::vector<Bytes>& segments) {
    Bytes b;
    const auto put_le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    put_le32(uint32_t(segments.size()));
    uint32_t offset = 64;
    for (size_t i = 0; i < 15; ++i) {
        put_le32(i < segments.size() ? offset : 0);
        if (i < segments.size()) offset += uint32_t(segments[i].size());
    }
    for (const auto& s : segments) b.insert(b.end(), s.begin(), s.end());
    return b;
}

// The corpus's HTJ2K file under a patient named "ZZZZ" (without a name it would sort
// first), with a code-block's MEL segment damaged the way that aborted the process.
Bytes damaged_htj2k(const fs::path& corpus) {
    std::ifstream in(corpus / "codecs/htj2k/HTJ2KLossless_08_RGB.dcm", std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // It has no Patient Name: one goes in before Samples per Pixel, (0028,0002).
    const Bytes samples{0x28, 0x00, 0x02, 0x00, 'U', 'S'};
    const auto at_samples = std::search(bytes.begin(), bytes.end(), samples.begin(), samples.end());
    if (at_samples == bytes.end()) return {};
    bytes.insert(at_samples, {0x10, 0x00, 0x10, 0x00, 'P', 'N', 0x04, 0x00, 'Z', 'Z', 'Z', 'Z'});
    const Bytes soc{0xFF, 0x4F, 0xFF, 0x51};
    const auto codestream = std::search(bytes.begin(), bytes.end(), soc.begin(), soc.end());
    const size_t at = size_t(codestream - bytes.begin()) + 78144;
    if (codestream == bytes.end() || at + 1 >= bytes.size()) return {};
    bytes[at] = 0xFF;
    bytes[at + 1] = 0xD2;
    return bytes;
}

class Crafted : public ViewerFixture {};

TEST_F(Crafted, files_are_listed_as_problems_and_the_ct_is_shown) {
    REQUIRE_TESTDATA(data);
    const fs::path folder = dir / "disc";
    fs::create_directories(folder / "ct");
    int copied = 0;
    for (const auto& entry : fs::directory_iterator(data / "series" / "ct_philips_s2010"))
        if (entry.path().filename().string().starts_with("I")) {
            fs::copy_file(entry.path(), folder / "ct" / entry.path().filename());
            ++copied;
        }
    ASSERT_EQ(copied, 28);

    const fs::path crafted = folder / "crafted";
    fs::create_directories(crafted);
    using namespace fixture;
    write_bytes(crafted / "nested.dcm",
                part10(kExplicitLittleUid, nested_sequences(kExplicitLittle, 6000, false).bytes()));
    write_bytes(crafted / "wide_deflated.dcm", part10(kDeflatedUid, wide_data_set(300000, "ZZZ^Deflated")));
    write_bytes(crafted / "wide.dcm", part10(kExplicitLittleUid, wide_data_set(100000, "ZZZ^Wide")));
    constexpr std::string_view kRle = "1.2.840.10008.1.2.5";
    DicomBuilder huge;
    huge.grey_image(10954, 10954).set(0x0010, 0x0010, "ZZZ^Huge").set_u16(0x0028, 0x0002, {3});
    huge.set(0x0028, 0x0004, "RGB").set_u16(0x0028, 0x0100, {32}).set_u16(0x0028, 0x0101, {32});
    huge.set_u16(0x0028, 0x0102, {31}).set_u16(0x0028, 0x0006, {0});
    huge.encapsulated_pixels(kRle, {}, {rle_frame(std::vector<Bytes>(12, Bytes{0x81, 0}))});
    huge.write(crafted / "huge_rle.dcm", kRle);
    const Bytes htj2k = damaged_htj2k(data);
    ASSERT_FALSE(htj2k.empty()) << "the corpus's HTJ2K file has changed";
    write_bytes(crafted / "damaged_htj2k.dcm", htj2k);

    std::string window;
    open_scanned_viewer(folder, window);
    const fs::path log = dir / "viewer.log";
    const std::string output = read_file(log);
    EXPECT_NE(output.find("[timing] scan: 33 files, 31 DICOM, 2 problems in "), std::string::npos) << output;

    // The CT's study comes first and is shown without a click.
    fs::path previous;
    double spread = 0;
    for (int i = 0; i < 40 && spread <= 0.05; ++i) {
        previous = shot(window, "ct" + std::to_string(i) + ".png");
        spread = grey_spread(previous, kImageArea);
        if (spread <= 0.05) std::this_thread::sleep_for(250ms);
    }
    EXPECT_GT(spread, 0.05) << "no image on screen";

    end_viewer_cleanly(log);
}

}  // namespace
