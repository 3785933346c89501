// The auxiliary windows. Index:
// [SECTION] Text styles
// [SECTION] Window frames
// [SECTION] Problems
// [SECTION] Tags
// [SECTION] Help / About
// [SECTION] Licence window
#include "app/windows.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/app_texts.hpp"
#include "app/draw_text.hpp"
#include "app/help_text.hpp"
#include "app/licence_layout.hpp"
#include "app/licence_texts.hpp"
#include "app/tags.hpp"
#include "app/theme.hpp"
#include "app/ui_text.hpp"
#include "common/text.hpp"
#include "platform/toolkit_internals.hpp"

namespace app {

//-----------------------------------------------------------------------------
// [SECTION] Text styles
//-----------------------------------------------------------------------------

namespace {

ImVec4 weak() { return ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled); }
ImVec4 strong() { return ImGui::GetStyleColorVec4(ImGuiCol_Text); }

void label(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

void coloured(ImU32 colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    label(text);
    ImGui::PopStyleColor();
}

void coloured(const ImVec4& colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    label(text);
    ImGui::PopStyleColor();
}

// A label shortened with "…" to the width left in the row; the whole text shows while the
// pointer rests on a shortened one.
void fitted(std::string_view text) {
    const std::string shown = elide_text(ImGui::GetFont(), ImGui::GetFontSize(), text, ImGui::GetContentRegionAvail().x);
    label(shown);
    if (shown != text && ImGui::IsItemHovered()) whole_text_tooltip(text);
}

// A label that wraps at the right edge of the available width. (ImGui's formatted text
// functions cut long texts at their temporary buffer; the unformatted one does not.)
void wrapped(std::string_view text) {
    ImGui::PushTextWrapPos(0.0f);
    label(text);
    ImGui::PopTextWrapPos();
}

// Runs `draw` with a font of the atlas shown at `size` pixels: the atlas holds one size
// per role, the others are scaled from it.
template <typename Draw>
void at_size(ImFont* font, float size, Draw draw) {
    ImGui::PushFont(font);
    const bool scaled = font && font->FontSize > 0 && font->FontSize != size;
    if (scaled) ImGui::SetWindowFontScale(size / font->FontSize);
    draw();
    if (scaled) ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
}

template <typename Draw>
void small(platform::GuiContext& ctx, Draw draw) {
    ImGui::PushFont(ctx.font(platform::FontRole::Small));
    draw();
    ImGui::PopFont();
}

// The whole value of a Tags row, its lines as the file has them. The toolkit breaks
// lines at LF only (and skips CR): a lone CR becomes an LF.
void tag_value_tooltip(std::string_view value) {
    std::string lines(value);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == '\r' && (i + 1 == lines.size() || lines[i + 1] != '\n')) lines[i] = '\n';
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 50);
    label(lines);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Window frames
//-----------------------------------------------------------------------------

float status_bar_height() { return ImGui::GetFrameHeight() + 2 * ImGui::GetStyle().WindowPadding.y; }

viewing::ScreenRect window_room() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    return viewing::ScreenRect::sized(0, 0, std::max(display.x, 1.0f), std::max(display.y - status_bar_height(), 1.0f));
}

void keep_next_window_on_display(const char* name, const viewing::ScreenRect& first, float min_width, bool again) {
    const viewing::ScreenRect area = window_room();
    const ImVec2 room(area.width(), area.height());
    const float narrowest = std::min(min_width, room.x);
    ImGui::SetNextWindowSizeConstraints(ImVec2(narrowest, 0), room);

    const std::optional<platform::toolkit::WindowFrame> window = platform::toolkit::window_frame(name);
    const bool appears = !window || !window->shown_last_frame;
    ImVec2 at(first.left, first.top), size(first.width(), first.height());
    if (!window || (appears && again)) {
        ImGui::SetNextWindowSize(size, again ? ImGuiCond_Always : ImGuiCond_FirstUseEver);
    } else {
        at = window->pos;
        size = window->size;
    }
    // The size the constraints give it in this frame, then a place where all of it shows.
    size = ImVec2(std::clamp(size.x, narrowest, room.x), std::min(size.y, room.y));
    const ImVec2 to(std::clamp(at.x, 0.0f, room.x - size.x), std::clamp(at.y, 0.0f, room.y - size.y));
    if (!window || (appears && again) || to.x != at.x || to.y != at.y) ImGui::SetNextWindowPos(to);
}

