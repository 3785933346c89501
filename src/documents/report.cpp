// The structured-report page. Nothing here fails: a missing attribute only leaves
// something out.
#include "documents/report.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/text.hpp"
#include "dicom/attrs.hpp"
#include "dicom/sop_class.hpp"
#include "documents/content_items.hpp"
#include "documents/documents_texts.hpp"
#include "documents/dose_summary.hpp"

namespace documents {

namespace {

using dicom::DataSet;

// Formats a present value and then escapes the result, so text produced by the formatter is
// escaped as well.
template <class F>
std::optional<std::string> escaped_map(const std::optional<std::string>& value, F f) {
    if (!value) return std::nullopt;
    return html_escape(f(*value));
}

// The value HTML of a content item by its value type.
std::optional<std::string> value_html(const DataSet& item, const std::string& type) {
    // An item without a value type still gets a row, with an empty value.
    if (type.empty()) return std::nullopt;
    if (type == "NUM") return numeric_item_html(item);
    if (type == "TEXT") return text_value_html(item);
    if (type == "CODE") return text_item_html(concept_name_text(item, 0xA168));
    if (type == "DATE") return date_html(item);
    if (type == "TIME") return time_html(item);
    if (type == "DATETIME") return datetime_html(item);
    if (type == "PNAME") return person_name_html(item);
    if (type == "UIDREF") return text_item_html(attrs::get_string(&item, 0x0040, 0xA124));
    // Referenced objects are shown only by the referenced SOP Instance UID, which is empty when
    // the reference item or UID is missing.
    if (type == "IMAGE" || type == "COMPOSITE" || type == "WAVEFORM") {
        const DataSet* ref = first_item(item, 0x0008, 0x1199);
        const std::string uid = ref ? attrs::get_string(ref, 0x0008, 0x1155).value_or("") : "";
        return fmt::format("<em>{}</em> {}", text_of(Text::ReferencedObject), html_escape(uid));
    }
    if (type == "SCOORD" || type == "SCOORD3D" || type == "TCOORD")
        return fmt::format("<em>{}</em>", text_of(Text::Coordinates));
    // Any other value type is named by its escaped type text.
    return fmt::format("<em>{}</em>", fmt::format(text_of(Text::ValueOfType), html_escape(type)));
}

}  // namespace

std::optional<std::string> text_item_html(const std::optional<std::string>& value) {
    return escaped_map(value, [](const std::string& v) { return v; });
}

std::optional<std::string> person_name_html(const DataSet& item) {
    return escaped_map(attrs::get_string(&item, 0x0040, 0xA123),
                       [](const std::string& v) { return attrs::format_person_name(v); });
}

std::optional<std::string> datetime_html(const DataSet& item) {
    return escaped_map(attrs::get_string(&item, 0x0040, 0xA120), [](const std::string& v) { return datetime_text(v); });
}

std::optional<std::string> time_html(const DataSet& item) {
    return escaped_map(attrs::get_string(&item, 0x0040, 0xA122),
                       [](const std::string& v) { return attrs::format_time(v); });
}

std::optional<std::string> date_html(const DataSet& item) {
    return escaped_map(attrs::get_string(&item, 0x0040, 0xA121),
                       [](const std::string& v) { return attrs::format_date(v); });
}

// Unlike measured_value_text, a missing number still yields the units alone.
std::optional<std::string> numeric_item_html(const DataSet& item) {
    const DataSet* measured = first_item(item, 0x0040, 0xA300);
    if (!measured) return std::nullopt;
    const std::string text = fmt::format("{} {}", attrs::get_string(measured, 0x0040, 0xA30A).value_or(""),
                                         concept_name_text(*measured, 0x08EA).value_or(""));
    return html_escape(text::trim_white(text));
}

// Turns CR-LF and lone CR into LF, escapes the text (which keeps LF), then replaces each LF with
// "<br>". For example, "a\r\nb\rc" becomes "a<br>\nb<br>\nc". Escaping must come first, or the
// inserted tags would be escaped too.
std::optional<std::string> text_value_html(const DataSet& item) {
    const auto value = attrs::get_text(&item, 0x0040, 0xA160);
    if (!value) return std::nullopt;
    const std::string_view trimmed = text::trim_white(*value);
    std::string lines;
    lines.reserve(trimmed.size());
    for (size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == '\r') {
            if (i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
            lines += '\n';
        } else {
            lines += trimmed[i];
        }
    }
    std::string out;
    for (const char c : html_escape(lines)) {
        if (c == '\n')
            out += "<br>\n";
        else
            out += c;
    }
    return out;
}

// The budget is shared by reference across the whole page, and each rendered item uses one unit.
// Once it reaches zero, every remaining item is skipped silently.
void render_content_item(std::string& out, const DataSet& item, unsigned depth, uint32_t& budget) {
    if (depth >= kReportDepthLimit || budget == 0) return;
    --budget;
    const std::string type = value_type_of(item);
    const auto name = concept_name_text(item, 0xA043);
    if (type == "CONTAINER") {
        // Top-level items start at depth 1, giving h2; depth 5 or more stays at h6.
        const unsigned level = std::clamp(depth + 1, 2u, 6u);
        out += fmt::format("<h{0}>{1}</h{0}>\n", level, html_escape(name.value_or(text_of(Text::Section))));
    } else {
        const auto value = value_html(item, type);
        out += "<div class=\"row\"><span class=\"n\">";
        // The relationship is shown in lower case unless it is CONTAINS.
        if (const auto rel = attrs::get_string(&item, 0x0040, 0xA010); rel && *rel != "CONTAINS")
            out += fmt::format("<span class=\"rel\">{}</span>", html_escape(text::to_lower(*rel)));
        if (name) out += html_escape(*name);
        out += "</span><span class=\"v\">";
        if (value) out += *value;
        out += "</span></div>\n";
    }
    // The child wrapper is written even when every child is skipped by the depth or budget limit.
    if (const auto* children = sequence_items(item, 0x0040, 0xA730)) {
        out += "<div class=\"child\">\n";
        for (const auto& child : *children)
            if (child) render_content_item(out, *child, depth + 1, budget);
        out += "</div>\n";
    }
}

std::string structured_report_html(const DataSet& ds) {
    std::string out;
    const std::string title = concept_name_text(ds, 0xA043).value_or(text_of(Text::StructuredReport));
    html_page_head(out, title, "");
    html_header_table(out, ds, true);
    const auto sop_class = attrs::get_string(&ds, 0x0008, 0x0016);
    const auto row = sop_class ? dicom::find_sop_class(*sop_class) : std::nullopt;
    // Dose reports get the summary before the full tree, which then follows under its own heading.
    if (row && row->dose_report) {
        DoseSummary summary;
        if (const auto* items = sequence_items(ds, 0x0040, 0xA730)) collect_dose_summary(*items, 0, summary);
        dose_section_html(out, summary);
        out += fmt::format("<h2>{}</h2>\n", text_of(Text::FullReport));
    }
    uint32_t budget = kReportItemBudget;
    if (const auto* items = sequence_items(ds, 0x0040, 0xA730); items && !items->empty()) {
        for (const auto& item : *items)
            if (item) render_content_item(out, *item, 1, budget);
    } else {
        out += fmt::format("<p><em>{}</em></p>\n", text_of(Text::NoContentItems));
        // Counts referenced instances over every evidence item and every series, for a page that
        // has no content items.
        uint64_t referenced = 0;
        if (const auto* evidence = sequence_items(ds, 0x0040, 0xA375))
            for (const auto& e : *evidence)
                if (const auto* series = e ? sequence_items(*e, 0x0008, 0x1115) : nullptr)
                    for (const auto& s : *series)
                        if (const auto* sops = s ? sequence_items(*s, 0x0008, 0x1199) : nullptr)
                            referenced += sops->size();
        if (referenced > 0) out += fmt::format("<p>{}</p>\n", fmt::format(text_of(Text::RefersToImages), referenced));
    }
    html_page_end(out, text_of(Text::StructuredReport));
    return out;
}

}  // namespace documents
