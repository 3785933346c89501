// The dose summary of a radiation-dose report: its key figures and irradiation events as
// a section of the report page.
#include "documents/dose_summary.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/text.hpp"
#include "dicom/attrs.hpp"
#include "documents/content_items.hpp"
#include "documents/documents_texts.hpp"
#include "documents/html.hpp"

namespace documents {

using dicom::DataSet;

namespace {

// Concept codes whose numeric items count as key figures whatever their names say; a code match is
// checked before any name phrase.
constexpr std::string_view kKeyFigureCodes[] = {"113812", "113813", "113722", "113725", "113726", "113727",
                                                "113728", "113729", "113730", "113855", "113731", "113732"};
// Phrases searched for anywhere in the lower-cased concept name, so a longer name such as "Dose
// Length Product Total (CT)" still matches.
constexpr std::string_view kKeyFigurePhrases[] = {"dose length product total", "dose area product total",
                                                  "dose (rp) total", "total fluoro time",
                                                  "total number of irradiation events"};
// Concept codes of the containers that each start one irradiation event in the summary.
constexpr std::string_view kEventContainerCodes[] = {"113706", "113819"};
// Concept names, compared whole after lower-casing, that always go into an event's descriptive
// column, even when the item is numeric.
constexpr std::string_view kEventDescriptors[] = {"acquisition protocol", "irradiation event type", "target region",
                                                  "ct acquisition type",  "series description",     "datetime started"};
// Bound on an event's numeric rows, checked only when a call of collect_irradiation_event begins,
// so rows added inside the loop of that same call are not stopped until the next nested call.
constexpr size_t kMaxEventValueRows = 60;
// Shared depth bound of both walks: a call returns at depth 25 or more, so depths 0 to 24 are
// read.
constexpr unsigned kDoseDepthLimit = 24;

// Exact, case-sensitive match against a fixed list by linear search.
template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// A numeric item is a key figure by its code, or else by a listed phrase inside its name; with no
// code and an empty name it never is.
bool is_key_figure(const std::optional<std::string>& code, const std::string& name) {
    if (code && listed(kKeyFigureCodes, *code)) return true;
    const std::string lower = text::to_lower(name);
    return std::any_of(std::begin(kKeyFigurePhrases), std::end(kKeyFigurePhrases),
                       [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

// The value text of an item inside an irradiation event.
std::optional<std::string> event_value_text(const DataSet& item, const std::string& type) {
    // Applies a formatter only to a present value; an absent value stays absent.
    const auto mapped = [](std::optional<std::string> v, auto f) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        return f(*v);
    };
    // Value types not listed here, such as PNAME, IMAGE or CONTAINER, give no text, so such items
    // add no row to an event.
    if (type == "NUM") return measured_value_text(item);
    if (type == "TEXT") return attrs::get_text(&item, 0x0040, 0xA160);
    if (type == "CODE") return concept_name_text(item, 0xA168);
    if (type == "DATE") return mapped(attrs::get_string(&item, 0x0040, 0xA121), attrs::format_date);
    if (type == "TIME") return mapped(attrs::get_string(&item, 0x0040, 0xA122), attrs::format_time);
    if (type == "UIDREF") return attrs::get_string(&item, 0x0040, 0xA124);
    if (type == "DATETIME") return mapped(attrs::get_string(&item, 0x0040, 0xA120), datetime_text);
    return std::nullopt;
}

}  // namespace

// Needs the number itself; units alone give nothing. When the units are missing, the trailing
// space is trimmed, so "12.4 " becomes "12.4".
std::optional<std::string> measured_value_text(const DataSet& item) {
    const DataSet* measured = first_item(item, 0x0040, 0xA300);
    if (!measured) return std::nullopt;
    const auto number = attrs::get_string(measured, 0x0040, 0xA30A);
    if (!number) return std::nullopt;
    const std::string text = fmt::format("{} {}", *number, concept_name_text(*measured, 0x08EA).value_or(""));
    return std::string(text::trim_white(text));
}

// Event containers are handed to collect_irradiation_event and skipped by this walk; every other
// item is searched for key figures and then descended into.
void collect_dose_summary(std::span<const dicom::DataSetPtr> items, unsigned depth, DoseSummary& summary) {
    if (depth > kDoseDepthLimit) return;
    for (const auto& ptr : items) {
        if (!ptr) continue;
        const DataSet& item = *ptr;
        const std::string type = value_type_of(item);
        const auto code = concept_code_of(item);
        const auto* children = sequence_items(item, 0x0040, 0xA730);
        // An event is added even when its container has no children, so it is still counted and
        // gets a numbered table row with empty cells.
        if (type == "CONTAINER" && code && listed(kEventContainerCodes, *code)) {
            IrradiationEvent event;
            if (children) collect_irradiation_event(*children, depth + 1, event);
            summary.events.push_back(std::move(event));
            continue;
        }
        // Once kMaxKeyFigures figures are kept, further numeric items are ignored, but their
        // children are still walked for events.
        if (type == "NUM" && summary.key_figures.size() < kMaxKeyFigures) {
            const std::string name = concept_name_text(item, 0xA043).value_or("");
            // A figure needs a measured value; its name may be empty when only the code matched.
            if (is_key_figure(code, name))
                if (auto value = measured_value_text(item)) summary.key_figures.emplace_back(name, std::move(*value));
        }
        // Children of a numeric item are walked too, after its own figure is taken.
        if (children) collect_dose_summary(*children, depth + 1, summary);
    }
}

// Flattens every descendant of an event container into the same event, nested containers included,
// without headings for them.
void collect_irradiation_event(std::span<const dicom::DataSetPtr> items, unsigned depth, IrradiationEvent& event) {
    if (depth > kDoseDepthLimit || event.value_rows.size() > kMaxEventValueRows) return;
    for (const auto& ptr : items) {
        if (!ptr) continue;
        const DataSet& item = *ptr;
        const std::string type = value_type_of(item);
        // A nested container adds no row itself, but its children are still read below.
        if (type != "CONTAINER") {
            if (auto value = event_value_text(item, type)) {
                std::string name = concept_name_text(item, 0xA043).value_or("");
                if (listed(kEventDescriptors, text::to_lower(name)))
                    event.event_rows.emplace_back(std::move(name), std::move(*value));
                else if (type == "NUM")
                    event.value_rows.emplace_back(std::move(name), std::move(*value));
                else
                    event.event_rows.emplace_back(std::move(name), std::move(*value));
            }
        }
        if (const auto* children = sequence_items(item, 0x0040, 0xA730))
            collect_irradiation_event(*children, depth + 1, event);
    }
}

// Puts "<br>" between the parts, never after the last: no parts give "", one part gives itself.
// Parts are inserted as given, so callers escape them first.
std::string join_with_line_breaks(std::span<const std::string> parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += "<br>";
        out += parts[i];
    }
    return out;
}

void dose_section_html(std::string& out, const DoseSummary& summary) {
    out += fmt::format("<h2>{}</h2>\n", text_of(Text::DoseSummary));
    if (!summary.key_figures.empty()) {
        out += "<div class=\"kpi\">";
        for (const auto& [name, value] : summary.key_figures)
            out += fmt::format("<div><b>{}</b><span>{}</span></div>", html_escape(value), html_escape(name));
        out += "</div>\n";
    }
    // The "no figures" sentence appears only when both figures and events are empty; figures
    // without events end the section after the figures.
    if (summary.key_figures.empty() && summary.events.empty()) {
        out += fmt::format("<p><em>{}</em></p>\n", text_of(Text::NoDoseFigures));
        return;
    }
    if (summary.events.empty()) return;
    // The heading text is a format string that takes the number of events.
    out += fmt::format("<h3>{}</h3>\n", fmt::format(text_of(Text::IrradiationEvents), summary.events.size()));
    out += fmt::format("<table class=\"data\"><tr><th>{}</th><th>{}</th><th>{}</th></tr>\n", text_of(Text::EventNumber),
                       text_of(Text::Event), text_of(Text::Values));
    for (size_t i = 0; i < summary.events.size(); ++i) {
        const IrradiationEvent& event = summary.events[i];
        // One vector is reused for both cells and cleared between them, so the value column does
        // not repeat the descriptors.
        std::vector<std::string> cells;
        for (const auto& [name, value] : event.event_rows)
            cells.push_back(fmt::format("<b>{}</b>: {}", html_escape(name), html_escape(value)));
        const std::string event_cell = join_with_line_breaks(cells);
        cells.clear();
        for (const auto& [name, value] : event.value_rows)
            cells.push_back(fmt::format("{}: <b>{}</b>", html_escape(name), html_escape(value)));
        out += fmt::format("<tr><td class=\"num\">{}</td><td>{}</td><td>{}</td></tr>\n", i + 1, event_cell,
                           join_with_line_breaks(cells));
    }
    out += "</table>\n";
}

}  // namespace documents