bool begin_kept_window(const KeptWindow& window, std::string_view title, bool* open) {
    keep_next_window_on_display(window.id, window.first, window.min_width, window.again);
    const std::string name = fmt::format("{}{}", title, window.id);
    return ImGui::Begin(name.c_str(), open, window.flags);
}

//-----------------------------------------------------------------------------
// [SECTION] Problems
//-----------------------------------------------------------------------------

void problems_window_body(ViewerApp& app, platform::GuiContext& ctx) {
    ImGui::BeginChild("##problem_list");
    // The lines whose characters the fonts hold; a new one joins them once they do.
    const auto& problems = app.media.problems;
    problem_list(std::span(problems.data(), std::min(app.problems_ready, problems.size())), ctx);
    ImGui::EndChild();
}

void problem_list(std::span<const ScanProblem> problems, platform::GuiContext& ctx) {
    // Every entry has the same two lines; the clipper measures the first one.
    ImGuiListClipper clipper;
    clipper.Begin(int(problems.size()));
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const ScanProblem& problem = problems[size_t(i)];
            small(ctx, [&] { fitted(text::lossy_utf8(problem.path.string())); });
            ImGui::PushStyleColor(ImGuiCol_Text, weak());
            fitted("   " + problem.message);
            ImGui::PopStyleColor();
        }
}

//-----------------------------------------------------------------------------
// [SECTION] Tags
//-----------------------------------------------------------------------------

void tags_window_body(ViewerApp& app, platform::GuiContext& ctx) {
    if (app.tags.is_closed()) return;
    small(ctx, [&] {
        ImGui::PushStyleColor(ImGuiCol_Text, weak());
        fitted(text::lossy_utf8(app.tags.path->string()));
        ImGui::PopStyleColor();
    });
    if (const auto* error = std::get_if<std::string>(&app.tags.content)) {
        coloured(text_colours().error, *error);
        return;
    }
    const auto& rows = std::get<std::vector<TagRow>>(app.tags.content);
    tags_filter_box(app.tags_filter);
    const std::vector<size_t> shown = matching_tag_rows(rows, tag_filter_needle(app.tags_filter));
    small(ctx, [&] { coloured(weak(), fmt::format(text_of(Text::OfTotal), shown.size(), rows.size())); });
    tags_row_lines(rows, shown, ctx);
}

void tags_filter_box(std::string& filter) {
    ImGui::AlignTextToFramePadding();
    label(text_of(Text::SearchLabel));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(260);
    ImGui::InputTextWithHint("##tags_filter", text_of(Text::SearchHint), &filter);
    ImGui::SameLine();
    if (ImGui::Button(fmt::format("{}##clear_tags_filter", text_of(Text::ClearSearch)).c_str())) filter.clear();
}

void tags_row_lines(const std::vector<TagRow>& rows, const std::vector<size_t>& shown, platform::GuiContext& ctx) {
    ImGui::BeginChild("##tag_rows", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImFont* mono = ctx.font(platform::FontRole::Mono);
    ImGui::PushFont(mono);
    ImGuiListClipper clipper;
    clipper.Begin(int(shown.size()), ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y);
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const TagRow& row = rows[shown[size_t(i)]];
            label(tag_row_line(row));
            if (has_line_break(row.value) && ImGui::IsItemHovered()) tag_value_tooltip(row.value);
        }
    ImGui::PopFont();
    ImGui::EndChild();
}

//-----------------------------------------------------------------------------
// [SECTION] Help / About
//-----------------------------------------------------------------------------

void about_window_body(ViewerApp& app, platform::GuiContext& ctx, bool& close_requested) {
    // A negative height leaves that much of the window below the scroll area: the Close
    // button keeps its place however low the window is.
    ImGui::BeginChild("##help_contents", ImVec2(0, -40));
    help_text(app.help_logo, ctx);
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 6));
    about_close_button(close_requested);
}

void about_close_button(bool& close_requested) {
    const std::string text(tr("close"));
    const float width = ImGui::CalcTextSize(text.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(ImGui::GetContentRegionAvail().x - width, 0.0f));
    if (ImGui::Button(text.c_str())) close_requested = true;
}

