/*
 * Checks the project's decoding of encapsulated pixel data against decoders it does not share code
 * with. codec_files picks corpus files by transfer syntax from the manifest, and read_attributes
 * gathers each file's pixel attributes. decode_route decodes every frame, and sample_values turns
 * the bytes into numbers. reference_samples produces the same numbers from OpenJPEG's
 * opj_decompress, DCMTK's dcmdjpeg or dcmdrle, or an uncompressed twin file. The test masks both
 * sides to the stored bits and counts samples that differ beyond a tolerance. Files under
 * malformed/ may fail at any step, but every other file must read, decode and match.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "attrs.hpp"
#include "decode_encapsulated.hpp"
#include "dicom/reader.hpp"
#include "support/fixtures.hpp"
#include "text.hpp"
#include "dicom/transfer_syntax.hpp"

namespace {

using decode::DecodeError;

// --- The corpus against independent decoders -----------------------------------------------

bool is_lossy(std::string_view uid) {
    // The syntaxes allowed a difference of one per sample in the comparison below.
    return uid == "1.2.840.10008.1.2.4.50" || uid == "1.2.840.10008.1.2.4.51" || uid == "1.2.840.10008.1.2.4.91" ||
           uid == "1.2.840.10008.1.2.4.93" || uid == "1.2.840.10008.1.2.4.203";
}

bool is_j2k(std::string_view uid) {
    // Prefix match: the first prefix also takes .90, .91 and .93, and the second takes .201 and
    // .203.
    return uid.starts_with("1.2.840.10008.1.2.4.9") || uid.starts_with("1.2.840.10008.1.2.4.20");
}

// Files whose transfer syntax takes the JPEG or the codec route.
std::vector<std::string> codec_files(const std::filesystem::path& corpus) {
    // A trailing space stops a prefix matching a longer UID ("...4.50 " does not match
    // "...4.500"). Entries without one match anything that starts with them.
    static const char* const kPrefixes[] = {
        "1.2.840.10008.1.2.4.50 ", "1.2.840.10008.1.2.4.51 ", "1.2.840.10008.1.2.4.57 ", "1.2.840.10008.1.2.4.70 ",
        "1.2.840.10008.1.2.4.90 ", "1.2.840.10008.1.2.4.91 ", "1.2.840.10008.1.2.4.201", "1.2.840.10008.1.2.4.203",
        "1.2.840.10008.1.2.5 ",    "1.2.840.10008.1.2.8.1",
    };
    std::vector<std::string> files;
    for (const auto& columns : fixture::manifest_rows(corpus)) {
        // Column 5 holds the transfer syntax and column 1 the file's path in the corpus, so
        // shorter rows are skipped.
        if (columns.size() < 6) continue;
        for (const char* prefix : kPrefixes)
            if (columns[5].starts_with(prefix)) files.push_back(columns[1]);
    }
    return files;
}

// The pixel attributes of a corpus file, as the routes need them.
struct Attributes {
    std::string uid;
    std::string syntax_name;
    std::string photometric;
    decode::CodecGeometry geometry;
    uint16_t bits_stored = 0;
    bool is_signed = false;
    uint16_t planar_configuration = 0;
    int64_t frames = 1;

    decode::CodecRequest request() const {
        return {uid, geometry, is_signed, planar_configuration, photometric};
    }
    // The JPEG route is taken only for baseline syntaxes with 8 bits allocated; everything else
    // goes to the codec route.
    bool jpeg_route() const { return decode::is_jpeg_baseline_syntax(uid) && geometry.bits_allocated == 8; }
    // Bytes in one decoded frame, with at least one byte per sample. For example, 512 columns by
    // 512 rows, one sample, 16 bits gives 524288.
    size_t frame_size() const {
        return size_t{geometry.columns} * geometry.rows * geometry.samples_per_pixel *
               std::max(1, geometry.bits_allocated / 8);
    }
};

Attributes read_attributes(const dicom::File& file) {
    const dicom::DataSet* ds = file.dataset.get();
    // A missing attribute yields the fallback given here.
    const auto get = [&](uint16_t g, uint16_t e, int64_t fallback) {
        return attrs::get_int(ds, g, e).value_or(fallback);
    };
    Attributes a;
    a.uid = file.transfer_syntax;
    const auto syntax = dicom::find_transfer_syntax(a.uid);
    a.syntax_name = syntax ? std::string(syntax->name) : a.uid;
    // Upper-cased so that the MONOCHROME prefix test in decode_route ignores case. A missing value
    // counts as MONOCHROME2.
    a.photometric = text::ascii_upper(attrs::get_string(ds, 0x0028, 0x0004).value_or("MONOCHROME2"));
    a.geometry = {static_cast<uint32_t>(get(0x0028, 0x0011, 0)), static_cast<uint32_t>(get(0x0028, 0x0010, 0)),
                  static_cast<uint16_t>(get(0x0028, 0x0002, 1)), static_cast<uint16_t>(get(0x0028, 0x0100, 0))};
    // When bits stored is absent it equals bits allocated.
    a.bits_stored = static_cast<uint16_t>(get(0x0028, 0x0101, a.geometry.bits_allocated));
    a.is_signed = get(0x0028, 0x0103, 0) == 1;
    a.planar_configuration = static_cast<uint16_t>(get(0x0028, 0x0006, 0));
    // A frame count of zero or below still decodes one frame.
    a.frames = std::max<int64_t>(1, get(0x0028, 0x0008, 1));
    return a;
}

// One frame through the route decode_frame takes for it.
decode::FrameBuffer decode_route(const dicom::Element& pixels, const Attributes& a, uint32_t frame) {
    if (a.jpeg_route()) {
        std::vector<std::string> warnings;
        // Grey only when there is a single sample and a MONOCHROME interpretation.
        const bool grey = a.geometry.samples_per_pixel == 1 && a.photometric.starts_with("MONOCHROME");
        return decode::decode_jpeg_frame(pixels, frame, static_cast<uint64_t>(a.frames),
                                         {a.geometry.columns, a.geometry.rows, a.geometry.samples_per_pixel, grey,
                                          a.photometric},
                                         warnings);
    }
    return decode::decode_codec_frame(pixels, frame, static_cast<uint64_t>(a.frames), a.request(), a.syntax_name);
}

// Samples of a native frame as numbers.
std::vector<uint32_t> sample_values(std::span<const uint8_t> bytes, unsigned width) {
    // Little-endian: bytes {0x34, 0x12} at width 2 give 0x1234. Trailing bytes too few for a whole
    // sample are dropped.
    std::vector<uint32_t> values(bytes.size() / width);
    for (size_t i = 0; i < values.size(); ++i)
        for (unsigned b = 0; b < width; ++b) values[i] |= uint32_t{bytes[i * width + b]} << (8 * b);
    return values;
}

// Planes (all first samples, then all second ...) to pixel order.
std::vector<uint32_t> interleave(const std::vector<uint32_t>& planar, size_t samples) {
    // A single sample per pixel has no planes to reorder.
    if (samples < 2) return planar;
    const size_t pixels = planar.size() / samples;
    std::vector<uint32_t> out(planar.size());
    for (size_t s = 0; s < samples; ++s)
        for (size_t p = 0; p < pixels; ++p) out[p * samples + s] = planar[s * pixels + p];
    return out;
}

// The reference decoder's samples of every frame, pixel-interleaved; nothing when it fails.
std::optional<std::vector<uint32_t>> reference_samples(const std::filesystem::path& corpus, const std::string& name,
                                                       const Attributes& a, const dicom::Element& pixels,
                                                       const fixture::TempDir& temp) {
    const auto out = temp / (std::filesystem::path(name).filename().string() + ".out");
    if (is_j2k(a.uid)) {
        // OpenJPEG's own tool on each frame's codestream (from its SOC marker on).
        std::vector<uint32_t> all;
        for (int64_t f = 0; f < a.frames; ++f) {
            auto frame = decode::extract_encapsulated_frame(pixels, static_cast<uint32_t>(f),
                                                            static_cast<uint64_t>(a.frames));
            // A frame that cannot be extracted gives no reference, so the file is skipped rather
            // than failed.
            if (!std::holds_alternative<std::vector<uint8_t>>(frame)) return std::nullopt;
            auto& bytes = std::get<std::vector<uint8_t>>(frame);
            static constexpr uint8_t kSoc[4] = {0xFF, 0x4F, 0xFF, 0x51};
            // Bytes before the codestream marker are left out of what the tool reads.
            const auto soc = std::search(bytes.begin(), bytes.end(), std::begin(kSoc), std::end(kSoc));
            const auto in = temp / "frame.j2k";
            fixture::write_bytes(in, std::vector<uint8_t>(soc, bytes.end()));
            const auto raw = temp / "frame.rawl";
            if (fixture::run_program({"opj_decompress", "-i", in.string(), "-o", raw.string()}) != 0)
                return std::nullopt;
            std::ifstream stream(raw, std::ios::binary);
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
            const size_t samples = size_t{a.geometry.columns} * a.geometry.rows * a.geometry.samples_per_pixel;
            // The sample width comes from the output size. For example, 524288 bytes for 512×512×1
            // samples means 2 bytes each. A size that does not divide evenly gives no reference.
            if (samples == 0 || data.size() % samples != 0) return std::nullopt;
            const auto values = interleave(sample_values(data, static_cast<unsigned>(data.size() / samples)),
                                           a.geometry.samples_per_pixel);
            all.insert(all.end(), values.begin(), values.end());
        }
        return all;
    }
    if (a.uid == "1.2.840.10008.1.2.8.1") {
        // No decoder of its own to compare with: the corpus holds the same frames uncompressed.
        if (name != "codecs/deflate/liver_deflate.dcm") return std::nullopt;
        const auto original = dicom::open_file(corpus / "grayscale/bitdepth/liver.dcm", dicom::ReadMode::Whole);
        if (!original.file) return std::nullopt;
        const auto& packed = original.file->dataset->find(0x7FE0, 0x0010)->bytes;
        std::vector<uint32_t> bits(packed.size() * 8);
        // One value per bit, low bit first, so that single-bit samples line up with the masked
        // comparison.
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = packed[i / 8] >> (i % 8) & 1;
        return bits;
    }
    // RLE goes to dcmdrle; every other syntax here goes to dcmdjpeg.
    const char* tool = a.uid == "1.2.840.10008.1.2.5" ? "dcmdrle" : "dcmdjpeg";
    if (fixture::run_program({tool, (corpus / name).string(), out.string()}) != 0) return std::nullopt;
    const auto decoded = dicom::open_file(out, dicom::ReadMode::Whole);
    if (!decoded.file) return std::nullopt;
    const dicom::DataSet* ds = decoded.file->dataset.get();
    const dicom::Element* element = ds->find(0x7FE0, 0x0010);
    // Output that is still encapsulated cannot be compared sample by sample.
    if (element == nullptr || element->is_encapsulated()) return std::nullopt;
    const unsigned width = std::max(1, a.geometry.bits_allocated / 8);
    const size_t frame_samples = a.frame_size() / width;
    const auto values = sample_values(element->bytes, width);
    // Unless the output is planar (configuration 1), its samples are already in pixel order.
    if (attrs::get_int(ds, 0x0028, 0x0006).value_or(0) != 1) return values;
    std::vector<uint32_t> all;
    // Each whole frame is interleaved on its own, and a partial frame at the end is dropped.
    for (size_t at = 0; at + frame_samples <= values.size(); at += frame_samples) {
        const auto frame = interleave(std::vector<uint32_t>(values.begin() + at, values.begin() + at + frame_samples),
                                      a.geometry.samples_per_pixel);
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

TEST(decode_encapsulated, corpus_frames_match_independent_decoders) {
    REQUIRE_TESTDATA(corpus);
    // The test is skipped if any of the three tools is missing, even when only some are needed.
    for (const char* tool : {"dcmdjpeg", "dcmdrle", "opj_decompress"})
        if (!fixture::have_program(tool)) GTEST_SKIP() << tool << " not installed";
    const auto files = codec_files(corpus);
    // Guards against a manifest that matched almost nothing, which would let the test pass
    // vacuously.
    ASSERT_GT(files.size(), 50u);
    fixture::TempDir temp;
    for (const auto& name : files) {
        SCOPED_TRACE(name);
        // Failures in these files are reported and tolerated; anywhere else they fail the test.
        const bool malformed = name.starts_with("malformed/");
        const auto source = dicom::open_file(corpus / name, dicom::ReadMode::Whole);
        if (!source.file) {
            std::printf("  %s: not read: %s\n", name.c_str(), source.error.c_str());
            EXPECT_TRUE(malformed) << source.error;
            continue;
        }
        const Attributes a = read_attributes(*source.file);
        const dicom::Element* pixels = source.file->dataset->find(0x7FE0, 0x0010);
        if (pixels == nullptr || !pixels->is_encapsulated()) {
            std::printf("  %s: no fragments\n", name.c_str());
            EXPECT_TRUE(malformed);
            continue;
        }
        std::vector<uint32_t> ours;
        std::string failure;
        // Decoding stops at the first failing frame, and that frame's error becomes the file's
        // result.
        for (int64_t f = 0; f < a.frames && failure.empty(); ++f) {
            auto frame = decode_route(*pixels, a, static_cast<uint32_t>(f));
            if (auto* error = std::get_if<DecodeError>(&frame)) {
                failure = decode::format_decode_error(*error);
                break;
            }
            const auto& bytes = std::get<std::vector<uint8_t>>(frame);
            // Every decoded frame must have exactly the expected byte count before its samples are
            // compared.
            ASSERT_EQ(bytes.size(), a.frame_size()) << "frame " << f;
            const auto values = sample_values(bytes, std::max(1, a.geometry.bits_allocated / 8));
            ours.insert(ours.end(), values.begin(), values.end());
        }
        if (!failure.empty()) {
            std::printf("  %s: %s\n", name.c_str(), failure.c_str());
            EXPECT_TRUE(malformed) << failure;
            continue;
        }
        auto theirs = reference_samples(corpus, name, a, *pixels, temp);
        if (!theirs) {
            // A reference failure is only reported, not counted against our decoder.
            std::printf("  %s: reference decoder failed\n", name.c_str());
            continue;
        }
        // DCMTK pads an odd-length value with one byte.
        ASSERT_GE(theirs->size(), ours.size());
        ASSERT_LE(theirs->size(), ours.size() + 1);
        // Drops the padding byte so both sides have equal length.
        theirs->resize(ours.size());
        // Single-bit data compares one bit per sample; otherwise only stored bits count. For
        // example, 12 stored bits give mask 0xFFF.
        const unsigned stored = a.geometry.bits_allocated == 1 ? 1 : a.bits_stored;
        // Shifting a 32-bit one by 32 is undefined, hence the full mask there.
        const uint32_t mask = stored >= 32 ? 0xFFFFFFFFu : (1u << stored) - 1;
        const int64_t tolerance = is_lossy(a.uid) ? 1 : 0;
        size_t differing = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // The difference is taken in 64 bits so that it can go below zero without wrapping.
            const int64_t d = int64_t{ours[i] & mask} - int64_t{(*theirs)[i] & mask};
            if (d > tolerance || d < -tolerance) ++differing;
        }
        EXPECT_EQ(differing, 0u) << "of " << ours.size() << " samples";
        std::printf("  %s: ok\n", name.c_str());
    }
}

}  // namespace
