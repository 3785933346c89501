// The rows of the Tags window, read from a file's data set, its filter and the Tags
// button's action.
#include "app/tags.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/app_texts.hpp"
#include "common/text.hpp"
#include "dicom/reader.hpp"

namespace app {

namespace {

// Reads one element of the file-meta group (0002); a missing element or a value that yields no
// text gives an empty string, so its row still appears with an empty value.
std::string meta_text(const dicom::DataSet& meta, uint16_t element) {
    const dicom::Element* e = meta.find(0x0002, element);
    if (!e) return {};
    return meta.text(*e).value_or(std::string());
}

// Checked before every push, item rows included, so the list stops at exactly kMaxTagRows.
bool full(const std::vector<TagRow>& rows) { return rows.size() >= kMaxTagRows; }

// The dictionary's keyword without the "RETIRED_" that the reader's dictionary puts
// before the keywords of retired attributes: the standard's keyword is the plain one.
std::string attribute_name(dicom::Tag tag) {
    constexpr std::string_view kRetired = "RETIRED_";
    std::string name = dicom::tag_keyword(tag);
    if (name.starts_with(kRetired)) name.erase(0, kRetired.size());
    return name;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Only A to Z are mapped, so every byte of a multi-byte character passes unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether the lower-cased haystack contains the (already lower-cased) needle. Tag texts,
// keywords and most values are ASCII, where lower-casing is a byte map: that path
// allocates nothing, which matters with 20,000 rows filtered on every frame.
bool contains_lowered(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    // The byte-wise path compares each haystack byte lower-cased against the needle as given,
    // which is why the needle must already be lower-cased.
    if (is_ascii(haystack))
        return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                           [](char h, char n) { return ascii_lower(h) == n; }) != haystack.end();
    // Non-ASCII text is lower-cased as a whole copy first, since a byte map would not cover those
    // characters.
    return text::to_lower(haystack).find(needle) != std::string::npos;
}

}  // namespace

TagRow tag_row_meta(const std::string& tag, const std::string& name, const std::string& value) {
    // The depth is always 0: file-meta rows are never nested.
    return TagRow{tag, "UI", name, std::string(text::trim_trailing_nul(value)), 0};
}

std::string tag_value_text(const dicom::DataSet& dataset, const dicom::Element& element) {
    if (element.is_sequence()) return fmt::format(text_of(Text::ItemCount), element.items.size());
    if (element.is_encapsulated()) return fmt::format(text_of(Text::FragmentCount), element.fragments.size());
    // Every value but the first adds a backslash, so 162 values make at least 161
    // characters, trailing blanks trimmed or not: values beyond those cannot reach the
    // shown part and are never formatted.
    const auto values = dataset.values(element, kMaxTagValueChars + 2);
    if (!values) return {};
    std::string value;
    for (size_t i = 0; i < values->size(); ++i) {
        if (i) value.push_back('\\');
        value += (*values)[i];
    }
    while (!value.empty() && (value.back() == '\0' || value.back() == ' ')) value.pop_back();
    // Counted in code points, not bytes, so a multi-byte name is not cut mid-character; 161 code
    // points or more keep the first 160 plus "…".
    if (text::count_code_points(value) > kMaxTagValueChars)
        value = std::string(text::first_code_points(value, kMaxTagValueChars)) + "…";
    return value;
}

void collect_tag_rows(const dicom::DataSet& dataset, uint64_t depth, std::vector<TagRow>& rows) {
    for (const dicom::Element& element : dataset.elements()) {
        if (full(rows)) return;
        std::string name = attribute_name(element.tag);
        // An odd group number marks a private attribute in DICOM, so a private tag missing from
        // the dictionary reads "(private)" rather than the unknown mark.
        if (name.empty()) name = text_of(element.tag.group % 2 == 1 ? Text::PrivateName : Text::Unknown);
        rows.push_back(TagRow{fmt::format("({:04X},{:04X})", element.tag.group, element.tag.element),
                              std::string(dicom::vr_name(element.vr)), std::move(name),
                              tag_value_text(dataset, element), depth});
        // The depth test comes after the row is pushed, so a sequence too deep still shows its own
        // row with its item count. A top-level sequence (depth 0) puts item rows at depth 1 and
        // their elements at depth 2, so each nesting adds 2.
        if (depth > kMaxExpandedTagDepth || !element.is_sequence()) continue;
        for (size_t i = 0; i < element.items.size(); ++i) {
            if (full(rows)) return;
            rows.push_back(TagRow{"", "", fmt::format(text_of(Text::ItemRow), i + 1), "", depth + 1});
            // An empty item pointer still gets its numbered row, with nothing under it.
            if (element.items[i]) collect_tag_rows(*element.items[i], depth + 2, rows);
        }
    }
}

std::vector<TagRow> file_tag_rows(const dicom::File& file) {
    std::vector<TagRow> rows;
    // The four file-meta rows are always present, empty-valued when the file lacks them; with no
    // data set they are the only rows.
    rows.push_back(tag_row_meta("(0002,0002)", "MediaStorageSOPClassUID", meta_text(file.meta, 0x0002)));
    rows.push_back(tag_row_meta("(0002,0003)", "MediaStorageSOPInstanceUID", meta_text(file.meta, 0x0003)));
    rows.push_back(tag_row_meta("(0002,0010)", "TransferSyntaxUID", meta_text(file.meta, 0x0010)));
    rows.push_back(tag_row_meta("(0002,0012)", "ImplementationClassUID", meta_text(file.meta, 0x0012)));
    if (file.dataset) collect_tag_rows(*file.dataset, 0, rows);
    return rows;
}

std::optional<std::filesystem::path> tags_file(const ViewerApp& app) {
    const ViewportState& cell = active_cell(app);
    if (!cell.assigned_series) return std::nullopt;
    const SeriesRecord* series = model::find_series(app.media.model, *cell.assigned_series);
    if (!series) return std::nullopt;
    // The image index counts from the start of the cell's frame range, so the file position is
    // that start plus the index.
    const uint64_t first = cell.frame_range ? cell.frame_range->first : 0;
    const uint64_t position = first + cell.image_index;
    // The lower bound rejects a sum that wrapped past the top of uint64_t.
    if (position >= first && position < series->frames.size()) {
        const FrameRef& ref = series->frames[size_t(position)];
        if (ref.instance < series->instances.size() && series->instances[ref.instance].file)
            return *series->instances[ref.instance].file;
    }
    // Falls back to the series' first file when the current image has none or lies outside the
    // frames.
    if (!series->instances.empty() && series->instances.front().file) return *series->instances.front().file;
    return std::nullopt;
}

void open_tags(ViewerApp& app) {
    const auto path = tags_file(app);
    if (!path) return;
    app.tags = TagsView{};  // the old rows go before the new ones are built
    const dicom::OpenResult opened = dicom::open_file(*path, dicom::ReadMode::UpToPixelData);
    if (!opened.file)
        app.tags = TagsView{*path, opened.error};
    else
        app.tags = TagsView{*path, file_tag_rows(*opened.file)};
    // The window waits for the characters of what it shows (update.cpp): asked for now.
    std::string texts = text::lossy_utf8(path->string());
    // The error text or every row's name and value are gathered into one string, and the request
    // replaces any earlier glyph wait.
    if (const auto* error = std::get_if<std::string>(&app.tags.content))
        texts += *error;
    else
        for (const TagRow& row : std::get<std::vector<TagRow>>(app.tags.content)) texts.append(row.name).append(row.value);
    app.tags_glyphs = app.ctx.request_glyphs(texts);
}

std::string tag_filter_needle(std::string_view filter) { return text::to_lower(text::trim_white(filter)); }

bool tag_row_matches(const TagRow& row, std::string_view needle) {
    return contains_lowered(row.tag, needle) || contains_lowered(row.name, needle) ||
           contains_lowered(row.value, needle);
}

size_t next_matching_tag_row(const std::vector<TagRow>& rows, std::string_view needle, size_t from) {
    for (size_t i = from; i < rows.size(); ++i)
        if (tag_row_matches(rows[i], needle)) return i;
    return rows.size();
}

std::vector<size_t> matching_tag_rows(const std::vector<TagRow>& rows, std::string_view needle) {
    std::vector<size_t> out;
    // An empty needle passes every row, so the result will be as long as the list.
    if (needle.empty()) out.reserve(rows.size());
    // Each search resumes one past the last match, walking the rows once in order.
    for (size_t i = next_matching_tag_row(rows, needle, 0); i < rows.size();
         i = next_matching_tag_row(rows, needle, i + 1))
        out.push_back(i);
    return out;
}

std::string tag_row_line(const TagRow& row) {
    // Padding only widens a field; a longer tag, VR or name is not cut and pushes the later
    // columns right. Depth 2 gives four leading spaces.
    return fmt::format("{}{:<11} {:<2} {:<34} {}", std::string(size_t(row.depth) * 2, ' '), row.tag, row.vr, row.name,
                       tag_value_one_line(row.value));
}

std::string tag_value_one_line(std::string_view value) {
    // Most values have no break and are copied unchanged without the loop.
    if (!has_line_break(value)) return std::string(value);
    std::string line;
    // "↵" takes three bytes in UTF-8, so each break adds up to two; the extra eight cover a few
    // breaks without regrowth.
    line.reserve(value.size() + 8);
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\r' && c != '\n') {
            line.push_back(c);
            continue;
        }
        // A CR directly followed by LF is skipped as one break, so "a\r\nb" gives "a↵b", not two
        // marks.
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
        line += "↵";
    }
    return line;
}

bool has_line_break(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace app