void help_text(const std::optional<platform::Texture>& logo, platform::GuiContext& ctx) {
    const HelpContents& help = help_contents();
    about_logo_row(logo, ctx);
    ImGui::Dummy(ImVec2(0, 6));
    wrapped(help.introduction);
    for (const HelpSection& section : help.sections) {
        help_heading(section.heading, ctx);
        help_bullets(section.bullets);
    }
    help_heading(help.not_supported_heading, ctx);
    wrapped(help.not_supported);
    ImGui::Dummy(ImVec2(0, 10));
    small(ctx, [&] {
        ImGui::PushStyleColor(ImGuiCol_Text, weak());
        wrapped(help.decoding_note);
        ImGui::PopStyleColor();
    });
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::PushStyleColor(ImGuiCol_Text, text_colours().disclaimer);
    wrapped(tr("disclaimer"));
    ImGui::PopStyleColor();
    wrapped(help.licence_note);
    ImGui::Dummy(ImVec2(0, 8));
    small(ctx, [&] {
        ImGui::PushStyleColor(ImGuiCol_Text, weak());
        wrapped(help_closing_line(maker_web_address()));
        ImGui::PopStyleColor();
    });
}

void help_heading(std::string_view text, platform::GuiContext& ctx) {
    ImGui::Dummy(ImVec2(0, 10));
    at_size(ctx.font(platform::FontRole::Heading), 13, [&] { coloured(text_colours().heading, text); });
    ImGui::Dummy(ImVec2(0, 2));
}

void help_bullets(std::span<const std::string_view> texts) {
    for (const std::string_view text : texts) {
        ImGui::Dummy(ImVec2(8, 0));
        ImGui::SameLine(0, 0);
        label("•");
        ImGui::SameLine();
        wrapped(text);  // continuation lines start under the text, not under the bullet
        ImGui::Dummy(ImVec2(0, 2));
    }
}

LogoSize fit_logo(int width, int height, float box) {
    if (width <= 0 || height <= 0) return {box, box};
    const float scale = std::min(box / float(width), box / float(height));
    return {float(width) * scale, float(height) * scale};
}

void about_logo_row(const std::optional<platform::Texture>& logo, platform::GuiContext& ctx) {
    constexpr float kBox = 64;
    // The block's height from its lines (name at 18, version, three small lines, the
    // links row), so the logo can be centred on it in the same frame.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float small_line = ctx.font(platform::FontRole::Small)->FontSize;
    const float block = 18 + ImGui::GetFontSize() + 3 * small_line + ImGui::GetFrameHeight() + 5 * style.ItemSpacing.y;
    const LogoSize size = logo ? fit_logo(logo->width, logo->height, kBox) : LogoSize{kBox, kBox};
    const float top = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(top + std::max((block - size.height) / 2, 0.0f));
    if (logo && *logo)
        ImGui::Image(logo->imgui_id(), ImVec2(size.width, size.height));
    else
        ImGui::Dummy(ImVec2(size.width, size.height));
    ImGui::SameLine();
    ImGui::SetCursorPosY(top + std::max((size.height - block) / 2, 0.0f));
    ImGui::BeginGroup();
    about_version_block(ctx);
    ImGui::EndGroup();
}

void about_version_block(platform::GuiContext& ctx) {
    at_size(ctx.font(platform::FontRole::Body), 18, [&] { coloured(strong(), kAppName); });
    coloured(weak(), fmt::format(text_of(Text::VersionLine), kAppVersion));
    small(ctx, [&] {
        for (const std::string_view line : rights_lines()) label(line);
    });
    about_links(ctx);
}

void about_links(platform::GuiContext& ctx) {
    const WebAddress site = maker_web_address();
    const float row = ImGui::GetFrameHeight();  // the buttons' height: the link is centred on it
    small(ctx, [&] {
        // A link: the host name, underlined under the pointer, the full address as its
        // hover text; a click hands the address to the default application.
        const ImVec2 size = ImGui::CalcTextSize(site.host.c_str());
        const ImVec2 corner = ImGui::GetCursorScreenPos();
        if (ImGui::InvisibleButton("##maker_site", ImVec2(std::max(size.x, 1.0f), row))) open_maker_site(site);
        const ImVec2 at(corner.x, corner.y + std::max((row - size.y) / 2, 0.0f));
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImU32 colour = text_colours().link;
        draw->AddText(at, colour, site.host.c_str());
        if (ImGui::IsItemHovered()) {
            draw->AddLine(ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y), colour);
            ctx.set_cursor(platform::Cursor::Hand);
            tooltip(site.full);
        }
    });
    ImGui::SameLine(0, 8);
    if (ImGui::Button(text_of(Text::ViewLicence))) set_licence_choice(ctx, kLicenceAgreement);
    ImGui::SameLine();
    if (ImGui::Button(text_of(Text::ThirdPartyLicences))) set_licence_choice(ctx, kLicenceReport);
}

//-----------------------------------------------------------------------------
// [SECTION] Licence window
//-----------------------------------------------------------------------------

