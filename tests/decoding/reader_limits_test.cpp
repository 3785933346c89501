// What a file's own numbers may make the reader do: nesting, counts, lengths and the
// bytes read are bounded by what the file holds, and a file cut short keeps what is there.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "catalogue/scan.hpp"
#include "decoding/decode.hpp"
#include "decoding/loader.hpp"
#include "dicom/reader.hpp"
#include "support/dicom_bytes.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::DataSetBytes;
using fixture::Encoding;

// Tests reuse the same names ("deep", "ok", "cut"), so each write replaces the file of the
// previous case.
fs::path write_file(const fixture::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = dir / name;
    fixture::write_bytes(path, bytes);
    return path;
}

// Levels of items below the top-level (0040,A730) in a converted data set.
int nesting_depth(const dicom::DataSet& ds) {
    // Steps down through the first item of each (0040,A730) found, so the count equals the number
    // of nested items; an element that is not a sequence, or an empty sequence, stops the walk. A
    // chain built three levels deep returns 3.
    int depth = 0;
    const dicom::DataSet* at = &ds;
    while (const dicom::Element* e = at->find(0x0040, 0xA730)) {
        if (!e->is_sequence() || e->items.empty()) break;
        at = e->items.front().get();
        ++depth;
    }
    return depth;
}

std::string open_error(const fs::path& path, dicom::ReadMode mode) {
    // An empty string means the file opened, which is why the meta-group test expects "" for the
    // value just under 1 MiB; otherwise the reader's own reason comes back unchanged.
    const auto opened = dicom::open_file(path, mode);
    return opened.file ? std::string() : opened.error;
}

std::string decode_error_text(const fs::path& path, uint32_t frame) {
    // Covers both stages that can fail, opening and decoding one frame, and formats both errors
    // the same way, so the expected texts below carry the "Invalid image data: " prefix; success
    // gives the marker "ok".
    auto opened = loader::open_dicom_file(path);
    if (auto* error = std::get_if<decode::DecodeError>(&opened)) return decode::format_decode_error(*error);
    const auto result = decode::decode_frame(std::get<dicom::FilePtr>(opened), frame);
    if (auto* error = std::get_if<std::shared_ptr<const decode::DecodeError>>(&result))
        return decode::format_decode_error(**error);
    return "ok";
}

std::vector<float> decoded_grey(const fs::path& path, uint32_t frame) {
    // Any failure, and a decoded frame without grey samples, gives an empty vector, so a size
    // check is what detects failure; callers stream decode_error_text after that check to show
    // why.
    auto opened = loader::open_dicom_file(path);
    if (!std::holds_alternative<dicom::FilePtr>(opened)) return {};
    const auto result = decode::decode_frame(std::get<dicom::FilePtr>(opened), frame);
    const auto* decoded = std::get_if<decode::DecodedFramePtr>(&result);
    if (!decoded || !(*decoded)->grey()) return {};
    return (*decoded)->grey()->samples;
}

// Pairs a transfer syntax UID with the encoding the fixture builder writes the data set in; name
// only labels failures.
struct Syntax {
    const char* name;
    std::string_view uid;
    Encoding encoding;
};
// The deflated entry writes its data set in explicit little endian, and part10 with the deflated
// UID yields a file far smaller than those bytes, as the size checks below confirm.
const Syntax kSyntaxes[] = {
    {"explicit little", fixture::kExplicitLittleUid, fixture::kExplicitLittle},
    {"implicit little", fixture::kImplicitLittleUid, fixture::kImplicitLittle},
    {"explicit big", fixture::kExplicitBigUid, fixture::kExplicitBig},
    {"deflated", fixture::kDeflatedUid, fixture::kExplicitLittle},
};

// ---------------------------------------------------------------------------------------
// Nesting
// ---------------------------------------------------------------------------------------

