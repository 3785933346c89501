// Palette colour: the palette tables as one RGB table, and a frame's indices through it.
#include "decoding/palette.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "common/parallel.hpp"
#include "common/text.hpp"
#include "decoding/decode_texts.hpp"

namespace palette {

namespace {

// Upper bound on the entries of one colour table; a descriptor count of 0 is also read as this
// many.
constexpr size_t kMaxEntries = 65536;

// The three element numbers, all in group 0x0028, that give one colour its descriptor, its plain
// data and its segmented data.
struct Colour {
    uint16_t descriptor;
    uint16_t data;
    uint16_t segmented;
};
// The row order is the order build_palette_lut reads the colours and the order of the three bytes
// in each PaletteLut entry.
constexpr Colour kColours[] = {
    {0x1101, 0x1201, 0x1221},  // red
    {0x1102, 0x1202, 0x1222},  // green
    {0x1103, 0x1203, 0x1223},  // blue
};

// All values of an element as integers: binary integers widened, texts read as decimal
// integers. Nothing for sequences, fragments, floating-point, date, time and tag values.
std::optional<std::vector<int64_t>> integer_values(const dicom::DataSet& ds, const dicom::Element& e) {
    // These value representations never yield integers, so a descriptor of such a type is reported
    // as unreadable rather than parsed.
    switch (e.vr) {
        case dicom::Vr::FL: case dicom::Vr::FD: case dicom::Vr::OF: case dicom::Vr::OD:
        case dicom::Vr::AT: case dicom::Vr::DA: case dicom::Vr::TM: case dicom::Vr::DT:
            return std::nullopt;
        default: break;
    }
    auto texts = ds.values(e);
    if (!texts) return std::nullopt;
    std::vector<int64_t> out;
    out.reserve(texts->size());
    for (const auto& t : *texts) {
        // A single value that does not parse fails the whole element; no partial list is returned.
        auto v = dicom::parse_integer(text::trim_blank(t));
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

// Reinterprets the bytes as 16-bit words in host order; an odd trailing byte is dropped, so 5
// bytes give 2 words.
std::vector<uint16_t> words_of(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> words(bytes.size() / 2);
    if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 2);  // little-endian host
    return words;
}

// Exactly n entry bytes from a colour's words (see the rules for 8- and 16-bit entries).
std::vector<uint8_t> entry_bytes(const std::vector<uint16_t>& words, size_t n, int64_t entry_bits) {
    std::vector<uint8_t> bytes;
    const size_t w = words.size();
    // 16-bit entries keep only the high byte of each word, so 0xAB12 becomes 0xAB.
    if (entry_bits == 16) {
        bytes.reserve(std::min(n, w));
        for (size_t i = 0; i < std::min(n, w); ++i) bytes.push_back(static_cast<uint8_t>(words[i] >> 8));
    } else if (w < n) {
        // Packed 8-bit data: two entries per word, low byte first.
        bytes.reserve(2 * w);
        // Fewer words than entries is taken as packed data, so 128 words for 256 entries yield
        // exactly 256 bytes.
        for (uint16_t word : words) {
            bytes.push_back(static_cast<uint8_t>(word & 0xFF));
            bytes.push_back(static_cast<uint8_t>(word >> 8));
        }
    } else {
        // One word per entry; tables written with the value in the high byte are recognised
        // by a word above 255.
        const bool low = std::all_of(words.begin(), words.begin() + static_cast<ptrdiff_t>(n),
                                     [](uint16_t word) { return word <= 255; });
        bytes.reserve(n);
        for (size_t i = 0; i < n; ++i)
            bytes.push_back(static_cast<uint8_t>(low ? words[i] & 0xFF : words[i] >> 8));
    }
    // Packed data can yield one byte too many when n is odd; the surplus is cut here.
    if (bytes.size() > n) bytes.resize(n);
    // Short data is padded by repeating the last byte, so [1,2,3] for n = 5 becomes [1,2,3,3,3];
    // with no bytes at all the padding is zeros.
    if (bytes.size() < n) bytes.resize(n, bytes.empty() ? uint8_t{0} : bytes.back());
    return bytes;
}

struct ColourTable {
    size_t entries = 0;
    int64_t first_value = 0;
    std::vector<uint8_t> bytes;
};

std::variant<ColourTable, std::string> read_colour(const dicom::DataSet& ds, const Colour& colour,
                                                   const ColourTable* red) {
    const dicom::Element* descriptor = ds.find(0x0028, colour.descriptor);
    if (!descriptor) return decode::text_of(decode::Text::MissingPaletteDescriptor);
    auto values = integer_values(ds, *descriptor);
    if (!values) return decode::text_of(decode::Text::UnreadablePaletteDescriptor);
    if (values->size() != 3) return decode::text_of(decode::Text::PaletteDescriptorValues);

    ColourTable table;
    // A negative count converts to a huge unsigned value and then fails the size check below, so
    // -1 gives InvalidPaletteSize.
    const uint64_t count = (*values)[0] == 0 ? kMaxEntries : static_cast<uint64_t>((*values)[0]);
    if (count > kMaxEntries) return decode::text_of(decode::Text::InvalidPaletteSize);
    table.entries = static_cast<size_t>(count);
    table.first_value = (*values)[1];
    const int64_t entry_bits = (*values)[2];
    if (entry_bits != 8 && entry_bits != 16)
        return fmt::format(decode::text_of(decode::Text::PaletteEntrySize), entry_bits);
    // Green and blue are compared only against red, which is enough to give all three tables the
    // same count and first value.
    if (red && (table.entries != red->entries || table.first_value != red->first_value))
        return decode::text_of(decode::Text::PalettesDiffer);

    std::vector<uint16_t> words;
    // Plain data wins when both plain and segmented data are present.
    if (const dicom::Element* data = ds.find(0x0028, colour.data)) {
        if (data->kind != dicom::ValueKind::Primitive) return decode::text_of(decode::Text::UnreadablePaletteData);
        words = words_of(data->bytes);
    } else if (const dicom::Element* segmented = ds.find(0x0028, colour.segmented)) {
        if (segmented->kind != dicom::ValueKind::Primitive)
            return decode::text_of(decode::Text::UnreadableSegmentedPaletteData);
        auto expanded = expand_segmented_palette(words_of(segmented->bytes), table.entries);
        if (auto* error = std::get_if<std::string>(&expanded)) return std::move(*error);
        words = std::move(std::get<std::vector<uint16_t>>(expanded));
        // Expansion may overshoot with a final linear segment, so the words are cut back to the
        // entry count.
        if (words.size() > table.entries) words.resize(table.entries);
    } else {
        return decode::text_of(decode::Text::MissingPaletteData);
    }
    table.bytes = entry_bytes(words, table.entries, entry_bits);
    return table;
}

// Float index to integer: truncation toward zero, saturating, NaN as 0.
int64_t index_of(float x) {
    if (std::isnan(x)) return 0;
    const double d = std::trunc(static_cast<double>(x));
    // This constant rounds to 2^63 as a double, so anything at or above it saturates and the cast
    // below only sees in-range values.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

}  // namespace

// Each segment starts with an opcode word and a length word. Opcode 0 copies length values; opcode
// 1 interpolates from the last output value to its third word. Other opcodes fail. Expansion stops
// once entries values exist or the words run out, and any later words are ignored. Empty input
// gives an empty result.
std::variant<std::vector<uint16_t>, std::string> expand_segmented_palette(std::span<const uint16_t> words,
                                                                          size_t entries) {
    std::vector<uint16_t> out;
    size_t pos = 0;
    while (pos < words.size() && out.size() < entries) {
        if (words.size() - pos < 2) return decode::text_of(decode::Text::TruncatedSegmentedPalette);
        const uint16_t opcode = words[pos];
        const size_t length = words[pos + 1];
        if (opcode == 0) {
            // The length word must not claim more values than remain after the two header words.
            if (words.size() - pos - 2 < length) return decode::text_of(decode::Text::TruncatedDiscreteSegment);
            out.insert(out.end(), words.begin() + static_cast<ptrdiff_t>(pos + 2),
                       words.begin() + static_cast<ptrdiff_t>(pos + 2 + length));
            pos += length + 2;
        } else if (opcode == 1) {
            if (words.size() - pos < 3) return decode::text_of(decode::Text::TruncatedLinearSegment);
            // A linear segment needs a previous value to start from.
            if (out.empty()) return decode::text_of(decode::Text::LinearSegmentWithoutValue);
            const double y0 = out.back();
            const double y1 = words[pos + 2];
            // With y0 = 0, y1 = 100 and length 4 this appends 25, 50, 75, 100; a length of 0
            // appends nothing but still consumes three words.
            for (size_t j = 1; j <= length; ++j) {
                const double step = static_cast<double>(j) * (y1 - y0);
                const double v = std::round(step / static_cast<double>(length) + y0);
                out.push_back(static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0)));
            }
            pos += 3;
        } else {
            return decode::text_of(decode::Text::IndirectSegments);
        }
    }
    return out;
}

std::variant<PaletteLut, std::string> build_palette_lut(const dicom::DataSet& dataset) {
    ColourTable tables[3];
    for (size_t c = 0; c < 3; ++c) {
        // Red is read first and handed to green and blue for their consistency check; the first
        // failure ends the build.
        auto table = read_colour(dataset, kColours[c], c == 0 ? nullptr : &tables[0]);
        if (auto* error = std::get_if<std::string>(&table)) return std::move(*error);
        tables[c] = std::move(std::get<ColourTable>(table));
    }
    PaletteLut lut;
    lut.first_value = tables[0].first_value;
    lut.entries.resize(tables[0].entries);
    // entry_bytes gives each table exactly its entry count of bytes, and the counts match, so
    // index j exists in all three.
    for (size_t j = 0; j < lut.entries.size(); ++j)
        lut.entries[j] = {tables[0].bytes[j], tables[1].bytes[j], tables[2].bytes[j]};
    return lut;
}

std::vector<uint8_t> apply_palette(const PaletteLut& lut, std::span<const float> indices) {
    std::vector<uint8_t> out(indices.size() * 3);
    if (lut.entries.empty()) return out;  // a built table always has entries
    // Working in 128 bits keeps the index minus first_value from overflowing even when index_of
    // saturates to INT64_MIN or INT64_MAX.
    const __int128 last = static_cast<__int128>(lut.entries.size()) - 1;
    uint8_t* dst = out.data();
    parallel::for_blocks(indices.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const __int128 k =
                std::clamp<__int128>(static_cast<__int128>(index_of(indices[i])) - lut.first_value, 0, last);
            const auto& rgb = lut.entries[static_cast<size_t>(k)];
            // Each block writes only its own slice of three bytes per index, so blocks never
            // overlap.
            std::memcpy(dst + 3 * i, rgb.data(), 3);
        }
    });
    return out;
}

}  // namespace palette
