// The status bar. Index:
// [SECTION] Texts
// [SECTION] Row
// [SECTION] Dose button
#include "app/panels/status_bar.hpp"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <imgui.h>

#include "app/documents/document_request.hpp"
#include "app/draw_text.hpp"
#include "app/panels/panel_texts.hpp"
#include "app/theme.hpp"
#include "app/ui_text.hpp"
#include "common/text.hpp"
#include "dicom/attrs.hpp"

namespace app {

//-----------------------------------------------------------------------------
// [SECTION] Texts
//-----------------------------------------------------------------------------

std::string catalogue_summary(const StudyModel& model) {
    // 64-bit counters, summed over every patient, study and series.
    uint64_t studies = 0, images = 0, documents = 0;
    for (const PatientRecord& patient : model.patients) {
        studies += patient.studies.size();
        for (const StudyRecord& study : patient.studies)
            for (const SeriesRecord& series : study.series) {
                images += series.frames.size();
                documents += model::document_instance_indices(series.instances).size();
            }
    }
    // The words come from the UI text table and the numbers go in between, in the order
    // CatalogueSummary expects.
    std::string summary =
        fmt::format(extra::text_of(extra::Text::CatalogueSummary), studies, tr("studies"), images, tr("images"));
    if (documents != 0)
        summary += fmt::format(extra::text_of(extra::Text::DocumentsSummary), documents, tr("documents"));
    return summary;
}

// Precedence: a finished scan (its elapsed time set) gives cancelled, no DICOM or the summary; a
// running scan gives its counts; otherwise the notice, or an empty string.
std::string scan_state_text(const ViewerApp& app) {
    if (app.media.scan_elapsed) {
        if (app.media.scan_cancelled) return std::string(tr("scan_cancelled"));
        // A scan that finished with zero instances reports no DICOM rather than a summary of
        // zeros.
        if (app.media.model.instance_count == 0) return std::string(tr("no_dicom"));
        return catalogue_summary(app.media.model);
    }
    if (app.media.scan)
        return fmt::format(extra::text_of(extra::Text::ScanProgress), tr("scanning"), app.media.files_seen, tr("files"),
                           app.media.dicom_found, tr("images_found"));
    return app.notice.value_or(std::string());
}

std::string loading_text(uint64_t pending) {
    return fmt::format(extra::text_of(extra::Text::WithCount), tr("loading_images"), pending);
}

std::string problems_button_text(size_t problems) {
    return fmt::format(extra::text_of(extra::Text::WithCount), tr("problems"), problems);
}

std::string diagnostics_text(const ViewerApp& app, uint64_t pending) {
    // Shifting by 20 turns bytes into whole MiB, rounding down: 1,572,864 bytes shows as 1.
    return fmt::format(extra::text_of(extra::Text::CacheDiagnostics), tr("cache"), app.media.cache.used_bytes >> 20,
                       app.media.cache.budget_bytes >> 20, app.media.cache.entries.size(), tr("frames"), pending,
                       tr("pending"), app.grid_rows, app.grid_cols);
}

uint64_t pending_decodes(const ViewerApp& app) {
    // Zero when no decode queue exists yet.
    return app.media.decode.queue ? loader::pending_count(*app.media.decode.queue) : 0;
}

std::optional<std::pair<float, float>> progress_block(float x0, float width, float t) {
    const float block = 0.3f * width;
    const float phase = std::fmod(t * 0.9f, 1.0f);
    const float start = x0 - block + phase * (width + block);
    const float end = start + block;
    const float s = std::max(start, x0), e = std::min(end, x0 + width);
    // When the block lies wholly outside the bar, e.g. at phase 0 where it ends at the left edge,
    // there is nothing to draw.
    if (!(e > s)) return std::nullopt;
    return std::pair(s, e);
}

//-----------------------------------------------------------------------------
// [SECTION] Row
//-----------------------------------------------------------------------------

namespace {

// Places the items of one row left to right, each centred vertically.
class Row {
public:
    // Every item is centred on the row's frame height, measured from the window's starting cursor
    // row.
    Row() : top_(ImGui::GetCursorStartPos().y), height_(ImGui::GetFrameHeight()) {}

