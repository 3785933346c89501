// The attribute readers: DICOM values into plain numbers and texts, and the formatters
// of person names, dates and times.
#include "dicom/attrs.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "common/text.hpp"

namespace attrs {

namespace {

// A null data set simply finds nothing.
const dicom::Element* find(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    return ds ? ds->find(group, element) : nullptr;
}

// Fewer than N values gives nothing; values beyond N are ignored.
template <size_t N>
std::optional<std::array<double, N>> first_n(const std::optional<std::vector<double>>& values) {
    if (!values || values->size() < N) return std::nullopt;
    std::array<double, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = (*values)[i];
    return out;
}

template <size_t N>
std::optional<std::array<double, N>> seq_item(const dicom::DataSet* ds, dicom::Tag sequence, dicom::Tag inner) {
    // Only the first item of the sequence is read.
    const dicom::Element* seq = find_sequence(ds, sequence.group, sequence.element);
    if (!seq || seq->items.empty()) return std::nullopt;
    return first_n<N>(get_f64s(seq->items.front().get(), inner.group, inner.element));
}

// Per-frame geometry: per-frame group item, shared group item, top-level attribute.
template <size_t N>
std::optional<std::array<double, N>> frame_geometry(const dicom::DataSet* ds, uint32_t frame, dicom::Tag macro,
                                                    dicom::Tag attribute) {
    // Each level is tried in turn when the previous one lacks a full set of N values. A frame
    // index past the per-frame items skips that level.
    if (const auto* per_frame = find_sequence(ds, 0x5200, 0x9230); per_frame && per_frame->items.size() > frame) {
        if (auto v = seq_item<N>(per_frame->items[frame].get(), macro, attribute)) return v;
    }
    if (const auto* shared = find_sequence(ds, 0x5200, 0x9229); shared && !shared->items.empty()) {
        if (auto v = seq_item<N>(shared->items.front().get(), macro, attribute)) return v;
    }
    return first_n<N>(get_f64s(ds, attribute.group, attribute.element));
}

}  // namespace

const dicom::Element* find_sequence(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    const dicom::Element* e = find(ds, group, element);
    return e && e->is_sequence() ? e : nullptr;
}

// Only the first value is used, blank-trimmed; a blank value counts as absent.
std::optional<std::string> get_string(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    const dicom::Element* e = find(ds, group, element);
    if (!e) return std::nullopt;
    auto first = ds->first_value(*e);
    if (!first) return std::nullopt;
    auto trimmed = text::trim_blank(*first);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> get_text(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    const dicom::Element* e = find(ds, group, element);
    if (!e) return std::nullopt;
    // Unlike get_string, this takes the element's whole text rather than its first value.
    auto whole = ds->text(*e);
    if (!whole) return std::nullopt;
    auto trimmed = text::trim_blank(*whole);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<int64_t> get_int(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    const dicom::Element* e = find(ds, group, element);
    if (!e) return std::nullopt;
    // A direct binary conversion is tried first; otherwise the first text value is parsed as a
    // decimal and truncated, so "12.9" gives 12 and "-3.7" gives -3.
    if (auto direct = ds->to_int64(*e)) return direct;
    auto first = get_string(ds, group, element);
    if (!first) return std::nullopt;
    auto number = dicom::parse_decimal(*first);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    const double truncated = std::trunc(*number);
    // 2^63 is exactly representable; everything at or above it clamps.
    if (truncated >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (truncated <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(truncated);
}

std::optional<std::vector<double>> element_f64s(const dicom::DataSet& ds, const dicom::Element& element) {
    auto values = ds.to_f64s(element);
    if (!values || values->empty()) return std::nullopt;
    // One non-finite value rejects the whole element.
    for (double v : *values)
        if (!std::isfinite(v)) return std::nullopt;
    return values;
}

std::optional<std::vector<double>> get_f64s(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    const dicom::Element* e = find(ds, group, element);
    if (!e) return std::nullopt;
    return element_f64s(*ds, *e);
}

std::optional<std::array<double, 2>> seq_item_f64x2(const dicom::DataSet* ds, dicom::Tag sequence, dicom::Tag inner) {
    return seq_item<2>(ds, sequence, inner);
}
std::optional<std::array<double, 3>> seq_item_f64x3(const dicom::DataSet* ds, dicom::Tag sequence, dicom::Tag inner) {
    return seq_item<3>(ds, sequence, inner);
}
std::optional<std::array<double, 6>> seq_item_f64x6(const dicom::DataSet* ds, dicom::Tag sequence, dicom::Tag inner) {
    return seq_item<6>(ds, sequence, inner);
}

std::optional<std::array<double, 3>> image_position_for_frame(const dicom::DataSet* ds, uint32_t frame) {
    return frame_geometry<3>(ds, frame, {0x0020, 0x9113}, {0x0020, 0x0032});
}

std::optional<std::array<double, 6>> image_orientation_for_frame(const dicom::DataSet* ds, uint32_t frame) {
    return frame_geometry<6>(ds, frame, {0x0020, 0x9116}, {0x0020, 0x0037});
}

std::optional<PixelSpacing> pixel_spacing_for_frame(const dicom::DataSet* ds, uint32_t frame) {
    const auto values = frame_geometry<2>(ds, frame, {0x0028, 0x9110}, {0x0028, 0x0030});
    if (!values) return std::nullopt;
    return PixelSpacing{(*values)[0], (*values)[1]};
}

// Returns the next non-blank piece between '^' separators, white-trimmed and with blank pieces
// skipped, so "A^^B" yields "A" and then "B". The done flag is set once the last piece has been
// taken.
std::optional<std::string> next_name_piece(NamePieces& pieces) {
    while (!pieces.done) {
        std::string_view piece;
        const size_t caret = pieces.rest.find('^');
        if (caret == std::string_view::npos) {
            piece = pieces.rest;
            pieces.done = true;
        } else {
            piece = pieces.rest.substr(0, caret);
            pieces.rest.remove_prefix(caret + 1);
        }
        auto trimmed = text::trim_white(piece);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

std::string format_person_name(std::string_view name) {
    std::string_view group;
    bool found = false;
    // Uses the first '='-separated group that is not blank, so "=X^Y" takes "X^Y".
    while (!found) {
        const size_t eq = name.find('=');
        std::string_view candidate = name.substr(0, eq);
        if (!text::trim_white(candidate).empty()) {
            group = candidate;
            found = true;
        }
        if (eq == std::string_view::npos) break;
        name.remove_prefix(eq + 1);
    }
    if (!found) return {};
    NamePieces pieces{group};
    auto first = next_name_piece(pieces);
    if (!first) return {};
    std::string rest;
    while (auto piece = next_name_piece(pieces)) {
        if (!rest.empty()) rest.push_back(' ');
        rest += *piece;
    }
    if (rest.empty()) return *first;
    // The first piece is followed by a comma and the rest joined by spaces: "A^B^C" becomes "A, B
    // C".
    return fmt::format("{}, {}", *first, rest);
}

std::string format_date(std::string_view date) {
    const std::string_view t = text::trim_white(date);
    // Exactly eight digits become YYYY-MM-DD; any other input is returned trimmed and otherwise
    // unchanged.
    if (t.size() == 8 && t.find_first_not_of("0123456789") == std::string_view::npos)
        return fmt::format("{}-{}-{}", t.substr(0, 4), t.substr(4, 2), t.substr(6, 2));
    return std::string(t);
}

std::string format_time(std::string_view time) {
    const std::string_view t = text::trim_white(time);
    size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    // Counts only leading digits, so "143015.5" gives "14:30:15" and "1430" gives "14:30"; fewer
    // than four digits are returned trimmed.
    if (digits >= 6) return fmt::format("{}:{}:{}", t.substr(0, 2), t.substr(2, 2), t.substr(4, 2));
    if (digits >= 4) return fmt::format("{}:{}", t.substr(0, 2), t.substr(2, 2));
    return std::string(t);
}

}  // namespace attrs