TEST(reader_limits, refuses_sequences_nested_deeper_than_64_levels_before_parsing) {
    fixture::TempDir dir;
    struct Case {
        Syntax syntax;
        const char* vr;
    };
    // Four SQ cases plus the UN one make five, each run with undefined and defined lengths: ten
    // files per chain depth.
    std::vector<Case> cases;
    for (const Syntax& s : kSyntaxes) cases.push_back({s, "SQ"});
    cases.push_back({kSyntaxes[0], "UN"});  // a sequence stored as unknown, read as Implicit VR
    for (const Case& c : cases) {
        for (const bool defined : {false, true}) {
            const std::string label = fmt::format("{} {} {}", c.syntax.name, c.vr, defined ? "defined" : "undefined");
            // 6000 levels is far past the bound; both read modes and, with its prefix, the decoder
            // must report the same reason, so the refusal does not depend on how much of the file
            // is read.
            const auto deep = fixture::nested_sequences(c.syntax.encoding, 6000, defined, c.vr);
            const fs::path deep_file = write_file(dir, "deep", fixture::part10(c.syntax.uid, deep.bytes()));
            for (const auto mode : {dicom::ReadMode::UpToPixelData, dicom::ReadMode::Whole})
                EXPECT_EQ(open_error(deep_file, mode), "sequences nested deeper than 64 levels") << label;
            EXPECT_EQ(decode_error_text(deep_file, 0), "Invalid image data: cannot parse file: sequences nested deeper than 64 levels") << label;

            // 64 levels must open and be counted as 64, while 65 is the first depth refused,
            // pinning the bound at exactly 64 for every syntax, VR and length form.
            const auto deepest = fixture::nested_sequences(c.syntax.encoding, 64, defined, c.vr);
            const fs::path ok_file = write_file(dir, "ok", fixture::part10(c.syntax.uid, deepest.bytes()));
            const auto opened = dicom::open_file(ok_file, dicom::ReadMode::Whole);
            ASSERT_TRUE(opened.file) << label << ": " << opened.error;
            EXPECT_EQ(nesting_depth(*opened.file->dataset), 64) << label;
            const auto one_more = fixture::nested_sequences(c.syntax.encoding, 65, defined, c.vr);
            const fs::path over = write_file(dir, "over", fixture::part10(c.syntax.uid, one_more.bytes()));
            EXPECT_EQ(open_error(over, dicom::ReadMode::UpToPixelData), "sequences nested deeper than 64 levels")
                << label;
        }
    }
}

// ---------------------------------------------------------------------------------------
// The transfer syntax
// ---------------------------------------------------------------------------------------

