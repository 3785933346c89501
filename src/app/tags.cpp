#include "app/tags.hpp"

#include <fmt/format.h>

#include "dicom/reader.hpp"
#include "text.hpp"

namespace app {

namespace {

constexpr size_t kMaxRows = 20'000;
constexpr size_t kMaxValueChars = 160;
constexpr uint64_t kMaxExpandedDepth = 5;

std::string meta_text(const dicom::DataSet& meta, uint16_t element) {
    const dicom::Element* e = meta.find(0x0002, element);
    if (!e) return {};
    return meta.text(*e).value_or(std::string());
}

std::string value_text(const dicom::DataSet& dataset, const dicom::Element& element) {
    if (element.is_sequence()) return fmt::format("<{} item(s)>", element.items.size());
    if (element.is_encapsulated()) return fmt::format("<{} fragment(s)>", element.fragments.size());
    std::string value = dataset.text(element).value_or(std::string());
    while (!value.empty() && (value.back() == '\0' || value.back() == ' ')) value.pop_back();
    if (text::count_code_points(value) > kMaxValueChars)
        value = std::string(text::first_code_points(value, kMaxValueChars)) + "…";
    return value;
}

}  // namespace

TagRow tag_row_meta(const std::string& tag, const std::string& name, const std::string& value) {
    return TagRow{tag, "UI", name, std::string(text::trim_trailing_nul(value)), 0};
}

void collect_tag_rows(const dicom::DataSet& dataset, uint64_t depth, std::vector<TagRow>& rows) {
    for (const dicom::Element& element : dataset.elements()) {
        if (rows.size() >= kMaxRows) return;
        std::string name = dicom::tag_keyword(element.tag);
        if (name.empty()) name = element.tag.group % 2 == 1 ? "(private)" : "?";
        rows.push_back(TagRow{fmt::format("({:04X},{:04X})", element.tag.group, element.tag.element),
                              std::string(dicom::vr_name(element.vr)), std::move(name), value_text(dataset, element),
                              depth});
        if (depth > kMaxExpandedDepth || !element.is_sequence()) continue;
        for (size_t i = 0; i < element.items.size(); ++i) {
            rows.push_back(TagRow{"", "", fmt::format("Item #{}", i + 1), "", depth + 1});
            if (element.items[i]) collect_tag_rows(*element.items[i], depth + 2, rows);
        }
    }
}

std::optional<std::filesystem::path> tags_file(const ViewerApp& app) {
    const ViewportState& cell = app.active;
    if (!cell.assigned_series) return std::nullopt;
    const SeriesRecord* series = model::find_series(app.model, *cell.assigned_series);
    if (!series) return std::nullopt;
    const uint64_t first = cell.frame_range ? cell.frame_range->first : 0;
    const uint64_t position = first + cell.image_index;
    if (position >= first && position < series->frames.size()) {
        const FrameRef& ref = series->frames[size_t(position)];
        if (ref.instance < series->instances.size() && series->instances[ref.instance].file)
            return *series->instances[ref.instance].file;
    }
    if (!series->instances.empty() && series->instances.front().file) return *series->instances.front().file;
    return std::nullopt;
}

void open_tags(ViewerApp& app) {
    const auto path = tags_file(app);
    if (!path) return;
    const dicom::OpenResult opened = dicom::open_file(*path, dicom::ReadMode::UpToPixelData);
    if (!opened.file) {
        app.tags = TagsView{*path, opened.error};
        return;
    }
    std::vector<TagRow> rows;
    const dicom::DataSet& meta = opened.file->meta;
    rows.push_back(tag_row_meta("(0002,0002)", "MediaStorageSOPClassUID", meta_text(meta, 0x0002)));
    rows.push_back(tag_row_meta("(0002,0003)", "MediaStorageSOPInstanceUID", meta_text(meta, 0x0003)));
    rows.push_back(tag_row_meta("(0002,0010)", "TransferSyntaxUID", meta_text(meta, 0x0010)));
    rows.push_back(tag_row_meta("(0002,0012)", "ImplementationClassUID", meta_text(meta, 0x0012)));
    if (opened.file->dataset) collect_tag_rows(*opened.file->dataset, 0, rows);
    app.tags = TagsView{*path, std::move(rows)};
}

}  // namespace app