namespace {

// The identifier of the choice in the temporary per-widget memory ("LICN").
constexpr ImGuiID kLicenceChoiceId = 0x4C49434E;

}  // namespace

uint8_t licence_choice(platform::GuiContext& ctx) {
    return uint8_t(ctx.temp_storage().GetInt(kLicenceChoiceId, 0) & 0xFF);
}

void set_licence_choice(platform::GuiContext& ctx, uint8_t choice) {
    ctx.temp_storage().SetInt(kLicenceChoiceId, choice);
}

std::string licence_window_title(uint8_t choice) {
    return fmt::format(text_of(Text::DashJoined), kAppName,
                       text_of(choice == kLicenceAgreement ? Text::LicenceWord : Text::ThirdPartyLicences));
}

std::string_view licence_text(uint8_t choice) {
    return choice == kLicenceAgreement ? licence_agreement() : third_party_licences();
}

viewing::ScreenRect licence_window_place(const viewing::ScreenRect& about, float display_width, float room_height) {
    constexpr float kWidth = 640, kHeight = 560, kNarrowest = 320, kGap = 8;
    const float right_x = about.right + kGap;
    const float right_room = display_width - right_x;
    const float left_room = about.left - kGap;
    float x = 0, width = 0;
    if (right_room >= kWidth || (left_room < kWidth && right_room >= left_room && right_room >= kNarrowest)) {
        width = std::min(kWidth, right_room);
        x = right_x;
    } else if (left_room >= kNarrowest) {
        width = std::min(kWidth, left_room);
        x = about.left - kGap - width;
    } else {
        width = std::min(kWidth, display_width);
        x = std::max(display_width - width, 0.0f);
    }
    const float height = std::min(kHeight, room_height);
    const float y = std::clamp(about.top, 0.0f, std::max(room_height - height, 0.0f));
    return viewing::ScreenRect::sized(x, y, width, height);
}

void show_licence_window(platform::GuiContext& ctx, const viewing::ScreenRect& about) {
    const uint8_t choice = licence_choice(ctx);
    if (choice == kLicenceNone) return;
    bool open = true;
    // Opened over the About window it would hide the buttons that choose its text.
    const viewing::ScreenRect room = window_room();
    // One identifier for both texts: the choice changes title and text of one window.
    const KeptWindow window{
        .id = "###licence", .first = licence_window_place(about, room.width(), room.height()), .again = true};
    if (begin_kept_window(window, licence_window_title(choice), &open)) licence_window_body(licence_text(choice), ctx);
    ImGui::End();
    if (!open) set_licence_choice(ctx, kLicenceNone);
}

void licence_window_body(std::string_view text, platform::GuiContext& ctx) {
    ImGui::BeginChild("##licence_text");
    licence_text_label(text, ctx);
    ImGui::EndChild();
}

void licence_text_label(std::string_view text, platform::GuiContext& ctx) {
    // The window shows the same text frame after frame: its blocks are worked out once.
    static std::string laid_out;
    static std::vector<LicenceBlock> blocks;
    if (text != laid_out) {
        blocks = licence_blocks(text);
        laid_out = text;
    }
    ImFont* mono = ctx.font(platform::FontRole::MonoSmall);
    constexpr float kSize = 12;
    auto width_of = [&](std::string_view s) { return text_width(mono, kSize, s); };
    const float blank = width_of(" ");
    for (const LicenceBlock& block : blocks) {
        if (block.gap_before) ImGui::Dummy(ImVec2(0, kSize / 2));
        if (block.kind == LicenceBlock::Kind::Title) {
            at_size(ctx.font(platform::FontRole::Body), 18, [&] { coloured(strong(), block.text); });
            continue;
        }
        if (block.kind == LicenceBlock::Kind::Heading) {
            help_heading(block.text, ctx);
            continue;
        }
        // Monospace: the lines after a list item's first start under its text, by blanks.
        const size_t hang = block.marker.empty() ? 0 : text::count_code_points(block.marker) + 1;
        const float room = ImGui::GetContentRegionAvail().x - float(block.indent + hang) * blank;
        std::string lines;
        for (const std::string_view line : wrap_at_blanks(block.text, room, width_of)) {
            if (lines.empty())
                lines.append(block.indent, ' ').append(block.marker).append(hang ? " " : "");
            else
                lines.append("\n").append(block.indent + hang, ' ');
            lines.append(line);
        }
        at_size(mono, kSize, [&] { label(lines); });
    }
}

}  // namespace app