    // Each item after the first goes on the same line, then the vertical position is set so an
    // item of item_height is centred in the row.
    void place(float item_height) {
        if (!first_) ImGui::SameLine();
        first_ = false;
        ImGui::SetCursorPosY(top_ + (height_ - item_height) / 2);
    }
    float height() const { return height_; }

private:
    float top_;
    float height_;
    bool first_ = true;
};

// A text as a plain item: drawn where the cursor is, whatever the line's text baseline
// (a button earlier in the row would push text items down to its frame padding).
void text_item(ImFont* font, std::string_view text, ImU32 colour) {
    // Drawn straight to the draw list at the cursor, then a dummy of the same size reserves the
    // space, moves the cursor on and gives the hover test an item.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size());
    ImGui::GetWindowDrawList()->AddText(font, font->FontSize, at, colour, text.data(), text.data() + text.size());
    ImGui::Dummy(size);
}

// A text item shortened with "…" to a width; the whole text shows while the pointer rests
// on a shortened one.
void fitted_text_item(ImFont* font, std::string_view text, float width, ImU32 colour) {
    // A negative width is treated as zero.
    const std::string shown = elide_text(font, font->FontSize, text, std::max(width, 0.0f));
    text_item(font, shown, colour);
    // The tooltip appears only when the text was actually shortened.
    if (shown != text && ImGui::IsItemHovered()) whole_text_tooltip(text);
}

// A text of the row, no wider than `width`.
void label(Row& row, ImFont* font, std::string_view text, float width, std::optional<ImU32> colour = std::nullopt) {
    row.place(font->FontSize);
    fitted_text_item(font, text, width, colour ? *colour : ImGui::GetColorU32(ImGuiCol_Text));
}

// A 1 px vertical line the full row height, placed at x + 0.5 so it falls on one pixel column.
void separator(Row& row) {
    row.place(row.height());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 0.5f, at.y), ImVec2(at.x + 0.5f, at.y + row.height()),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::Dummy(ImVec2(1, row.height()));
}

// The bar is 8 px tall, so the row centres it with that height.
void progress_item(Row& row, platform::GuiContext& ctx, float width) {
    row.place(8);
    progress_bar(ctx, width);
}

}  // namespace

// A dark rounded track with the sliding block on top; the space is reserved with a dummy before
// painting.
void progress_bar(platform::GuiContext& ctx, float width) {
    const ImVec2 r0 = ImGui::GetCursorScreenPos();
    const ImVec2 r1(r0.x + width, r0.y + 8);
    ImGui::Dummy(ImVec2(width, 8));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(r0, r1, IM_COL32(50, 50, 50, 255), 4.0f);
    if (const auto block = progress_block(r0.x, width, float(ImGui::GetTime())))
        draw->AddRectFilled(ImVec2(block->first, r0.y), ImVec2(block->second, r1.y), IM_COL32(70, 150, 230, 255), 4.0f);
    // Asks for another frame in 40 ms, so the block keeps moving while nothing else triggers a
    // repaint.
    ctx.request_repaint_after(std::chrono::milliseconds(40));
}

void status_panel(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect&) { status_bar(app, ctx); }

// Gives the wanted widths back unchanged when they fit; otherwise earlier entries keep the most,
// each later positive entry keeping at least `least`. Example: room 100, wanted {80, 0, 60}, least
// 10 gives {80, 0, 20}.
std::vector<float> shared_widths(float room, const std::vector<float>& wanted, float least) {
    float total = 0;
    for (const float w : wanted) total += w;
    // A total equal to the room also fits.
    if (total <= room) return wanted;
    // Counts the positive entries; zero or negative ones get width 0 and claim no room.
    size_t later = size_t(std::count_if(wanted.begin(), wanted.end(), [](float w) { return w > 0; }));
    std::vector<float> widths(wanted.size(), 0.0f);
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i] <= 0) continue;
        --later;
        // Leaves `least` for each positive entry still to come, but never goes below `least` (or
        // the entry's own width if smaller), so when room is very short the sum can exceed it.
        widths[i] = std::clamp(room - least * float(later), std::min(least, wanted[i]), wanted[i]);
        room -= widths[i];
    }
    return widths;
}