// A file that names an empty transfer syntax once hid a deep nesting or a 4 GB value from
// the survey behind another byte order than the parser's. Each must end as a listed
// problem, in the scan and in the decoder, without a signal.
TEST(reader_limits, an_empty_transfer_syntax_hides_neither_deep_nesting_nor_a_huge_value) {
    fixture::TempDir dir;
    // The fixtures arrive as finished byte vectors; the size checks pin them so the expected
    // reasons below keep referring to these exact bytes.
    const fs::path nested = write_file(dir, "cd/nested.dcm", fixture::empty_syntax_nesting());
    const fs::path long_value = write_file(dir, "cd/long.dcm", fixture::empty_syntax_long_value());
    EXPECT_EQ(fs::file_size(nested), 131'815u);
    EXPECT_EQ(fs::file_size(long_value), 471u);
    // In a process of their own first: a signal there fails the test rather than ending it.
    for (const fs::path& file : {nested, long_value})
        ASSERT_EQ(fixture::run_program({BREVALT_PROBE, "header", file.string()}), 0) << file;
    // The catalogue probe runs over the whole cd directory, so both files pass through the scan
    // together.
    ASSERT_EQ(fixture::run_program({BREVALT_PROBE, "catalogue", (dir / "cd").string()}), 0);

    const struct {
        fs::path file;
        std::string reason;
    } cases[] = {
        {nested, "sequences nested deeper than 64 levels"},
        {long_value, "(0010,0010): value length exceeds the file size"},
    };
    for (const auto& c : cases) {
        // Back in this process, the scan's header read and the decoder must report the same
        // reason, the scan after "not readable as DICOM: " and the decoder after its parse prefix.
        const HeaderOutcome header = scan::read_instance_header(c.file);
        EXPECT_EQ(header.kind, HeaderOutcome::Kind::Problem) << c.file;
        EXPECT_EQ(header.problem, "not readable as DICOM: " + c.reason);
        EXPECT_EQ(decode_error_text(c.file, 0), "Invalid image data: cannot parse file: " + c.reason);
    }
}

// The preamble, "DICM" and a meta group of the given elements, its group length their
// size plus `length_error` (no group length when absent), then the data set.
std::vector<uint8_t> with_meta(const DataSetBytes& meta, std::optional<int32_t> length_error,
                               const std::vector<uint8_t>& data_set) {
    // 132 zero bytes give the 128-byte preamble plus room for "DICM" at offsets 128 to 131.
    std::vector<uint8_t> out(132, 0);
    std::copy_n("DICM", 4, out.begin() + 128);
    if (length_error) {
        // Signed arithmetic lets length_error be negative: with -uid_element the stated length
        // stops where the transfer syntax element starts, and a positive error reaches that many
        // bytes into the data set; the sum is then stored as an unsigned UL.
        const uint32_t n = static_cast<uint32_t>(static_cast<int32_t>(meta.bytes().size()) + *length_error);
        DataSetBytes group_length(fixture::kExplicitLittle);
        // The UL value is written byte by byte, least significant first, as explicit little endian
        // stores it.
        group_length.header(0x0002, 0x0000, "UL", 4).raw({uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        out.insert(out.end(), group_length.bytes().begin(), group_length.bytes().end());
    }
    out.insert(out.end(), meta.bytes().begin(), meta.bytes().end());
    out.insert(out.end(), data_set.begin(), data_set.end());
    return out;
}

DataSetBytes meta_group(std::optional<std::string_view> transfer_syntax) {
    // Version bytes 00 01 and the SOP class UID padded with a NUL to an even 26 bytes; a transfer
    // syntax, when given, is written as it stands, so empty, blank and unknown UIDs reach the
    // reader untouched.
    DataSetBytes meta(fixture::kExplicitLittle);
    meta.element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
    meta.element(0x0002, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
    if (transfer_syntax) meta.element(0x0002, 0x0010, "UI", *transfer_syntax);
    return meta;
}

// Whatever the meta group says of the data set's encoding, or fails to say, the survey
// bounds the very bytes that the parser reads, in the encoding it reads them in.
TEST(reader_limits, the_nesting_bound_holds_whatever_the_meta_group_says) {
    using Bytes = std::vector<uint8_t>;
    const std::string explicit_little = std::string(fixture::kExplicitLittleUid).append(1, '\0');
    // The whole transfer syntax element, an 8-byte explicit VR header plus the padded UID; since
    // meta_group writes it last, subtracting this from the group length leaves the UID outside the
    // stated group.
    const int32_t uid_element = 8 + static_cast<int32_t>(explicit_little.size());
    // An 8-byte header and a 26-byte value: adding this makes the group length swallow the data
    // set's first element whole.
    const int32_t first_element = 8 + 26;  // the data set's (0008,0016)
    const struct {
        const char* shape;
        std::function<Bytes(const Bytes&)> file;
        const char* problem;  // of a header read when nothing is nested too deeply; null: an item
    } shapes[] = {
        {"named syntax", [&](const Bytes& ds) { return with_meta(meta_group(explicit_little), 0, ds); }, nullptr},
        {"empty UID", [](const Bytes& ds) { return with_meta(meta_group(""), 0, ds); }, nullptr},
        {"blank UID", [](const Bytes& ds) { return with_meta(meta_group("  "), 0, ds); }, nullptr},
        {"no UID", [](const Bytes& ds) { return with_meta(meta_group(std::nullopt), 0, ds); }, nullptr},
        {"unknown UID", [](const Bytes& ds) { return with_meta(meta_group("1.2.3.4."), 0, ds); }, nullptr},
        {"group length ending before the UID",
         [&](const Bytes& ds) { return with_meta(meta_group(explicit_little), -uid_element, ds); }, nullptr},
        {"group length running into the data set",
         [&](const Bytes& ds) { return with_meta(meta_group(explicit_little), first_element, ds); }, nullptr},
        {"no group length", [&](const Bytes& ds) { return with_meta(meta_group(explicit_little), std::nullopt, ds); },
         nullptr},
        {"no meta group", [](const Bytes& ds) { return with_meta(DataSetBytes(), std::nullopt, ds); },
         "no file meta information"},
        {"no preamble either", [](const Bytes& ds) { return ds; }, "no file meta information"},
    };
    fixture::TempDir dir;
    for (const auto& s : shapes) {
        // Each shape wraps the same two chains: 6000 levels must fail in both modes, and 3 levels
        // must open and still count as 3, so a misread encoding can neither hide the nesting nor
        // lose it.
        const auto deep = fixture::nested_sequences(fixture::kExplicitLittle, 6000, false);
        const fs::path deep_file = write_file(dir, "deep", s.file(deep.bytes()));
        for (const auto mode : {dicom::ReadMode::UpToPixelData, dicom::ReadMode::Whole})
            EXPECT_EQ(open_error(deep_file, mode), "sequences nested deeper than 64 levels") << s.shape;

        const auto shallow = fixture::nested_sequences(fixture::kExplicitLittle, 3, false);
        const fs::path shallow_file = write_file(dir, "shallow", s.file(shallow.bytes()));
        const auto opened = dicom::open_file(shallow_file, dicom::ReadMode::Whole);
        ASSERT_TRUE(opened.file) << s.shape << ": " << opened.error;
        EXPECT_EQ(nesting_depth(*opened.file->dataset), 3) << s.shape;
        // Shapes with a problem string have no meta group and the scan refuses them; every other
        // shape must give an item with its SOP class and some transfer syntax, even when the UID
        // was empty, blank, unknown or absent.
        const HeaderOutcome header = scan::read_instance_header(shallow_file);
        if (s.problem) {
            EXPECT_EQ(header.problem, fmt::format("not readable as DICOM: {}", s.problem)) << s.shape;
        } else {
            EXPECT_EQ(header.kind, HeaderOutcome::Kind::Item) << s.shape << ": " << header.problem;
            EXPECT_EQ(header.item.instance.sop_class_uid, "1.2.840.10008.5.1.4.1.1.7") << s.shape;
            EXPECT_FALSE(header.item.instance.transfer_syntax.empty()) << s.shape << ": the named or the guessed one";
        }
    }
}

// The meta group reaches the parser from memory: one beyond 1 MiB (without a group length,
// a private value in group 0002 can make it so) is refused before it is held.
TEST(reader_limits, a_meta_group_beyond_1_mib_is_refused) {
    fixture::TempDir dir;
    // A one-level chain suffices; only the size of the meta group is under test.
    const auto data_set = fixture::nested_sequences(fixture::kExplicitLittle, 1, false).bytes();
    const std::string explicit_little = std::string(fixture::kExplicitLittleUid).append(1, '\0');
    // The first value keeps the whole group, with its other elements and headers, just under 1
    // MiB; the second makes the private value alone exactly 1 MiB. Without a group length, the
    // reader has to read through the group to find its end.
    for (const uint32_t value : {(1u << 20) - 256, 1u << 20}) {
        DataSetBytes meta = meta_group(explicit_little);
        // (0002,0102) as OB with a 4-byte explicit length, followed by that many zero bytes.
        meta.header(0x0002, 0x0102, "OB", value).raw(std::vector<uint8_t>(value, 0));
        const fs::path file = write_file(dir, "meta", with_meta(meta, std::nullopt, data_set));
        EXPECT_EQ(open_error(file, dicom::ReadMode::UpToPixelData),
                  value < (1u << 20) ? "" : "file meta information longer than 1 MiB")
            << value;
    }
}

// ---------------------------------------------------------------------------------------
// Counts
// ---------------------------------------------------------------------------------------

DataSetBytes empty_items(Encoding encoding, uint32_t count) {
    // One (0008,0016) element, then an undefined-length (0040,A730) sequence of count zero-length
    // items closed by a sequence delimiter; each empty item is 8 bytes, so 100,000 of them take
    // 800,000 bytes.
    DataSetBytes ds(encoding);
    ds.element(0x0008, 0x0016, "UI", std::string_view("1.2.840.10008.5.1.4.1.1.7\0", 26));
    ds.header(0x0040, 0xA730, "SQ", fixture::kUndefined);
    for (uint32_t i = 0; i < count; ++i) ds.item(0);
    ds.sequence_end();
    return ds;
}

TEST(reader_limits, wide_sequences_and_fragments_are_read_whole_or_refused_by_their_count) {
    fixture::TempDir dir;
    // 100,000 empty items in 800 KB: a real size for what they are, read in full.
    const fs::path wide = write_file(dir, "wide", fixture::part10(fixture::kExplicitLittleUid,
                                                                   empty_items(fixture::kExplicitLittle, 100'000).bytes()));
    // The count alone is not refused: a file this large really holds every item, so all 100,000
    // must be kept.
    const auto opened = dicom::open_file(wide, dicom::ReadMode::UpToPixelData);
    ASSERT_TRUE(opened.file) << opened.error;
    EXPECT_EQ(opened.file->dataset->find(0x0040, 0xA730)->items.size(), 100'000u);

    // 100,000 empty fragments behind a JPEG syntax.
    DataSetBytes fragments(fixture::kExplicitLittle);
    // An 8 × 8 grey image whose pixel data is encapsulated with an undefined length and followed
    // by 100,000 zero-length items.
    fragments.grey_image(8, 8).header(0x7FE0, 0x0010, "OB", fixture::kUndefined);
    for (int i = 0; i < 100'000; ++i) fragments.item(0);
    fragments.sequence_end();
    const fs::path fragmented = write_file(dir, "fragments", fixture::part10("1.2.840.10008.1.2.4.50", fragments.bytes()));
    const auto whole = dicom::open_file(fragmented, dicom::ReadMode::Whole);
    ASSERT_TRUE(whole.file) << whole.error;
    // The first item of encapsulated pixel data is the basic offset table, so 100,000 items leave
    // 99,999 fragments.
    EXPECT_EQ(whole.file->dataset->find(0x7FE0, 0x0010)->fragments.size(), 99'999u);

    // Elements in descending order cost the parser's sorted insert a walk of its whole list
    // each; so do private elements behind thousands of private creators.
    DataSetBytes reversed(fixture::kExplicitLittle);
    // i runs from 20,000 down to 1, so element numbers fall from 0x5E20 to 0x1001, each lower than
    // every one already read; i stays below 0xF000, so the modulo never wraps.
    for (uint32_t i = 20'000; i > 0; --i) reversed.element(0x0011, static_cast<uint16_t>(0x1000 + i % 0xF000), "OB", "");
    const fs::path backwards = write_file(dir, "reversed", fixture::part10(fixture::kExplicitLittleUid, reversed.bytes()));
    EXPECT_EQ(open_error(backwards, dicom::ReadMode::UpToPixelData), "too many private or out-of-order elements");
    DataSetBytes creators(fixture::kImplicitLittle);
    // 60 odd groups, 0x0011 to 0x0087, each with 240 creators in blocks 0x10 to 0xFF: 14,400
    // private creators, followed by 5,000 private elements in group 0x00FF.
    for (uint16_t group = 0x0011; group < 0x0011 + 2 * 60; group += 2) {
        for (uint16_t block = 0x10; block <= 0xFF; ++block) creators.element(group, block, "LO", "CREATOR ");
    }
    for (int i = 0; i < 5'000; ++i) creators.element(0x00FF, static_cast<uint16_t>(0x1000 + i), "OB", "");
    const fs::path crowded = write_file(dir, "creators", fixture::part10(fixture::kImplicitLittleUid, creators.bytes()));
    EXPECT_EQ(open_error(crowded, dicom::ReadMode::UpToPixelData), "too many private or out-of-order elements");

    // Deflated, 300,000 empty items take a few KB: far more nodes than such a file holds.
    const auto packed = fixture::part10(fixture::kDeflatedUid, empty_items(fixture::kExplicitLittle, 300'000).bytes());
    EXPECT_LT(packed.size(), 8'000u);
    const fs::path bomb = write_file(dir, "packed", packed);
    const std::string error = open_error(bomb, dicom::ReadMode::UpToPixelData);
    // Only the wording around the limit is checked, so the exact ceiling on elements and items is
    // not pinned here.
    EXPECT_TRUE(error.starts_with("more than ") && error.ends_with(" elements and items")) << error;
}

// ---------------------------------------------------------------------------------------
// Deflated data sets
// ---------------------------------------------------------------------------------------

TEST(reader_limits, deflated_values_are_bounded_by_the_inflated_stream_not_the_file) {
    fixture::TempDir dir;
    // A flat 64 × 64 image inflates far beyond the file's size; its values must still load.
    std::vector<uint16_t> samples(64 * 64, 1000);
    // One distinct first sample shows the decoded values come from the data, in order, and not
    // just from the repeated 1000.
    samples[0] = 7;
    DataSetBytes image(fixture::kExplicitLittle);
    image.grey_image(64, 64).words(0x7FE0, 0x0010, samples);
    const auto bytes = fixture::part10(fixture::kDeflatedUid, image.bytes());
    // 4096 samples of 2 bytes are 8192 bytes and the file must be smaller, so checking value
    // lengths against the file size would reject this pixel data.
    ASSERT_LT(bytes.size(), samples.size() * 2);
    const fs::path file = write_file(dir, "flat", bytes);
    const auto grey = decoded_grey(file, 0);
    ASSERT_EQ(grey.size(), samples.size()) << decode_error_text(file, 0);
    EXPECT_EQ(grey[0], 7.0f);
    EXPECT_EQ(grey[1], 1000.0f);

    // A length that the inflated stream cannot fill.
    DataSetBytes liar(fixture::kExplicitLittle);
    // (0010,0010) declares 4000 bytes, but only the short (0010,0020) element follows, so the
    // inflated stream ends long before the value could.
    liar.grey_image(2, 2).header(0x0010, 0x0010, "PN", 4000).element(0x0010, 0x0020, "LO", "ID");
    const fs::path lying = write_file(dir, "liar", fixture::part10(fixture::kDeflatedUid, liar.bytes()));
    EXPECT_EQ(open_error(lying, dicom::ReadMode::UpToPixelData), "(0010,0010): value length exceeds the inflated data set");

    // A value that inflates beyond the ceiling ends as a problem, not as memory.
    DataSetBytes bomb(fixture::kExplicitLittle);
    // A private creator for block 0x10 of group 0009, then a 300 MiB zero OB value in that block;
    // the zeros deflate to well under 1 MiB, yet inflating them passes the 256 MiB ceiling.
    bomb.grey_image(2, 2).header(0x0009, 0x0010, "LO", 8).raw({'B', 'O', 'M', 'B', ' ', ' ', ' ', ' '});
    bomb.header(0x0009, 0x1000, "OB", 300u << 20).raw(std::vector<uint8_t>(300u << 20, 0));
    const auto packed = fixture::part10(fixture::kDeflatedUid, bomb.bytes());
    EXPECT_LT(packed.size(), 1u << 20);
    const fs::path bombed = write_file(dir, "bomb", packed);
    EXPECT_EQ(open_error(bombed, dicom::ReadMode::UpToPixelData), "deflated data set inflates beyond 256 MiB");
}

TEST(reader_limits, real_deflated_image_decodes_like_its_native_conversion) {
    REQUIRE_TESTDATA(data);
    if (!fixture::have_program("dcmconv")) GTEST_SKIP() << "dcmconv not installed";
    fixture::TempDir dir;
    const fs::path deflated = data / "codecs/deflate/image_dfl.dcm";
    const fs::path native = dir / "native.dcm";
    // dcmconv with +te writes an uncompressed explicit little endian copy, the reference whose
    // decoded samples the deflated file must match exactly.
    ASSERT_EQ(fixture::run_program({"dcmconv", "+te", deflated.string(), native.string()}), 0);
    const auto expected = decoded_grey(native, 0);
    // 512 × 512 samples for the single frame confirm that the reference decoded before it is
    // compared.
    ASSERT_EQ(expected.size(), 512u * 512u);
    EXPECT_EQ(decoded_grey(deflated, 0), expected) << decode_error_text(deflated, 0);
}

// ---------------------------------------------------------------------------------------
// Pixel data cut short
// ---------------------------------------------------------------------------------------

TEST(reader_limits, native_pixel_data_cut_short_keeps_its_whole_frames) {
    fixture::TempDir dir;
    // Three 4 × 4 frames of 16 bits (96 bytes) declared; the file ends 70 bytes in.
    std::vector<uint16_t> samples(48);
    // i * 257 + 3 gives each sample distinct high and low bytes (sample 1 is 260, 0x0104), so a
    // byte-order slip in any syntax changes the decoded values.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i * 257 + 3);
    for (const Syntax& s : kSyntaxes) {
        DataSetBytes ds(s.encoding);
        ds.grey_image(4, 4, 3).words(0x7FE0, 0x0010, samples);
        std::vector<uint8_t> data_set = ds.bytes();
        // Three 4 × 4 frames of 2-byte samples are 96 bytes; dropping the last 26 leaves 70,
        // enough for frame 0 (bytes 0..32) and frame 1 (32..64) but not frame 2, which needs
        // 64..96.
        data_set.erase(data_set.end() - 26, data_set.end());
        const fs::path file = write_file(dir, "cut", fixture::part10(s.uid, data_set));

        // The header still reports the 3 declared frames; the shortfall appears only when the
        // missing frame is decoded.
        const HeaderOutcome header = scan::read_instance_header(file);
        ASSERT_EQ(header.kind, HeaderOutcome::Kind::Item) << s.name << ": " << header.problem;
        EXPECT_EQ(header.item.instance.frames, 3u) << s.name;
        for (uint32_t frame = 0; frame < 2; ++frame) {
            const auto grey = decoded_grey(file, frame);
            ASSERT_EQ(grey.size(), 16u) << s.name << " frame " << frame << ": " << decode_error_text(file, frame);
            for (size_t i = 0; i < 16; ++i) EXPECT_EQ(grey[i], float(samples[frame * 16 + i])) << s.name;
        }
        // The message counts frames from 1, so index 2 is named frame 3.
        EXPECT_EQ(decode_error_text(file, 2),
                  "Invalid image data: pixel data truncated: 70 bytes available, frame 3 needs bytes 64..96")
            << s.name;
    }
}

TEST(reader_limits, real_file_cut_short_in_its_pixel_data_is_catalogued_and_fails_with_the_truncation) {
    REQUIRE_TESTDATA(data);
    const fs::path file = data / "malformed/MR_truncated.dcm";
    // The header scan catalogues the file although its pixel data is short; only decoding frame 0
    // reports that 8130 of the 8192 bytes are present.
    EXPECT_EQ(scan::read_instance_header(file).kind, HeaderOutcome::Kind::Item);
    EXPECT_EQ(decode_error_text(file, 0),
              "Invalid image data: pixel data truncated: 8130 bytes available, frame 1 needs bytes 0..8192");
}

// Fragments whose last item ends with the file, the sequence delimiter missing: every
// frame is there and decodes. A file cut inside its last fragment is still refused, its
// header still catalogued.
TEST(reader_limits, fragments_ending_with_the_file_without_their_delimiter_decode) {
    fixture::TempDir dir;
    // A 16-bit RLE frame: two segments (high bytes, then low bytes), each one literal run.
    const auto rle_frame = [](const std::vector<uint16_t>& samples) {
        // Each segment starts with a literal-run control byte n - 1 followed by n bytes: for four
        // samples, 3 and four bytes, 5 bytes in all. Samples {1, 2, 300, 4} give high bytes 0, 0,
        // 1, 0 and low bytes 1, 2, 44, 4.
        std::vector<uint8_t> high{uint8_t(samples.size() - 1)}, low{uint8_t(samples.size() - 1)};
        for (const uint16_t v : samples) high.push_back(uint8_t(v >> 8)), low.push_back(uint8_t(v));
        std::vector<uint8_t> frame(64, 0);
        // The 64-byte RLE header holds the segment count 2 at offset 0 and little-endian segment
        // offsets at 4 and 8: 64 for the high segment and 64 + 5 = 69 for the low one.
        frame[0] = 2, frame[4] = 64, frame[8] = uint8_t(64 + high.size());
        frame.insert(frame.end(), high.begin(), high.end());
        frame.insert(frame.end(), low.begin(), low.end());
        return frame;
    };
    const std::vector<uint16_t> frames[] = {{1, 2, 300, 4}, {500, 6, 7, 65535}};
    DataSetBytes ds(fixture::kExplicitLittle);
    // The first item is an empty basic offset table and each frame gets its own fragment; no
    // sequence_end is written, so the file ends with the last fragment.
    ds.grey_image(2, 2, 2).header(0x7FE0, 0x0010, "OB", fixture::kUndefined).item(0);
    for (const auto& samples : frames) {
        const auto frame = rle_frame(samples);
        ds.item(static_cast<uint32_t>(frame.size())).raw(frame);
    }
    const auto bytes = fixture::part10("1.2.840.10008.1.2.5", ds.bytes());
    const fs::path file = write_file(dir, "undelimited", bytes);
    for (uint32_t f = 0; f < 2; ++f)
        EXPECT_EQ(decoded_grey(file, f), std::vector<float>(frames[f].begin(), frames[f].end()))
            << "frame " << f << ": " << decode_error_text(file, f);

    // Dropping the last 4 bytes ends the file inside the second frame's fragment, whose stated
    // length now runs past the end.
    const fs::path cut = write_file(dir, "cut", {bytes.begin(), bytes.end() - 4});
    EXPECT_EQ(scan::read_instance_header(cut).kind, HeaderOutcome::Kind::Item);
    EXPECT_EQ(decode_error_text(cut, 0),
              "Invalid image data: cannot parse file: pixel data fragment runs past the end of the file");
}

TEST(reader_limits, real_fragments_without_their_delimiter_decode_like_the_whole_file) {
    REQUIRE_TESTDATA(data);
    const fs::path undelimited = data / "malformed/emri_small_jpeg_2k_lossless_too_short.dcm";
    const fs::path whole = data / "codecs/jpeg2000/emri_small_jpeg_2k_lossless.dcm";
    // The short file must decode each of its ten frames to the same 64 × 64 samples as the
    // complete file.
    for (uint32_t f = 0; f < 10; ++f) {
        const auto expected = decoded_grey(whole, f);
        ASSERT_EQ(expected.size(), 64u * 64u) << decode_error_text(whole, f);
        EXPECT_EQ(decoded_grey(undelimited, f), expected) << "frame " << f << ": " << decode_error_text(undelimited, f);
    }
}

// ---------------------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------------------

long max_rss_kib() {
    // ru_maxrss is the process's peak resident size so far, in KiB on Linux, so a difference
    // measures only growth of that peak.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A YBR_FULL_422 frame takes two bytes a pixel, as the decoder reads it; three were kept.
TEST(reader_limits, a_4_gib_pixel_data_value_costs_only_what_its_frames_use) {
    fixture::TempDir dir;
    constexpr uint32_t kLength = 0xFFFFF000;  // the whole file stays within 4 GiB
    DataSetBytes grey(fixture::kExplicitLittle), ybr_422(fixture::kExplicitLittle);
    // 16 × 16 grey pixels with a declared OW value of 0xFFFFF000 bytes, of which only the first
    // two (sample 42) are written here.
    grey.grey_image(16, 16).header(0x7FE0, 0x0010, "OW", kLength).raw({0x2A, 0x00});
    // Three 8-bit samples a pixel, YBR_FULL_422, interleaved (planar configuration 0), 16 × 16;
    // again only two bytes of the huge OB value are written.
    ybr_422.us(0x0028, 0x0002, 3)
        .element(0x0028, 0x0004, "CS", "YBR_FULL_422")
        .us(0x0028, 0x0006, 0)
        .us(0x0028, 0x0010, 16)
        .us(0x0028, 0x0011, 16)
        .us(0x0028, 0x0100, 8)
        .us(0x0028, 0x0101, 8)
        .us(0x0028, 0x0102, 7)
        .us(0x0028, 0x0103, 0)
        .header(0x7FE0, 0x0010, "OB", kLength)
        .raw({0x2A, 0x2A});
    for (const DataSetBytes* ds : {&grey, &ybr_422}) {
        const auto head = fixture::part10(fixture::kExplicitLittleUid, ds->bytes());
        const fs::path file = write_file(dir, ds == &grey ? "grey" : "ybr_422", head);
        SCOPED_TRACE(file.filename().string());
        // The rest of the value is a hole: no disk, and zeros when read.
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(head.size() - 2 + uint64_t{kLength})), 0);

        const long before = max_rss_kib();
        auto opened = loader::open_dicom_file(file);
        ASSERT_TRUE(std::holds_alternative<dicom::FilePtr>(opened)) << decode_error_text(file, 0);
        const dicom::Element* pixels = std::get<dicom::FilePtr>(opened)->dataset->find(0x7FE0, 0x0010);
        ASSERT_NE(pixels, nullptr);
        // Only 512 bytes are held while value_length keeps the declared size: 16 × 16 × 2 for
        // 16-bit grey, and the same for YBR_FULL_422 at two bytes a pixel.
        EXPECT_EQ(pixels->bytes.size(), 16u * 16u * 2u);
        EXPECT_EQ(pixels->value_length, kLength);
        if (ds == &grey) {
            const auto samples = decoded_grey(file, 0);
            ASSERT_EQ(samples.size(), 256u);
            EXPECT_EQ(samples[0], 42.0f);
        } else {
            EXPECT_EQ(decode_error_text(file, 0), "ok");
        }
        // 64 × 1024 KiB is 64 MiB, far below the 4 GiB the value declares.
        EXPECT_LT(max_rss_kib() - before, 64 * 1024) << "KiB more at the peak";
    }
}

}  // namespace
