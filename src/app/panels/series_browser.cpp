// The series browser. Index:
// [SECTION] Colours, rules and layout
// [SECTION] Drawing
// [SECTION] Requests
#include "app/panels/series_browser.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "app/app_texts.hpp"
#include "app/catalogue_texts.hpp"
#include "app/documents/document_request.hpp"
#include "app/draw_text.hpp"
#include "app/selection.hpp"
#include "app/theme.hpp"
#include "app/ui_text.hpp"
#include "common/text.hpp"
#include "dicom/attrs.hpp"

namespace app {

//-----------------------------------------------------------------------------
// [SECTION] Colours, rules and layout
//-----------------------------------------------------------------------------

std::array<uint8_t, 4> badge_colour(std::string_view badge, bool has_images) {
    // One badge colour and every badge text that takes it.
    struct Row {
        std::initializer_list<std::string_view> texts;
        std::array<uint8_t, 3> rgb;
    };
    // Built once, on the first call; the document badges take their texts from the UI text table,
    // so they match what series_badge_text puts on the row.
    static const Row rows[] = {
        {{"CT"}, {40, 110, 170}},
        {{"MR"}, {110, 80, 170}},
        {{"US"}, {40, 140, 120}},
        {{"CR", "DX", "XA", "RF", "MG"}, {160, 100, 40}},
        {{"PT", "NM"}, {170, 70, 70}},
        {{app::text_of(app::Text::BadgeReport)}, {50, 130, 80}},
        {{app::text_of(app::Text::BadgePdf)}, {180, 60, 60}},
        {{app::text_of(app::Text::BadgeEcg), app::text_of(app::Text::BadgeWaveform)}, {190, 70, 100}},
        {{app::text_of(app::Text::BadgeVideo)}, {150, 80, 150}},
    };
    // Grey for any badge text no row lists; when a row matches, its colour replaces this with full
    // alpha, e.g. "DX" gives {160, 100, 40, 255}.
    std::array<uint8_t, 4> colour{90, 90, 90, 255};
    for (const Row& row : rows)
        if (std::find(row.texts.begin(), row.texts.end(), badge) != row.texts.end())
            colour = {row.rgb[0], row.rgb[1], row.rgb[2], 255};
    // Alpha is scaled too, so the colour stays premultiplied: CT {40, 110, 170, 255} becomes {18,
    // 50, 77, 115}, since lround takes 49.5 to 50 and 76.5 to 77.
    if (!has_images)
        for (uint8_t& channel : colour) channel = uint8_t(std::lround(channel * 0.45));
    return colour;
}

std::array<uint8_t, 4> badge_text_colour(bool has_images, platform::Theme theme) {
    // A dimmed badge lets the background through: over the light theme's pale grey it
    // reads at about 2 : 1 against white, 8 : 1 against near-black.
    if (!has_images && theme == platform::Theme::Light) return {20, 20, 20, 255};
    return {255, 255, 255, 255};
}

bool patient_starts_open(size_t patient_index, size_t patient_count) {
    // With 10 patients every header starts open; with 11 only the first one does.
    return patient_index == 0 || patient_count < 11;
}

bool study_starts_open(size_t patient_index, size_t study_index, size_t total_studies) {
    // The limit counts studies across all patients: with 30 every study starts open, with 31 only
    // the first study of the first patient.
    return total_studies < 31 || (patient_index == 0 && study_index == 0);
}

std::vector<SeriesKey> shown_series(const ViewerApp& app) {
    std::vector<SeriesKey> keys;
    auto add = [&](const ViewportState& cell) {
        // A linear search keeps each key once, in the order of the first viewport that shows it;
        // cells with no series add nothing.
        if (cell.assigned_series && std::find(keys.begin(), keys.end(), *cell.assigned_series) == keys.end())
            keys.push_back(*cell.assigned_series);
    };
    for (const ViewportState& cell : app.viewports) add(cell);
    return keys;
}

// Example: a row from 0 to 300 with a 20 px count, shown: badge 4 to 40, count at 274, label at 56
// (16 px leaves room for the dot at 48), label width 274 − 14 − 56 = 204.
SeriesRowLayout series_row_layout(float row_left, float row_right, float count_width, bool shown) {
    SeriesRowLayout l;
    l.badge_left = row_left + 4;
    l.badge_right = l.badge_left + 36;
    l.count_left = row_right - 6 - count_width;
    l.label_left = l.badge_right + (shown ? 16.0f : 6.0f);
    // The label keeps at least 10 px even when the count text would leave less, so in a very
    // narrow row the two may overlap.
    l.label_max_width = std::max(10.0f, l.count_left - 14 - l.label_left);
    l.dot_x = l.badge_right + 8;
    return l;
}

void request_catalogue_glyphs(const StudyModel& model, const platform::GuiContext& ctx) {
    // All the texts are joined into one string so the shell gets a single request per call.
    std::string texts;
    for (const PatientRecord& patient : model.patients) {
        texts += patient.patient_name;
        texts += patient.patient_id;
        texts += patient.sex;
        for (const StudyRecord& study : patient.studies) {
            texts += study.study_description;
            for (const SeriesRecord& series : study.series) {
                texts += series.series_description;
                texts += series.modality;
            }
        }
    }
    ctx.request_glyphs_ahead(texts);
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------

namespace {

// Height of each series row's clickable area.
constexpr float kRowHeight = 22;

// A premultiplied colour as the draw list wants it (straight alpha).
ImU32 straight(const std::array<uint8_t, 4>& c) {
    // Zero alpha returns fully transparent at once, which also keeps the division below from
    // dividing by zero.
    if (c[3] == 0) return 0;
    // Each colour channel is divided by alpha and clamped to 255: the dimmed CT badge {18, 50, 77,
    // 115} becomes {40, 111, 171, 115}.
    auto channel = [&](uint8_t v) { return int(std::min(255L, std::lround(v * 255.0 / c[3]))); };
    return IM_COL32(channel(c[0]), channel(c[1]), channel(c[2]), c[3]);
}

void text_at(ImDrawList* draw, ImFont* font, float size, ImVec2 at, ImU32 colour, std::string_view text) {
    draw->AddText(font, size, at, colour, text.data(), text.data() + text.size());
}

ImVec2 text_size(ImFont* font, float size, std::string_view text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// Both must hold: the toolkit carries a payload of the series type, and the app still holds the
// series it describes.
bool series_is_dragged(const ViewerApp& app) {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    return payload && payload->IsDataType(kSeriesDragType) && app.series_drag;
}

// What one frame of the browser knows besides the catalogue.
struct BrowserFrame {
    ViewerApp& app;
    platform::GuiContext& ctx;
    BrowserRequests requests;
    std::vector<SeriesKey> shown;
    size_t patient_count = 0;
    size_t study_count = 0;
};

void study_series_rows(BrowserFrame& f, const PatientRecord& patient, const StudyRecord& study) {
    ImFont* font = f.ctx.font(platform::FontRole::Body);
    ImFont* row_font = f.ctx.font(platform::FontRole::ListRow);  // the count and the label
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (const SeriesRecord& series : study.series) {
        const SeriesKey key = model::series_key(patient, study, series);
        const bool selected = f.app.selected_series == key;
        const bool shown = std::find(f.shown.begin(), f.shown.end(), key) != f.shown.end();
        const bool has_images = !series.frames.empty();
        // Only a series without images is walked (per frame, so not the large ones).
        const bool has_documents = !has_images && !model::document_instance_indices(series.instances).empty();

        // Substitute keys ("(no series uid) {folder}") and reused UIDs repeat across
        // studies and patients: the row's identity takes the patient and the study (pushed
        // by the callers) and the series.
        ImGui::PushID(series.series_key.data(), series.series_key.data() + series.series_key.size());
        // Keeps the button's size above zero when the panel is squeezed to nothing, since the
        // toolkit rejects an empty button.
        const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        // The button is submitted even for rows scrolled out of view, so the layout height and the
        // clicks stay right; only the painting below is skipped for them.
        const bool clicked = ImGui::InvisibleButton("##row", ImVec2(width, kRowHeight));
        const bool hovered = ImGui::IsItemHovered();
        // The double-click is only taken while the pointer is over this row; its first click also
        // sets the select request below.
        const bool double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        const ImVec2 r0 = ImGui::GetItemRectMin(), r1 = ImGui::GetItemRectMax();

        if (ImGui::IsItemVisible()) {
            if (selected)
                draw->AddRectFilled(r0, r1, ImGui::GetColorU32(ImGuiCol_Header), 3.0f);
            else if (hovered)
                draw->AddRectFilled(r0, r1, ImGui::GetColorU32(ImGuiCol_HeaderHovered), 3.0f);

            // The count is measured before the layout, because the label's room depends on where
            // the count starts.
            const std::string count = series_count_text(series);
            const float count_width = text_size(row_font, 11, count).x;
            const SeriesRowLayout l = series_row_layout(r0.x, r1.x, count_width, shown);
            const float cy = (r0.y + r1.y) / 2;

            const std::string badge_text = series_badge_text(series);
            const ImVec2 b0(l.badge_left, r0.y + 3), b1(l.badge_right, r0.y + 3 + 16);
            draw->AddRectFilled(b0, b1, straight(badge_colour(badge_text, has_images)), 3.0f);
            // The badge text is shortened to 32 px so it fits inside the 36 px badge with a little
            // margin.
            const std::string badge = elide_text(font, 10.5f, badge_text, 32);
            const ImVec2 badge_size = text_size(font, 10.5f, badge);
            // Centres the text both ways inside the badge rectangle, at most 16 px tall.
            text_at(draw, font, 10.5f, ImVec2((b0.x + b1.x - badge_size.x) / 2, (b0.y + b1.y - badge_size.y) / 2),
                    straight(badge_text_colour(has_images, drawing_theme())), badge);

            const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
            text_at(draw, row_font, 11, ImVec2(l.count_left, cy - text_size(row_font, 11, count).y / 2), weak, count);

            const std::string label = elide_text(row_font, 13, series_row_label(series), l.label_max_width);
            text_at(draw, row_font, 13, ImVec2(l.label_left, cy - text_size(row_font, 13, label).y / 2),
                    has_images ? ImGui::GetColorU32(ImGuiCol_Text) : weak, label);

            // Drawn in the 16 px gap series_row_layout leaves before the label of a shown series.
            if (shown) draw->AddCircleFilled(ImVec2(l.dot_x, cy), 3.0f, text_colours().accent);
        }

        bool dragging = false;
        // Only rows with images or documents can be dragged; an empty series has nothing to place
        // in a viewport.
        if ((has_images || has_documents) && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
            // The payload is rebuilt only when a drag starts or moves to another series, not on
            // every frame the drag lasts.
            if (!f.app.series_drag || !(f.app.series_drag->key == key))
                f.app.series_drag = series_drag_payload(patient, study, series);
            // The toolkit gets one empty byte; the viewport reads the series from app.series_drag.
            ImGui::SetDragDropPayload(kSeriesDragType, "", 1);  // a marker; the payload is series_drag
            ImGui::EndDragDropSource();
            dragging = true;
        }
        // SDL has no grabbing hands: the move cursor while dragging, the hand over a row.
        if (dragging)
            f.ctx.set_cursor(platform::Cursor::ResizeAll);
        else if (hovered && !ImGui::GetDragDropPayload())
            f.ctx.set_cursor(platform::Cursor::Hand);

        // No tooltip while anything is being dragged, so it does not cover the drop target.
        if (hovered && !ImGui::GetDragDropPayload()) tooltip(series_hover_text(series));
        if (clicked) f.requests.select = key;
        // Images take priority: a series with images loads, and documents are only opened for a
        // series that has none.
        if (double_clicked) {
            if (has_images)
                f.requests.load = key;
            else if (has_documents)
                f.requests.open_document = key;
        }
        // Pops the series ID pushed at the top of the loop; every pass pushes and pops once.
        ImGui::PopID();
    }
}

void patient_body(BrowserFrame& f, size_t patient_index, const PatientRecord& patient) {
    // The detail line is drawn only when the text is not empty.
    if (const std::string detail = patient_detail_text(patient); !detail.empty())
        ImGui::TextDisabled("%s", detail.c_str());
    for (size_t s = 0; s < patient.studies.size(); ++s) {
        const StudyRecord& study = patient.studies[s];
        const std::string header = study_header_text(study);
        // Studies are identified by their key under the patient IDs pushed by patient_list, so the
        // same key under two patients stays two headers.
        ImGui::PushID(study.study_key.data(), study.study_key.data() + study.study_key.size());
        // ImGuiCond_Once applies the starting state only the first time this header's ID is seen;
        // after that the user's toggling is kept.
        ImGui::SetNextItemOpen(study_starts_open(patient_index, s, f.study_count), ImGuiCond_Once);
        // With NoTreePushOnOpen an open header pushes no tree level, so no TreePop is needed and
        // the series rows are not indented.
        const bool open = ImGui::TreeNodeEx("##study", ImGuiTreeNodeFlags_SpanAvailWidth |
                                                           ImGuiTreeNodeFlags_NoTreePushOnOpen, "%s", header.c_str());
        if (ImGui::IsItemHovered()) {
            // A double-click on the header asks to show the whole study, whether or not it is
            // open.
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) f.requests.show_study = model::study_key(patient, study);
            if (!ImGui::GetDragDropPayload()) tooltip(fmt::format("{}\n{}", header, tr("study_hint")));
        }
        if (open) study_series_rows(f, patient, study);
        ImGui::PopID();
    }
}

void patient_list(BrowserFrame& f) {
    const std::vector<PatientRecord>& patients = f.app.media.model.patients;
    // With no patients, one wrapped hint takes the place of the tree.
    if (patients.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("%s", std::string(tr("no_series")).c_str());
        ImGui::PopTextWrapPos();
        return;
    }
    for (size_t i = 0; i < patients.size(); ++i) {
        const PatientRecord& patient = patients[i];
        const std::string header = patient_header_text(patient);
        // The open state is kept under the patient's ID and name.
        ImGui::PushID(patient.patient_id.data(), patient.patient_id.data() + patient.patient_id.size());
        ImGui::PushID(patient.patient_name.data(), patient.patient_name.data() + patient.patient_name.size());
        // As for studies, the starting state is applied once per ID, and it depends on the
        // position i in the current list.
        ImGui::SetNextItemOpen(patient_starts_open(i, f.patient_count), ImGuiCond_Once);
        ImGui::PushFont(f.ctx.font(platform::FontRole::Body));
        // The accent colour is pushed only around the header, so the body is drawn in the normal
        // text colour.
        ImGui::PushStyleColor(ImGuiCol_Text, text_colours().accent);
        // A collapsing header pushes no tree level, so, as for studies, there is nothing to pop
        // when it is open.
        const bool open = ImGui::TreeNodeEx("##patient", ImGuiTreeNodeFlags_CollapsingHeader, "%s", header.c_str());
        ImGui::PopStyleColor();
        ImGui::PopFont();
        if (ImGui::IsItemHovered() && !ImGui::GetDragDropPayload()) tooltip(header);
        if (open) patient_body(f, i, patient);
        // Two pops for the ID and name pushed above.
        ImGui::PopID();
        ImGui::PopID();
    }
}

}  // namespace

// Clears the drag when no series drag is under way, or when the left button is neither held nor
// released this frame; on the release frame it is kept so the viewport can still take it.
void series_browser_panel(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect&) {
    // The payload lives until the frame of the release (when the viewport takes it); the
    // toolkit's marker lingers one frame longer, and a drop elsewhere is taken by no one.
    if (!series_is_dragged(app) ||
        (!ImGui::IsMouseDown(ImGuiMouseButton_Left) && !ImGui::IsMouseReleased(ImGuiMouseButton_Left)))
        app.series_drag.reset();

    // The counts are filled after the shown series, because BrowserFrame's fields are in that
    // order.
    BrowserFrame f{app, ctx, {}, shown_series(app)};
    f.patient_count = app.media.model.patients.size();
    // Sums studies over all patients, the total study_starts_open compares with 31.
    for (const PatientRecord& patient : app.media.model.patients) f.study_count += patient.studies.size();

    // EndChild is called whether or not BeginChild returned true, as the toolkit requires.
    if (ImGui::BeginChild("##series_browser", ImVec2(0, 0), false)) {
        // Tightens only the vertical gap between items to 3 px; the horizontal gap stays the
        // style's.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 3));
        patient_list(f);
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    // Applied only after the whole tree has been drawn, so the catalogue is not changed while it
    // is walked.
    apply_browser_requests(app, ctx, f.requests);
}

//-----------------------------------------------------------------------------
// [SECTION] Requests
//-----------------------------------------------------------------------------

void apply_browser_requests(ViewerApp& app, const platform::GuiContext& ctx, const BrowserRequests& requests) {
    // A double-click also carries the select of its first click, so a series is both selected and
    // then loaded.
    if (requests.select) app.selected_series = *requests.select;
    if (requests.load) open_series(app, *requests.load);
    if (requests.show_study) show_study(app, *requests.show_study, true);
    if (requests.open_document) {
        // The series is opened before its documents are looked up, in the same call.
        open_series(app, *requests.open_document);
        std::vector<InstanceRecord> documents =
            document_instances_of_series(app.media.model.patients, *requests.open_document);
        // Only the first: one click should not start a viewer per object.
        if (!documents.empty()) open_document_externally(app, ctx, std::move(documents.front()));
    }
}

}  // namespace app