void status_bar(ViewerApp& app, platform::GuiContext& ctx) {
    ImFont* small = ctx.font(platform::FontRole::Small);
    const TextColours& colours = text_colours();
    const ImGuiStyle& style = ImGui::GetStyle();
    // An empty text measures 0, which the layout below takes as "not shown".
    const auto width_of = [&](std::string_view s) { return s.empty() ? 0.0f : text_width(small, small->FontSize, s); };

    // What the row shows.
    const std::string disclaimer(tr("disclaimer"));
    // Only a finished or running scan gets the scan text; otherwise the notice stands alone.
    const std::string scan =
        app.media.scan_elapsed || app.media.scan ? scan_state_text(app) : app.notice.value_or(std::string());
    // Pending decodes are counted only once the scan has finished.
    const uint64_t pending = app.media.scan_elapsed ? pending_decodes(app) : 0;
    const std::string loading = pending > 0 ? loading_text(pending) : std::string();
    const std::string problems = problems_button_text(app.media.problems.size());
    const std::string status = app.status ? app.status->text : std::string();
    extra::StatusRightGroup group = extra::status_right_group(app, ctx);

    // Where the row is too narrow for all of it, its texts are shortened: the layout and
    // the diagnostics first, then the scan's texts, the status message last. The
    // disclaimer, the separators, the bars and the buttons keep their widths.
    std::vector<float> fixed{width_of(disclaimer), 1};
    // The separator and the 90 px loading bar, present only while decodes are pending after a
    // scan.
    if (app.media.scan_elapsed && pending > 0) fixed.insert(fixed.end(), {1, 90});
    // The 150 px bar of a scan still running.
    if (!app.media.scan_elapsed && app.media.scan) fixed.push_back(150);
    if (!app.media.problems.empty()) fixed.push_back(width_of(problems) + 2 * style.FramePadding.x);
    if (!status.empty()) fixed.push_back(1);
    if (!group.reports.empty()) fixed.push_back(group.dose_width);
    const std::vector<float> wanted{width_of(status), width_of(scan), width_of(loading), group.layout_width,
                                    group.diagnostics_width};
    // What is left after the fixed items and a gap before each, and a gap before each wanted text
    // that is shown.
    float room = ImGui::GetContentRegionAvail().x;
    for (const float w : fixed) room -= w + style.ItemSpacing.x;
    for (const float w : wanted) room -= w > 0 ? style.ItemSpacing.x : 0;
    // One gap is given back because the row's first item has none before it; texts shrink no
    // further than the width of "…".
    const std::vector<float> widths = shared_widths(room + style.ItemSpacing.x, wanted, width_of("…"));

    Row row;
    label(row, small, disclaimer, fixed[0], colours.disclaimer);
    separator(row);
    // The same three cases as scan_state_text, each using the scan slot widths[1].
    if (app.media.scan_elapsed) {
        label(row, small, scan, widths[1]);
        if (pending > 0) {
            separator(row);
            progress_item(row, ctx, 90);
            label(row, small, loading, widths[2]);
        }
    } else if (app.media.scan) {
        progress_item(row, ctx, 150);
        label(row, small, scan, widths[1]);
    } else if (app.notice) {
        label(row, small, scan, widths[1]);
    }

    if (!app.media.problems.empty()) {
        ImGui::PushFont(small);
        row.place(ImGui::GetFrameHeight());
        ImGui::PushStyleColor(ImGuiCol_Text, colours.error);
        // "###" makes the toolkit's identity ignore the count in the label, so the button stays
        // the same item when the number changes.
        if (ImGui::Button((problems + "###problems_button").c_str())) app.show_problems = true;  // the window closes itself
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }

    // The status message is the first entry in wanted, so it is shortened last.
    if (!status.empty()) {
        separator(row);
        label(row, small, status, widths[0], app.status->error ? colours.error : colours.status);
    }

    // The group's total changes by how much the layout and diagnostics texts were shortened here.
    group.width += widths[3] - group.layout_width + widths[4] - group.diagnostics_width;
    group.layout_width = widths[3];
    group.diagnostics_width = widths[4];
    // Continues the row; left is where the group may start at the earliest.
    ImGui::SameLine();
    const float left = ImGui::GetCursorPosX();
    extra::dose_button_and_status(app, ctx, std::move(group), left, ImGui::GetWindowContentRegionMax().x);
}

}  // namespace app

//-----------------------------------------------------------------------------
// [SECTION] Dose button
//-----------------------------------------------------------------------------

