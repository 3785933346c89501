/*
 * Checks the JPEG-LS path of the decoder at two levels. The first is decode::decode_jpeg_ls_frame,
 * which takes one codestream plus the frame's columns, rows, Bits Allocated, Bits Stored, samples
 * per pixel, layout, signedness and a lossless flag, and returns bytes, warnings or an error. The
 * second is decode::decode_frame, which reaches the same decoder from an encapsulated DICOM
 * object. Streams come from the jls helpers built on CharLS, so those cases skip without it;
 * corpus cases need the test data, and the DCMTK comparison also needs dcmdjpls. Attribute checks,
 * cut streams and error kinds are pinned down by exact message text.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "decoding/decode.hpp"
#include "decoding/decode_jpegls.hpp"
#include "dicom/attrs.hpp"
#include "dicom/reader.hpp"
#include "support/fixtures.hpp"
#include "support/jpegls_support.hpp"
#include "support/memory_dicom.hpp"

namespace {

using decode::JpegLsLayout;

// Matching ignores letter case and outer spaces, so " monochrome2 " and "Rgb" map, but not inner
// spacing: "PALETTE  COLOR" with two spaces gives None. Names the decoder cannot take, such as
// YBR_FULL_422, YBR_RCT or an empty string, also give None.
TEST(decode_jpegls, photometric_names_map_to_layouts) {
    struct Case {
        const char* photometric;
        JpegLsLayout layout;
    } cases[] = {
        {"MONOCHROME1", JpegLsLayout::Monochrome1}, {" monochrome2 ", JpegLsLayout::Monochrome2},
        {"PALETTE COLOR", JpegLsLayout::PaletteColor}, {"Rgb", JpegLsLayout::Rgb},
        {"YBR_FULL", JpegLsLayout::YbrFull},          {"YBR_FULL_422", JpegLsLayout::None},
        {"YBR_RCT", JpegLsLayout::None},              {"", JpegLsLayout::None},
        {"PALETTE  COLOR", JpegLsLayout::None},
    };
    // The photometric name streamed after the check labels the failing row in the test output.
    for (const auto& c : cases) EXPECT_EQ(decode::jpeg_ls_photometric(c.photometric), c.layout) << c.photometric;
}

// Each row passes every check before its named one and fails that one, so together the rows fix
// the order. Size must be non-zero, then within 65535 (70000 fails, 65535 passes). Bits Allocated
// must be 8 or 16, then Bits Stored must not overflow (300) and must lie from 2 up to Bits
// Allocated. Samples must not overflow (300) and must be 1 or 3. The layout must fit the sample
// count, and YBR_FULL and PALETTE COLOR must not be signed.
TEST(decode_jpegls, frame_attributes_are_checked_in_order) {
    // An empty codestream: a frame whose attributes all pass then fails on its first marker, so
    // "missing SOI" is the sign that the attributes were accepted.
    const std::vector<uint8_t> none;
    struct Case {
        uint32_t columns, rows;
        uint16_t bits_allocated, bits_stored, samples;
        JpegLsLayout layout;
        bool is_signed;
        // The exact error text decode_jpeg_ls_frame must return for the row.
        const char* failure;
    } cases[] = {
        {0, 70000, 12, 300, 300, JpegLsLayout::None, true, "dimensions must be non-zero"},
        {70000, 1, 12, 300, 300, JpegLsLayout::None, true, "dimensions exceed JPEG-LS limit"},
        {1, 1, 12, 300, 300, JpegLsLayout::None, true, "BitsAllocated must be 8 or 16"},
        {1, 1, 8, 300, 300, JpegLsLayout::None, true, "BitsStored overflow"},
        {1, 1, 8, 1, 300, JpegLsLayout::None, true, "invalid BitsStored"},
        {1, 1, 8, 12, 300, JpegLsLayout::None, true, "invalid BitsStored"},
        {1, 1, 16, 17, 300, JpegLsLayout::None, true, "invalid BitsStored"},
        {1, 1, 8, 8, 300, JpegLsLayout::None, true, "SamplesPerPixel overflow"},
        {1, 1, 8, 8, 4, JpegLsLayout::None, true, "unsupported pixel layout"},
        {1, 1, 8, 8, 0, JpegLsLayout::None, true, "unsupported pixel layout"},
        {1, 1, 8, 8, 2, JpegLsLayout::Monochrome2, true, "unsupported PhotometricInterpretation"},
        {1, 1, 8, 8, 1, JpegLsLayout::Rgb, true, "unsupported PhotometricInterpretation"},
        {1, 1, 8, 8, 1, JpegLsLayout::YbrFull, false, "unsupported PhotometricInterpretation"},
        {1, 1, 8, 8, 3, JpegLsLayout::Monochrome1, false, "unsupported PhotometricInterpretation"},
        {1, 1, 8, 8, 3, JpegLsLayout::PaletteColor, false, "unsupported PhotometricInterpretation"},
        {1, 1, 8, 8, 1, JpegLsLayout::PaletteColor, true, "signed YBR_FULL and PALETTE COLOR samples are unsupported"},
        {1, 1, 8, 8, 3, JpegLsLayout::YbrFull, true, "signed YBR_FULL and PALETTE COLOR samples are unsupported"},
        // Accepted: the codestream is read next.
        {1, 1, 8, 8, 3, JpegLsLayout::Rgb, true, "missing SOI"},
        {1, 1, 16, 16, 1, JpegLsLayout::Monochrome1, true, "missing SOI"},
        {65535, 1, 8, 2, 1, JpegLsLayout::PaletteColor, false, "missing SOI"},
    };
    for (const auto& c : cases) {
        const auto out = decode::decode_jpeg_ls_frame(none, c.columns, c.rows, c.bits_allocated, c.bits_stored,
                                                      c.samples, c.layout, c.is_signed, false);
        // On failure the size, bit depths and sample count are streamed so the row can be found;
        // layout and signedness are not printed.
        EXPECT_EQ(out.error, c.failure) << c.columns << "x" << c.rows << " " << c.bits_allocated << "/"
                                        << c.bits_stored << " spp " << c.samples;
    }
}

// jpeg_ls_error prefixes "JPEG-LS: " and files the failure as invalid image data.
// jpeg_ls_crash_error turns an exception caught from the decoder into invalid data too, except
// std::bad_alloc, which becomes an out-of-memory error naming the decoder.
TEST(decode_jpegls, failures_become_invalid_image_data) {
    EXPECT_EQ(decode::jpeg_ls_error("missing SOI"), decode::DecodeError::invalid("JPEG-LS: missing SOI"));
    EXPECT_EQ(decode::jpeg_ls_crash_error(std::make_exception_ptr(std::runtime_error("bug"))),
              decode::DecodeError::invalid("JPEG-LS decoder failure (corrupt data)"));
    // Running out of memory is no fault of the stream.
    EXPECT_EQ(decode::jpeg_ls_crash_error(std::make_exception_ptr(std::bad_alloc())),
              decode::DecodeError::out_of_memory("JPEG-LS decoder"));
}

// A 12-bit grey frame of 13 × 7 in 16-bit allocation must come back as the encoder's samples
// packed for that allocation. A YBR_FULL frame must come back already converted to RGB.
TEST(decode_jpegls, decodes_frames_into_dicom_sample_layout) {
    if (!jls::have_charls()) GTEST_SKIP() << "CharLS not available";
    const jls::Image grey = jls::make_image(13, 7, 1, 12, jls::Content::Mixed, 3);
    const auto out = decode::decode_jpeg_ls_frame(jls::charls_encode(grey, {}), 13, 7, 16, 12, 1,
                                                  JpegLsLayout::Monochrome2, false, true);
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(out.bytes, jls::pack_samples(grey));

    // YBR_FULL comes back as RGB; a grey YBR triple stays grey.
    jls::Image ybr = jls::make_image(2, 1, 3, 8, jls::Content::Smooth, 1);
    // Two pixels given as Y, Cb, Cr triples, both with chroma at the midpoint 128. The colour
    // terms of the conversion vanish, so each pixel becomes its Y repeated: 128,128,128 and
    // 90,90,90.
    ybr.samples = {128, 128, 128, 90, 128, 128};
    // .interleave = 2 asks the encoder for sample-interleaved triples; the last argument, the
    // lossless flag, is false here, unlike the grey case above.
    const auto rgb = decode::decode_jpeg_ls_frame(jls::charls_encode(ybr, {.interleave = 2}), 2, 1, 8, 8, 3,
                                                  JpegLsLayout::YbrFull, false, false);
    ASSERT_TRUE(rgb.ok()) << rgb.error;
    EXPECT_EQ(rgb.bytes, (std::vector<uint8_t>{128, 128, 128, 90, 90, 90}));
}

// A frame whose scan is complete but whose EOI is cut to its 0xFF (and padded to even
// length) decodes to its samples, the decoder's warning on the frame.
TEST(decode_jpegls, a_frame_whose_end_of_image_is_cut_decodes_with_a_warning) {
    if (!jls::have_charls()) GTEST_SKIP() << "CharLS not available";
    const jls::Image grey = jls::make_image(13, 7, 1, 12, jls::Content::Mixed, 3);
    std::vector<uint8_t> stream = jls::charls_encode(grey, {});
    // Dropping the last byte leaves the EOI marker as its lone 0xFF. An odd remainder then gets a
    // zero pad, so the item keeps the even length encapsulated items have.
    stream.pop_back();
    if (stream.size() % 2) stream.push_back(0);
    fixture::MemoryDataSet ds;
    // One fragment under a grey image of 7 rows and 13 columns, with Bits Stored 12 and High Bit
    // 11 to match the encoded 12-bit frame.
    ds.grey_image(7, 13).us(0x0028, 0x0101, {12}).us(0x0028, 0x0102, {11}).fragments(0x7FE0, 0x0010, {}, {stream});
    const auto result = decode::decode_frame(ds.file("1.2.840.10008.1.2.4.80"), 0);
    const auto* frame = std::get_if<decode::DecodedFramePtr>(&result);
    ASSERT_TRUE(frame);
    // Through decode_frame the warning carries the "JPEG-LS: " prefix; decode_jpeg_ls_frame itself
    // reports the bare text, as the sweep below checks.
    EXPECT_EQ((*frame)->warnings, std::vector<std::string>{"JPEG-LS: missing EOI"});
    ASSERT_EQ((*frame)->grey()->samples.size(), grey.samples.size());
    for (size_t i = 0; i < grey.samples.size(); ++i) EXPECT_EQ((*frame)->grey()->samples[i], grey.samples[i]) << i;
}

// Streams cut by 1 to 6 bytes, as items hold them: an odd length padded with a zero, or
// not. The padding is no scan data: a frame decodes only where its scans are complete
// without it, and then to the original's samples with the warning; every other cut is a
// cut scan. The EOI cut to its 0xFF leaves every scan whole.
TEST(decode_jpegls, a_cut_stream_decodes_to_its_samples_or_is_refused) {
    if (!jls::have_charls()) GTEST_SKIP() << "CharLS not available";
    struct Layout {
        int components, interleave;
        JpegLsLayout layout;
    };
    const Layout layouts[] = {{1, 0, JpegLsLayout::Monochrome2},
                              {3, 0, JpegLsLayout::Rgb},
                              {3, 1, JpegLsLayout::Rgb},
                              {3, 2, JpegLsLayout::Rgb}};
    // Both counters must end above zero, so the sweep has to meet cuts that still decode and cuts
    // that are refused.
    int decoded = 0, refused = 0;
    uint32_t seed = 0;
    for (int bits : {8, 12, 16})
        for (const Layout& l : layouts)
            for (int near : {0, 1})
                for (int n = 0; n < 5; ++n) {
                    ++seed;
                    // seed counts up from 1 over the 3 × 4 × 2 × 5 = 120 combinations, giving
                    // widths 5 to 13 and heights 3 to 7 (seed 1 gives 6 × 4), so frame sizes vary
                    // across the sweep.
                    const jls::Image image = jls::make_image(5 + seed % 9, 3 + seed % 5, l.components, bits,
                                                             jls::Content::Mixed, seed);
                    const auto whole = jls::charls_encode(image, {.near = near, .interleave = l.interleave});
                    const auto decode = [&](std::span<const uint8_t> stream) {
                        // Up to 8 bits fits 8-bit allocation, more needs 16; the last argument
                        // treats NEAR 0 streams as lossless.
                        return decode::decode_jpeg_ls_frame(stream, image.width, image.height, bits > 8 ? 16 : 8,
                                                            static_cast<uint16_t>(bits),
                                                            static_cast<uint16_t>(l.components), l.layout, false,
                                                            near == 0);
                    };
                    // The uncut stream sets the samples that every decodable cut must reproduce
                    // byte for byte.
                    const auto original = decode(whole);
                    ASSERT_TRUE(original.ok()) << original.error;
                    for (size_t cut = 1; cut <= 6; ++cut)
                        for (const bool pad : {false, true}) {
                            std::vector<uint8_t> stream(whole.begin(), whole.end() - static_cast<ptrdiff_t>(cut));
                            // An even cut has nothing to pad, so only odd lengths get the padded
                            // variant.
                            if (pad && stream.size() % 2 == 0) continue;  // no padding to add
                            if (pad) stream.push_back(0);
                            SCOPED_TRACE(fmt::format("{} bits, {} components, ILV {}, NEAR {}, seed {}, cut {}{}", bits,
                                                     l.components, l.interleave, near, seed, cut,
                                                     pad ? ", padded" : ""));
                            const auto out = decode(stream);
                            if (out.ok()) {
                                EXPECT_EQ(out.bytes, original.bytes);
                                EXPECT_EQ(out.warnings, std::vector<std::string>{"missing EOI"});
                                ++decoded;
                            } else {
                                EXPECT_EQ(out.error, "truncated scan");
                                // A cut of 1 removes only the EOI's second byte and leaves every
                                // scan whole, so it must never be refused.
                                EXPECT_NE(cut, 1u);
                                ++refused;
                            }
                        }
                }
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}

// The corpus's lossless MR with its item cut by 3 bytes (EOI and one scan byte) and padded:
// its last pixel was read out of the padding.
TEST(decode_jpegls, a_corpus_stream_cut_and_padded_is_refused) {
    REQUIRE_TESTDATA(corpus);
    const auto source = dicom::open_file(corpus / "codecs/jpegls/MR_small_jpeg_ls_lossless.dcm", dicom::ReadMode::Whole);
    ASSERT_TRUE(source.file) << source.error;
    const dicom::Element* pixels = source.file->dataset->find(0x7FE0, 0x0010);
    ASSERT_TRUE(pixels && pixels->is_encapsulated() && pixels->fragments.size() == 1);
    // Copies the one fragment, which holds the whole codestream of the single frame.
    std::vector<uint8_t> stream = pixels->fragments[0];
    // Removing 3 bytes drops both EOI bytes and the last scan byte. The length must then be odd,
    // and the zero added makes it even again. The decoder has to report a truncated scan rather
    // than take the pad as scan data.
    stream.resize(stream.size() - 3);
    ASSERT_EQ(stream.size() % 2, 1u);
    stream.push_back(0);
    // 64 × 64, 16 bits allocated and stored, one signed sample, lossless.
    const auto out = decode::decode_jpeg_ls_frame(stream, 64, 64, 16, 16, 1, JpegLsLayout::Monochrome2, true, true);
    EXPECT_EQ(out.error, "truncated scan");
}

// Precision 16 in a frame of 12 stored bits holds the stored word: the bits above High Bit
// are dropped and signed samples extended from bit 11, as for native data.
TEST(decode_jpegls, precision_above_bits_stored_reads_as_native_data) {
    if (!jls::have_charls()) GTEST_SKIP() << "CharLS not available";
    jls::Image image = jls::make_image(4, 1, 1, 16, jls::Content::Smooth, 1);
    // 0xF123 and 0x1005 have bits set above bit 11; 0x0FFF and 0x0800 have bit 11 set, the sign
    // bit of a 12-bit sample.
    image.samples = {0xF123, 0x0FFF, 0x0800, 0x1005};
    const auto stream = jls::charls_encode(image, {});
    // The decoder hands the words on unchanged.
    const auto raw = decode::decode_jpeg_ls_frame(stream, 4, 1, 16, 12, 1, JpegLsLayout::Monochrome2, true, true);
    ASSERT_TRUE(raw.ok()) << raw.error;
    EXPECT_EQ(raw.bytes, jls::pack_samples(image));
    // More bits than Bits Allocated do not fit.
    EXPECT_EQ(decode::decode_jpeg_ls_frame(stream, 4, 1, 8, 8, 1, JpegLsLayout::Monochrome2, false, true).error,
              "codestream layout does not match destination");

    struct Case {
        bool is_signed;
        std::vector<float> expected;
    } cases[] = {
        {false, {0x123, 0xFFF, 0x800, 0x005}},
        {true, {0x123, -1, -2048, 5}},
    };
    for (const auto& c : cases) {
        fixture::MemoryDataSet ds;
        // One row of four columns, with Bits Stored 12, High Bit 11 and the case's Pixel
        // Representation.
        ds.grey_image(1, 4).us(0x0028, 0x0101, {12}).us(0x0028, 0x0102, {11}).us(0x0028, 0x0103, {c.is_signed});
        ds.fragments(0x7FE0, 0x0010, {}, {stream});
        const auto result = decode::decode_frame(ds.file("1.2.840.10008.1.2.4.80"), 0);
        const auto* frame = std::get_if<decode::DecodedFramePtr>(&result);
        ASSERT_TRUE(frame) << decode::format_decode_error(**std::get_if<std::shared_ptr<const decode::DecodeError>>(&result));
        EXPECT_EQ((*frame)->grey()->samples, c.expected) << "signed " << c.is_signed;
    }
}

// --- The corpus against DCMTK's decoder ---------------------------------------------------

std::vector<std::string> jpeg_ls_files(const std::filesystem::path& corpus) {
    std::vector<std::string> files;
    for (const auto& columns : fixture::manifest_rows(corpus))
        if (columns.size() > 5 && (columns[5].starts_with("1.2.840.10008.1.2.4.80 ") ||
                                   columns[5].starts_with("1.2.840.10008.1.2.4.81 ")))
            files.push_back(columns[1]);
    return files;
}

TEST(decode_jpegls, corpus_frames_match_dcmtk) {
    REQUIRE_TESTDATA(corpus);
    if (!fixture::have_program("dcmdjpls")) GTEST_SKIP() << "dcmdjpls not installed";
    const auto files = jpeg_ls_files(corpus);
    ASSERT_FALSE(files.empty());
    fixture::TempDir temp;
    int compared = 0;
    for (const auto& name : files) {
        SCOPED_TRACE(name);
        const auto source = dicom::open_file(corpus / name, dicom::ReadMode::Whole);
        ASSERT_TRUE(source.file) << source.error;
        const dicom::DataSet* ds = source.file->dataset.get();
        // Reads an integer attribute of the top-level data set, or the fallback when get_int
        // yields no value.
        const auto get = [&](uint16_t g, uint16_t e, int64_t fallback) { return attrs::get_int(ds, g, e).value_or(fallback); };
        const auto rows = static_cast<uint32_t>(get(0x0028, 0x0010, 0));
        const auto columns = static_cast<uint32_t>(get(0x0028, 0x0011, 0));
        const auto samples = static_cast<uint16_t>(get(0x0028, 0x0002, 1));
        const auto bits_allocated = static_cast<uint16_t>(get(0x0028, 0x0100, 0));
        // Bits Stored defaults to Bits Allocated; Number of Frames is raised to at least 1 on the
        // next lines.
        const auto bits_stored = static_cast<uint16_t>(get(0x0028, 0x0101, bits_allocated));
        const bool is_signed = get(0x0028, 0x0103, 0) == 1;
        const int64_t frames = std::max<int64_t>(1, get(0x0028, 0x0008, 1));
        const auto layout = decode::jpeg_ls_photometric(attrs::get_string(ds, 0x0028, 0x0004).value_or(""));
        // Only the first JPEG-LS syntax counts as lossless; files in the other are decoded with
        // the lossless flag off.
        const bool lossless = source.file->transfer_syntax == "1.2.840.10008.1.2.4.80";
        const dicom::Element* pixels = ds->find(0x7FE0, 0x0010);
        ASSERT_TRUE(pixels && pixels->is_encapsulated());
        // A multi-frame object must hold one fragment per frame. A single frame may be spread over
        // several fragments, which are joined below in order.
        ASSERT_TRUE(frames == 1 || pixels->fragments.size() == static_cast<size_t>(frames));

        const auto out_path = temp / (std::filesystem::path(name).filename().string() + ".raw.dcm");
        // dcmdjpls +px writes a decompressed copy. A non-zero exit means DCMTK refused the file,
        // and CharLS becomes the reference for its frames.
        const bool dcmtk_ok = fixture::run_program({"dcmdjpls", "+px", (corpus / name).string(), out_path.string()}) == 0;
        std::vector<uint8_t> expected;
        if (dcmtk_ok) {
            const auto decoded = dicom::open_file(out_path, dicom::ReadMode::Whole);
            ASSERT_TRUE(decoded.file) << decoded.error;
            expected = decoded.file->dataset->find(0x7FE0, 0x0010)->bytes;
        }
        // Bytes of one decoded frame, e.g. 64 × 64 × 1 × 2 = 8192 for a 16-bit grey frame.
        const size_t frame_bytes = size_t{columns} * rows * samples * (bits_allocated / 8);
        // The stored bits of a sample: 12 gives 0xFFF, while 16 or more gives 0xFFFF.
        const uint32_t mask = bits_stored >= 16 ? 0xFFFF : (1u << bits_stored) - 1;
        for (int64_t f = 0; f < frames; ++f) {
            std::vector<uint8_t> frame;
            if (frames == 1) {
                for (const auto& fragment : pixels->fragments) frame.insert(frame.end(), fragment.begin(), fragment.end());
            } else {
                frame = pixels->fragments[static_cast<size_t>(f)];
            }
            const auto out = decode::decode_jpeg_ls_frame(frame, columns, rows, bits_allocated, bits_stored, samples,
                                                          layout, is_signed, lossless);
            ASSERT_TRUE(out.ok()) << "frame " << f << ": " << out.error;
            ASSERT_EQ(out.bytes.size(), frame_bytes);
            if (!dcmtk_ok) {
                // DCMTK refuses some valid streams (a 7-bit codestream in 8-bit samples):
                // CharLS then is the reference.
                if (!jls::have_charls()) continue;
                jls::Image reference = jls::charls_decode(frame);
                // The reference is packed at Bits Allocated so its byte layout matches the
                // decoder's output.
                reference.bits = bits_allocated;
                EXPECT_EQ(out.bytes, jls::pack_samples(reference)) << "frame " << f;
                ++compared;
                continue;
            }
            // DCMTK's Pixel Data holds all frames back to back, with frame f starting at f ×
            // frame_bytes.
            ASSERT_GE(expected.size(), (f + 1) * frame_bytes);
            // DCMTK leaves signed samples unextended above Bits Stored; compare the stored bits.
            bool same = true;
            // Steps one sample at a time and stops at the first mismatch, so a bad frame is
            // reported once.
            for (size_t i = 0; i < frame_bytes && same; i += bits_allocated / 8) {
                const size_t at = f * frame_bytes + i;
                // 16-bit samples are read little-endian from both buffers before masking.
                const uint32_t ours = bits_allocated == 8 ? out.bytes[i] : (out.bytes[i] | out.bytes[i + 1] << 8);
                const uint32_t theirs = bits_allocated == 8 ? expected[at] : (expected[at] | expected[at + 1] << 8);
                same = (ours & mask) == (theirs & mask);
                EXPECT_TRUE(same) << "frame " << f << " byte " << i;
            }
            ++compared;
        }
    }
    // Requires at least as many comparisons as files; a refused file skipped for want of CharLS
    // lowers the count.
    EXPECT_GE(compared, static_cast<int>(files.size()));
}

}  // namespace

namespace {

// Each listed corpus file must decode its first frame through decode_frame to one value per pixel:
// one grey sample each, or RGB bytes in threes.
TEST(decode_jpegls, corpus_files_decode_through_decode_frame) {
    REQUIRE_TESTDATA(corpus);
    const char* files[] = {
        "codecs/jpegls/JLSL_08_07_0_1F.dcm", "codecs/jpegls/JLSL_16_15_1_1F.dcm", "codecs/jpegls/JLSL_RGB_ILV0.dcm",
        "codecs/jpegls/JLSL_RGB_ILV1.dcm",   "codecs/jpegls/JLSL_RGB_ILV2.dcm",   "codecs/jpegls/JLSN_RGB_ILV0.dcm",
        "codecs/jpegls/JPEGLSNearLossless_08.dcm", "codecs/jpegls/JPEGLSNearLossless_16.dcm",
        "codecs/jpegls/MR_small_jpeg_ls_lossless.dcm", "codecs/jpegls/SC_rgb_jls_lossy_line.dcm",
        "codecs/jpegls/SC_rgb_jls_lossy_sample.dcm", "codecs/wg04_ct1/CT1_JLSL", "codecs/wg04_ct1/CT1_JLSN",
        "codecs/wg04_xa1/XA1_JLSL", "codecs/wg04_xa1/XA1_JLSN", "grayscale/monochrome1/RG3_JLSN",
        "studies/us/jpeg-ls-Palette.dcm",
    };
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const auto source = dicom::open_file(corpus / name, dicom::ReadMode::Whole);
        ASSERT_TRUE(source.file) << source.error;
        const auto result = decode::decode_frame(source.file, 0);
        const auto* frame = std::get_if<decode::DecodedFramePtr>(&result);
        ASSERT_TRUE(frame) << decode::format_decode_error(**std::get_if<std::shared_ptr<const decode::DecodeError>>(&result));
        const size_t pixels = size_t{(*frame)->columns} * (*frame)->rows;
        EXPECT_EQ((*frame)->grey() ? (*frame)->grey()->samples.size() : (*frame)->rgb()->bytes.size() / 3, pixels);
    }

    // The lossless CT equals the uncompressed one, sample for sample.
    const auto jls = dicom::open_file(corpus / "codecs/wg04_ct1/CT1_JLSL", dicom::ReadMode::Whole);
    const auto unc = dicom::open_file(corpus / "codecs/wg04_ct1/CT1_UNC", dicom::ReadMode::Whole);
    ASSERT_TRUE(jls.file && unc.file);
    const auto a = std::get<decode::DecodedFramePtr>(decode::decode_frame(jls.file, 0));
    const auto b = std::get<decode::DecodedFramePtr>(decode::decode_frame(unc.file, 0));
    EXPECT_EQ(a->grey()->samples, b->grey()->samples);

    // Precision 16 in frames of 12 stored bits: all ten frames equal the same object
    // stored with RLE.
    const auto emri = dicom::open_file(corpus / "codecs/jpegls/emri_small_jpeg_ls_lossless.dcm", dicom::ReadMode::Whole);
    const auto emri_rle = dicom::open_file(corpus / "codecs/rle/emri_small_RLE.dcm", dicom::ReadMode::Whole);
    ASSERT_TRUE(emri.file && emri_rle.file);
    // Each of the ten frames must equal the RLE copy and carry no warning, so none of these
    // streams may be reported as lacking its EOI.
    for (uint32_t f = 0; f < 10; ++f) {
        const auto ours = decode::decode_frame(emri.file, f);
        const auto* frame = std::get_if<decode::DecodedFramePtr>(&ours);
        ASSERT_TRUE(frame) << decode::format_decode_error(**std::get_if<std::shared_ptr<const decode::DecodeError>>(&ours));
        const auto rle = std::get<decode::DecodedFramePtr>(decode::decode_frame(emri_rle.file, f));
        EXPECT_EQ((*frame)->grey()->samples, rle->grey()->samples) << "frame " << f;
        EXPECT_TRUE((*frame)->warnings.empty());
    }
}

}  // namespace