namespace extra {

// The study of the active cell's series when it has one; otherwise the study being shown, which
// may also be empty.
std::optional<StudyKey> dose_study_key(const ViewerApp& app) {
    if (const auto& key = app::active_cell(app).assigned_series) return key->study;
    return app.shown_study;
}

std::vector<InstanceRecord> collect_dose_reports(const ViewerApp& app, const StudyKey& study_key) {
    std::vector<InstanceRecord> reports;
    // An unknown study gives an empty list.
    const StudyRecord* study = model::find_study(app.media.model, study_key);
    if (!study) return reports;
    for (const SeriesRecord& series : study->series)
        for (const InstanceRecord& instance : series.instances)
            if (instance.has_dose_report) reports.push_back(model::clone_instance_record(instance));
    return reports;
}

std::string dose_button_label(size_t reports) {
    // Exactly one report shows the plain label; any other count, zero included, shows the number.
    if (reports == 1) return text_of(Text::DoseButton);
    return fmt::format(text_of(Text::DoseButtonCount), reports);
}

std::string dose_menu_entry(size_t number, const InstanceRecord& report) {
    const std::string when =
        fmt::format("{} {}", attrs::format_date(report.content_date), attrs::format_time(report.content_time));
    // The joined date and time are trimmed of surrounding white space before going into the entry.
    return fmt::format(text_of(Text::DoseMenuEntry), number, text::trim_white(when));
}

// A fan: the centre, then 9 points on a 7.5 px radius, 8 steps of π/24 apart, so a 60° sector
// starting at `base`.
std::array<std::array<float, 2>, 10> trefoil_blade(float cx, float cy, double base) {
    std::array<std::array<float, 2>, 10> points;
    points[0] = {cx, cy};
    for (int k = 0; k <= 8; ++k) {
        const double a = base + k * (std::numbers::pi / 3) * 0.125;
        points[size_t(k) + 1] = {cx + float(7.5 * std::cos(a)), cy + float(7.5 * std::sin(a))};
    }
    return points;
}

namespace {

// The dark disc behind the blades and under their centre.
constexpr ImU32 kTrefoilDark = IM_COL32(45, 45, 45, 255);
constexpr const char* kDoseMenu = "##dose_menu";

// The dose button: a 56 × 18 area with the trefoil and its label. True when clicked.
bool dose_button(platform::GuiContext& ctx, size_t reports) {
    // The click area is 56 × 18; the label may draw past it, which status_right_group allows for.
    const bool clicked = ImGui::InvisibleButton("##dose", ImVec2(56, 18));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 r0 = ImGui::GetItemRectMin(), r1 = ImGui::GetItemRectMax();
    const float cy = (r0.y + r1.y) / 2;
    const ImU32 blade = hovered ? IM_COL32(255, 215, 60, 255) : IM_COL32(235, 190, 40, 255);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 c(r0.x + 9, cy);
    // A dark disc of radius 9 frames the 7.5 px blades; the small dark circle and the dot of blade
    // colour at the end form the centre.
    draw->AddCircleFilled(c, 9, kTrefoilDark, 24);
    // Three blades 120° apart make the trefoil.
    for (const double base : {-2 * std::numbers::pi / 3, 0.0, 2 * std::numbers::pi / 3}) {
        const auto points = trefoil_blade(c.x, c.y, base);
        ImVec2 polygon[10];
        for (size_t i = 0; i < points.size(); ++i) polygon[i] = ImVec2(points[i][0], points[i][1]);
        draw->AddConvexPolyFilled(polygon, 10, blade);
    }
    draw->AddCircleFilled(c, 2, kTrefoilDark, 12);
    draw->AddCircleFilled(c, 1.2f, blade, 12);
    ImFont* font = ctx.font(platform::FontRole::Body);
    const std::string text = dose_button_label(reports);
    // Measured at size 11 to centre the label vertically, 23 px in, clear of the trefoil.
    const float h = font->CalcTextSizeA(11, FLT_MAX, 0, text.c_str()).y;
    draw->AddText(font, 11, ImVec2(r0.x + 23, cy - h / 2), ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
    if (hovered) app::tooltip(text_of(Text::DoseHover));
    return clicked;
}

}  // namespace

// One button per report, numbered from 1; a click copies that report and closes the popup, and
// nothing is returned when no button was clicked.
std::optional<InstanceRecord> dose_report_menu(const std::vector<InstanceRecord>& reports) {
    std::optional<InstanceRecord> chosen;
    for (size_t i = 0; i < reports.size(); ++i) {
        // Each entry gets its index as its ID, so entries with equal labels stay separate items.
        ImGui::PushID(int(i));
        if (ImGui::Button(dose_menu_entry(i + 1, reports[i]).c_str())) {
            chosen = model::clone_instance_record(reports[i]);
            ImGui::CloseCurrentPopup();
        }
        ImGui::PopID();
    }
    return chosen;
}

// Gathers the dose reports, the layout line and the diagnostics, and measures them; width sums
// every part shown with one item gap between them.
StatusRightGroup status_right_group(const ViewerApp& app, platform::GuiContext& ctx) {
    StatusRightGroup group;
    if (const auto study = dose_study_key(app)) group.reports = collect_dose_reports(app, *study);
    // No layout line without a title or while MPR is on.
    if (!app.layout_title.empty() && !app.mpr) group.layout = fmt::format(text_of(Text::LayoutLine), app.layout_title);
    if (app.show_diagnostics) group.diagnostics = app::diagnostics_text(app, app::pending_decodes(app));

    const auto width_of = [](ImFont* font, const std::string& s) {
        return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, s.c_str()).x;
    };
    const auto add = [&](float w) { group.width += (group.width > 0 ? ImGui::GetStyle().ItemSpacing.x : 0) + w; };
    if (!group.reports.empty()) {
        // The button's label may run past its 56 px ("Dose (12)"): room for all of it.
        ImFont* body = ctx.font(platform::FontRole::Body);
        // At least 56 px, or the label's start at 23 plus its width: a label 40 px wide gives 63.
        group.dose_width = std::max(
            56.0f, 23 + body->CalcTextSizeA(11, FLT_MAX, 0, dose_button_label(group.reports.size()).c_str()).x);
        add(group.dose_width);
    }
    // The layout width is stored and added to the total in one step.
    if (!group.layout.empty()) add(group.layout_width = width_of(ctx.font(platform::FontRole::Small), group.layout));
    if (!group.diagnostics.empty())
        add(group.diagnostics_width = width_of(ctx.font(platform::FontRole::Mono), group.diagnostics));
    return group;
}

void dose_button_and_status(ViewerApp& app, platform::GuiContext& ctx, StatusRightGroup group, float left, float right) {
    // Zero when none of the three parts is shown.
    if (group.width == 0) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row_top = ImGui::GetCursorStartPos().y;  // the bar holds this one row
    const float row_height = ImGui::GetFrameHeight();
    ImFont* small = ctx.font(platform::FontRole::Small);
    ImFont* mono = ctx.font(platform::FontRole::Mono);

    // Pushed right by the controls before it, the group still ends at the right edge: its
    // texts give up what it lacks, the diagnostics first.
    float over = std::max(left + group.width - right, 0.0f);
    const auto shortened = [&](float width) {
        const float cut = std::min(over, width);
        over -= cut;
        return width - cut;
    };
    // The two declarators are initialised in order, so the diagnostics are cut before the layout.
    const float diagnostics_width = shortened(group.diagnostics_width), layout_width = shortened(group.layout_width);

    // Laid out from the right edge leftwards; drawn left to right.
    float x = std::max(right - group.width, left);
    // Places the next item at the running x in window coordinates, centres it vertically in the
    // row, then moves x past it and a gap.
    auto at = [&](float width, float height) {
        ImGui::SameLine(x);
        ImGui::SetCursorPosY(row_top + (row_height - height) / 2);
        x += width + style.ItemSpacing.x;
    };
    if (!group.diagnostics.empty()) {
        at(diagnostics_width, mono->FontSize);
        app::fitted_text_item(mono, group.diagnostics, diagnostics_width, ImGui::GetColorU32(ImGuiCol_Text));
    }
    if (!group.layout.empty()) {
        at(layout_width, small->FontSize);
        app::fitted_text_item(small, group.layout, layout_width, ImGui::GetColorU32(ImGuiCol_TextDisabled));
    }
    std::vector<InstanceRecord>& reports = group.reports;
    // Without reports only the texts are drawn.
    if (reports.empty()) return;

    at(group.dose_width, 18);
    // Read before the button is submitted, while the cursor still marks its top-left corner.
    const ImVec2 button_top_right(ImGui::GetCursorScreenPos().x + group.dose_width, ImGui::GetCursorScreenPos().y);
    if (dose_button(ctx, reports.size())) {
        // A single report opens at once; with several, the click opens the menu unless it is
        // already open.
        if (reports.size() == 1)
            app::open_document_externally(app, ctx, std::move(reports.front()));
        else if (!ImGui::IsPopupOpen(kDoseMenu))
            ImGui::OpenPopup(kDoseMenu);
    }
    if (reports.size() > 1) {
        // The button sits in the window's bottom right corner: the menu opens upwards,
        // its right edge on the button's.
        ImGui::SetNextWindowPos(button_top_right, ImGuiCond_Always, ImVec2(1, 1));
        if (ImGui::BeginPopup(kDoseMenu)) {
            // A chosen report is opened as a document outside the viewer.
            if (auto chosen = dose_report_menu(reports)) app::open_document_externally(app, ctx, std::move(*chosen));
            ImGui::EndPopup();
        }
    }
}

}  // namespace extra
