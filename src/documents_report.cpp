// The HTML pages of structured reports and the dose summary, and the building blocks
// that the waveform page shares with them. Nothing here fails: a missing attribute only
// leaves something out. Every text from the file passes through html_escape.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "attrs.hpp"
#include "documents.hpp"
#include "text.hpp"

namespace documents {

namespace {

using dicom::DataSet;

// The SOP class values whose pages also get the dose summary section.
constexpr std::string_view kDoseReportClasses[] = {"1.2.840.10008.5.1.4.1.1.88.67", "1.2.840.10008.5.1.4.1.1.88.68"};

// The items of a sequence element, or none when it is absent or not a sequence.
const std::vector<dicom::DataSetPtr>* sequence_items(const DataSet& ds, uint16_t group, uint16_t element) {
    // The returned pointer refers into ds and is valid only while ds is alive.
    const dicom::Element* e = attrs::find_sequence(&ds, group, element);
    return e ? &e->items : nullptr;
}

const DataSet* first_item(const DataSet& ds, uint16_t group, uint16_t element) {
    const auto* items = sequence_items(ds, group, element);
    // Only the first item is examined: a null first item gives nullptr even when later items
    // exist.
    return items && !items->empty() && (*items)[0] ? (*items)[0].get() : nullptr;
}

// Returns an empty string when the attribute is absent; value_html treats an empty type as having
// no value.
std::string value_type_of(const DataSet& item) { return attrs::get_string(&item, 0x0040, 0xA040).value_or(""); }

// Reads the code value from the same first item that concept_name_text(item, 0xA043) reads for the
// item's name, ignoring the meaning.
std::optional<std::string> concept_code_of(const DataSet& item) {
    const DataSet* code = first_item(item, 0x0040, 0xA043);
    return code ? attrs::get_string(code, 0x0008, 0x0100) : std::nullopt;
}

template <class F>
std::optional<std::string> escaped_map(const std::optional<std::string>& value, F f) {
    if (!value) return std::nullopt;
    return html_escape(f(*value));
}

// The value HTML of a content item by its value type.
std::optional<std::string> value_html(const DataSet& item, const std::string& type) {
    // Each value type is dispatched to its helper. The result is already escaped HTML, which
    // render_content_item appends as is.
    if (type.empty()) return std::nullopt;
    if (type == "NUM") return numeric_item_html(item);
    if (type == "TEXT") return text_value_html(item);
    if (type == "CODE") return text_item_html(concept_name_text(item, 0xA168));
    if (type == "DATE") return date_html(item);
    if (type == "TIME") return time_html(item);
    if (type == "DATETIME") return datetime_html(item);
    if (type == "PNAME") return person_name_html(item);
    if (type == "UIDREF") return text_item_html(attrs::get_string(&item, 0x0040, 0xA124));
    // Reference types show the UID of the first referenced item. When there is none, the label
    // still appears, with an empty UID.
    if (type == "IMAGE" || type == "COMPOSITE" || type == "WAVEFORM") {
        const DataSet* ref = first_item(item, 0x0008, 0x1199);
        const std::string uid = ref ? attrs::get_string(ref, 0x0008, 0x1155).value_or("") : "";
        return fmt::format("<em>referenced object</em> {}", html_escape(uid));
    }
    if (type == "SCOORD" || type == "SCOORD3D" || type == "TCOORD") return std::string("<em>coordinates</em>");
    // Any other value type is shown by name, escaped, in parentheses.
    return fmt::format("<em>({} value)</em>", html_escape(type));
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] HTML building blocks
//-----------------------------------------------------------------------------

std::string html_escape(std::string_view text) {
    // Escapes the five HTML-special characters and strips control characters. Other bytes,
    // including multi-byte UTF-8, pass through unchanged. For example, "a<b" followed by byte 0x01
    // becomes "a&lt;b".
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "&quot;"; continue;
            case '&': out += "&amp;"; continue;
            case '\'': out += "&#39;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            // Tab and newline are the only control characters kept. CR falls to the check below
            // and is dropped, which is why text_value_html turns CR into newlines before escaping.
            case '\t':
            case '\n': out += char(c); continue;
            default: break;
        }
        // The remaining C0 controls and DEL are dropped outright.
        if (c < 32 || c == 127) continue;
        // U+0080 … U+009F (the C1 controls) are 0xC2 0x80 … 0xC2 0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out += char(c);
    }
    return out;
}

// Opens html, head, body and main, so every page must be closed with html_page_end. The title is
// escaped once and used both in the title element and in the h1.
void html_page_head(std::string& out, std::string_view title, std::string_view extra_css) {
    const std::string t = html_escape(title);
    out += "<!DOCTYPE html>\n";
    out += "<html><head><meta charset=\"utf-8\">\n";
    out += fmt::format("<title>{}</title>\n", t);
    out += "<style>\n";
    out += "body{font-family:Segoe UI,Helvetica,Arial,sans-serif;margin:0;color:#1d2733;background:#f4f6f8}\n";
    out += ".banner{background:#fff3e0;color:#8a5200;padding:6px 20px;font-size:13px;border-bottom:1px solid #f0d9b0}\n";
    out += "main{max-width:960px;margin:0 auto;padding:20px 28px 40px;background:#fff;min-height:100vh}\n";
    out += "h1{font-size:24px;margin:.2em 0 .6em} h2,h3,h4,h5,h6{margin:1.1em 0 .3em;color:#164a7a}\n";
    out += "table.hdr{border-collapse:collapse;margin-bottom:18px} table.hdr td{padding:2px 14px 2px 0;vertical-align:top}\n";
    out += "table.hdr td:first-child{color:#667;white-space:nowrap}\n";
    out += ".row{display:grid;grid-template-columns:minmax(190px,38%) 1fr;gap:4px 14px;margin:0;padding:3px 0;"
           "line-height:1.45;border-bottom:1px solid #eef1f4}\n";
    out += ".n{font-weight:600} .v{overflow-wrap:anywhere}\n";
    out += ".rel{color:#889;font-size:11px;margin-right:6px;font-weight:400}\n";
    out += ".child{margin-left:22px;border-left:2px solid #e3e8ee;padding-left:12px}\n";
    out += "table.data{border-collapse:collapse;margin:6px 0 16px;font-size:14px} table.data th,table.data "
           "td{border:1px solid #d9e0e7;padding:4px 10px;text-align:left;vertical-align:top}\n";
    out += "table.data th{background:#eef3f8;color:#164a7a} table.data td.num{text-align:right;white-space:nowrap}\n";
    out += ".kpi{display:flex;flex-wrap:wrap;gap:10px;margin:8px 0 16px} .kpi div{background:#eef6ff;border:1px solid "
           "#cfe0f2;border-radius:6px;padding:8px 14px}\n";
    out += ".kpi b{display:block;font-size:20px;color:#164a7a} .kpi span{font-size:12px;color:#556}\n";
    out += "footer{margin-top:30px;color:#889;font-size:12px}\n";
    // Caller CSS is appended unescaped after the base rules, so it can override them.
    out += extra_css;
    out += "\n";
    out += "</style></head><body>\n";
    out += "<div class=\"banner\">For image review only &mdash; not a certified diagnostic workstation.</div>\n";
    out += "<main>\n";
    // The page header ends here; callers append the header table and body content next.
    out += fmt::format("<h1>{}</h1>\n", t);
}

void html_table_row(std::string& out, std::string_view label, const std::optional<std::string>& value) {
    // Absent or empty values produce no row. The label and value are escaped here, so callers pass
    // raw text.
    if (!value || value->empty()) return;
    out += fmt::format("<tr><td>{}</td><td>{}</td></tr>\n", html_escape(label), html_escape(*value));
}

// The rows follow a fixed order, and each row is left out when its attribute is missing. Dates go
// through attrs::format_date.
void html_header_table(std::string& out, const DataSet& ds, bool report) {
    const auto get = [&](uint16_t g, uint16_t e) { return attrs::get_string(&ds, g, e); };
    const auto date = [&](uint16_t g, uint16_t e) -> std::optional<std::string> {
        const auto v = get(g, e);
        return v ? std::optional(attrs::format_date(*v)) : std::nullopt;
    };
    out += "<table class=\"hdr\">\n";
    const auto name = get(0x0010, 0x0010);
    html_table_row(out, "Patient", name ? std::optional(attrs::format_person_name(*name)) : std::nullopt);
    html_table_row(out, "Patient ID", get(0x0010, 0x0020));
    html_table_row(out, "Birth date", date(0x0010, 0x0030));
    html_table_row(out, "Sex", get(0x0010, 0x0040));
    html_table_row(out, "Study date", date(0x0008, 0x0020));
    html_table_row(out, "Study", get(0x0008, 0x1030));
    html_table_row(out, "Series", get(0x0008, 0x103E));
    // Only report pages get the report date, the completion row and the verification row. The time
    // is appended to the date only when it is present.
    if (report) {
        if (const auto content_date = get(0x0008, 0x0023)) {
            const auto content_time = get(0x0008, 0x0033);
            html_table_row(out, "Report date",
                           fmt::format("{} {}", attrs::format_date(*content_date),
                                       content_time ? attrs::format_time(*content_time) : std::string()));
        }
        html_table_row(out, "Completion", get(0x0040, 0xA491));
        html_table_row(out, "Verification", get(0x0040, 0xA493));
    }
    html_table_row(out, "SOP class", get(0x0008, 0x0016));
    out += "</table>\n";
}

// Reads the first item of sequence (0x0040, element). Its meaning is preferred, then its code
// value, and two code values are given the fixed names shown. nullopt is returned when there is no
// item, or neither string is present.
std::optional<std::string> concept_name_text(const DataSet& ds, uint16_t element) {
    const DataSet* code = first_item(ds, 0x0040, element);
    if (!code) return std::nullopt;
    if (auto meaning = attrs::get_string(code, 0x0008, 0x0104)) return meaning;
    auto value = attrs::get_string(code, 0x0008, 0x0100);
    if (value == "111036") return "Mammography CAD Report";
    if (value == "11528-7") return "Radiology Report";
    return value;
}

std::string datetime_text(std::string_view dt) {
    // Counts the leading digits; a fraction or offset after the first non-digit is never used.
    const size_t digits = size_t(std::find_if(dt.begin(), dt.end(), [](char c) { return c < '0' || c > '9'; }) - dt.begin());
    // Fewer than 8 digits: the text is returned unchanged. 8 to 11 digits: the date alone.
    if (digits < 8) return std::string(dt);
    const std::string date = attrs::format_date(dt.substr(0, 8));
    if (digits < 12) return date;
    // The time takes up to 6 digits after the date and pads them on the right with zeros, so four
    // digits "1230" become "123000".
    const std::string time = fmt::format("{:0<6}", dt.substr(8, std::min<size_t>(digits - 8, 6)));
    return fmt::format("{} {}", date, attrs::format_time(time));
}

// Closes the main, body and html elements opened by html_page_head; `what` is escaped into the
// footer.
void html_page_end(std::string& out, std::string_view what) {
    out += fmt::format("<footer>Generated by Brevalt Orvisca from the DICOM {}. The source file is unchanged.</footer>\n",
                       html_escape(what));
    out += "</main></body></html>\n";
}

//-----------------------------------------------------------------------------
// [SECTION] Structured-report pages
//-----------------------------------------------------------------------------

std::optional<std::string> text_item_html(const std::optional<std::string>& value) {
    // The identity transform: the value is only escaped.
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

std::optional<std::string> numeric_item_html(const DataSet& item) {
    const DataSet* measured = first_item(item, 0x0040, 0xA300);
    if (!measured) return std::nullopt;
    // The number and unit are joined by a space and trimmed, so a missing unit leaves no trailing
    // space. A measured item with neither gives an empty string, not nullopt.
    const std::string text = fmt::format("{} {}", attrs::get_string(measured, 0x0040, 0xA30A).value_or(""),
                                         concept_name_text(*measured, 0x08EA).value_or(""));
    return html_escape(text::trim_white(text));
}

std::optional<std::string> text_value_html(const DataSet& item) {
    const auto value = attrs::get_text(&item, 0x0040, 0xA160);
    if (!value) return std::nullopt;
    const std::string_view trimmed = text::trim_white(*value);
    std::string lines;
    lines.reserve(trimmed.size());
    for (size_t i = 0; i < trimmed.size(); ++i) {
        // CRLF and a lone CR both become one newline, because html_escape would drop a CR.
        if (trimmed[i] == '\r') {
            if (i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
            lines += '\n';
        } else {
            lines += trimmed[i];
        }
    }
    std::string out;
    // Newlines become `<br>` only after escaping, so the inserted tags are not escaped themselves.
    for (const char c : html_escape(lines)) {
        if (c == '\n')
            out += "<br>\n";
        else
            out += c;
    }
    return out;
}

void render_content_item(std::string& out, const DataSet& item, unsigned depth, uint32_t& budget) {
    // Items at depth 25 or deeper are not rendered, and neither are their subtrees. Once the
    // shared budget reaches zero, every later item of the whole tree is skipped.
    if (depth >= kReportDepthLimit || budget == 0) return;
    // One unit of budget is spent per rendered item. The budget is passed by reference, so
    // siblings and descendants draw on the same count.
    --budget;
    const std::string type = value_type_of(item);
    const auto name = concept_name_text(item, 0xA043);
    if (type == "CONTAINER") {
        // Containers become headings from h2 to h6. Depth 1 gives h2, depth 4 gives h5, and any
        // depth of 5 or more gives h6.
        const unsigned level = std::clamp(depth + 1, 2u, 6u);
        out += fmt::format("<h{0}>{1}</h{0}>\n", level, html_escape(name.value_or("Section")));
    } else {
        const auto value = value_html(item, type);
        out += "<div class=\"row\"><span class=\"n\">";
        // The relationship is shown in lower case unless it is CONTAINS.
        if (const auto rel = attrs::get_string(&item, 0x0040, 0xA010); rel && *rel != "CONTAINS")
            out += fmt::format("<span class=\"rel\">{}</span>", html_escape(text::to_lower(*rel)));
        if (name) out += html_escape(*name);
        out += "</span><span class=\"v\">";
        // The value is already escaped HTML from value_html, so it is appended without escaping
        // again.
        if (value) out += *value;
        out += "</span></div>\n";
    }
    // The child wrapper is emitted whenever the sequence exists, even when depth or budget leaves
    // it empty. Null children are skipped.
    if (const auto* children = sequence_items(item, 0x0040, 0xA730)) {
        out += "<div class=\"child\">\n";
        for (const auto& child : *children)
            if (child) render_content_item(out, *child, depth + 1, budget);
        out += "</div>\n";
    }
}

std::string structured_report_html(const DataSet& ds) {
    std::string out;
    // The page title is the root's name, or "Structured Report" when it has none.
    const std::string title = concept_name_text(ds, 0xA043).value_or("Structured Report");
    html_page_head(out, title, "");
    html_header_table(out, ds, true);
    const auto sop_class = attrs::get_string(&ds, 0x0008, 0x0016);
    // Dose report classes get the dose summary ahead of the full content tree.
    if (sop_class && std::find(std::begin(kDoseReportClasses), std::end(kDoseReportClasses), *sop_class) !=
                         std::end(kDoseReportClasses)) {
        DoseSummary summary;
        // The summary walk starts at depth 0 with its own depth limit. It does not use the render
        // budget.
        if (const auto* items = sequence_items(ds, 0x0040, 0xA730)) collect_dose_summary(*items, 0, summary);
        dose_section_html(out, summary);
        out += "<h2>Full report</h2>\n";
    }
    // The budget is fresh for each page and shared across all top-level items.
    uint32_t budget = kReportItemBudget;
    if (const auto* items = sequence_items(ds, 0x0040, 0xA730); items && !items->empty()) {
        for (const auto& item : *items)
            if (item) render_content_item(out, *item, 1, budget);
    } else {
        out += "<p><em>This report has no content items.</em></p>\n";
        // With no content items, the page instead counts referenced instances across every
        // evidence item and every series. Null items are skipped at each level.
        uint64_t referenced = 0;
        if (const auto* evidence = sequence_items(ds, 0x0040, 0xA375))
            for (const auto& e : *evidence)
                if (const auto* series = e ? sequence_items(*e, 0x0008, 0x1115) : nullptr)
                    for (const auto& s : *series)
                        if (const auto* sops = s ? sequence_items(*s, 0x0008, 0x1199) : nullptr)
                            referenced += sops->size();
        if (referenced > 0) out += fmt::format("<p>Refers to {} image(s) of the study.</p>\n", referenced);
    }
    html_page_end(out, "Structured Report");
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Dose summary
//-----------------------------------------------------------------------------

namespace {

// Key figures are recognised either by one of these code values or by one of the phrases below.
constexpr std::string_view kKeyFigureCodes[] = {"113812", "113813", "113722", "113725", "113726", "113727",
                                                "113728", "113729", "113730", "113855", "113731", "113732"};
// Phrases are matched as substrings of the lower-cased concept name.
constexpr std::string_view kKeyFigurePhrases[] = {"dose length product total", "dose area product total",
                                                  "dose (rp) total", "total fluoro time",
                                                  "total number of irradiation events"};
// A container with one of these code values is treated as one irradiation event.
constexpr std::string_view kEventContainerCodes[] = {"113706", "113819"};
constexpr std::string_view kEventDescriptors[] = {"acquisition protocol", "irradiation event type", "target region",
                                                  "ct acquisition type",  "series description",     "datetime started"};
// The row limit applies to value rows and is checked each time collect_irradiation_event enters a
// level.
constexpr size_t kMaxEventValueRows = 60;
// Both dose walks stop below depth 24, counting from 0 at the root's content items.
constexpr unsigned kDoseDepthLimit = 24;

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view value) {
    // The match is exact and case-sensitive.
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// A listed code is enough. Otherwise the name is lower-cased and searched for each phrase, so
// "Dose Area Product Total" matches.
bool is_key_figure(const std::optional<std::string>& code, const std::string& name) {
    if (code && listed(kKeyFigureCodes, *code)) return true;
    const std::string lower = text::to_lower(name);
    return std::any_of(std::begin(kKeyFigurePhrases), std::end(kKeyFigurePhrases),
                       [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

// The value text of an item inside an irradiation event.
std::optional<std::string> event_value_text(const DataSet& item, const std::string& type) {
    // The texts are plain, unescaped strings; dose_section_html escapes them when writing.
    const auto mapped = [](std::optional<std::string> v, auto f) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        return f(*v);
    };
    // Value types with no branch here, such as PNAME or references, yield nullopt and so add no
    // row.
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

// Unlike numeric_item_html, this returns nullopt when the number is missing and does not escape.
std::optional<std::string> measured_value_text(const DataSet& item) {
    const DataSet* measured = first_item(item, 0x0040, 0xA300);
    if (!measured) return std::nullopt;
    const auto number = attrs::get_string(measured, 0x0040, 0xA30A);
    // Without a number there is no text. With a number but no unit, the trim leaves the number
    // alone.
    if (!number) return std::nullopt;
    const std::string text = fmt::format("{} {}", *number, concept_name_text(*measured, 0x08EA).value_or(""));
    return std::string(text::trim_white(text));
}

void collect_dose_summary(std::span<const dicom::DataSetPtr> items, unsigned depth, DoseSummary& summary) {
    // Depths 0 through 24 are walked.
    if (depth > kDoseDepthLimit) return;
    for (const auto& ptr : items) {
        if (!ptr) continue;
        const DataSet& item = *ptr;
        const std::string type = value_type_of(item);
        const auto code = concept_code_of(item);
        const auto* children = sequence_items(item, 0x0040, 0xA730);
        // An event container becomes one event and is not searched further for key figures; the
        // continue skips the recursion below.
        if (type == "CONTAINER" && code && listed(kEventContainerCodes, *code)) {
            IrradiationEvent event;
            if (children) collect_irradiation_event(*children, depth + 1, event);
            summary.events.push_back(std::move(event));
            continue;
        }
        // Key figures are collected until kMaxKeyFigures are held. Only NUM items whose name or
        // code qualifies, and that have a number, are added.
        if (type == "NUM" && summary.key_figures.size() < kMaxKeyFigures) {
            const std::string name = concept_name_text(item, 0xA043).value_or("");
            if (is_key_figure(code, name))
                if (auto value = measured_value_text(item)) summary.key_figures.emplace_back(name, std::move(*value));
        }
        // Every other item's children are searched, including the children of NUM items.
        if (children) collect_dose_summary(*children, depth + 1, summary);
    }
}

void collect_irradiation_event(std::span<const dicom::DataSetPtr> items, unsigned depth, IrradiationEvent& event) {
    // Once more than kMaxEventValueRows value rows exist, no new level is entered. A level already
    // being walked keeps going.
    if (depth > kDoseDepthLimit || event.value_rows.size() > kMaxEventValueRows) return;
    for (const auto& ptr : items) {
        if (!ptr) continue;
        const DataSet& item = *ptr;
        const std::string type = value_type_of(item);
        if (type != "CONTAINER") {
            if (auto value = event_value_text(item, type)) {
                std::string name = concept_name_text(item, 0xA043).value_or("");
                // Descriptor names go to the event column whatever their type. Other numbers go to
                // the value column, and any other text goes to the event column.
                if (listed(kEventDescriptors, text::to_lower(name)))
                    event.event_rows.emplace_back(std::move(name), std::move(*value));
                else if (type == "NUM")
                    event.value_rows.emplace_back(std::move(name), std::move(*value));
                else
                    event.event_rows.emplace_back(std::move(name), std::move(*value));
            }
        }
        // Nested containers add no row, but their children are walked with the same event.
        if (const auto* children = sequence_items(item, 0x0040, 0xA730))
            collect_irradiation_event(*children, depth + 1, event);
    }
}

// Parts are joined with `<br>` between them and none at either end; no parts give an empty string.
std::string join_with_line_breaks(std::span<const std::string> parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += "<br>";
        out += parts[i];
    }
    return out;
}

void dose_section_html(std::string& out, const DoseSummary& summary) {
    out += "<h2>Radiation dose summary</h2>\n";
    // Key figures are drawn as tiles, with the value in bold above its name.
    if (!summary.key_figures.empty()) {
        out += "<div class=\"kpi\">";
        for (const auto& [name, value] : summary.key_figures)
            out += fmt::format("<div><b>{}</b><span>{}</span></div>", html_escape(value), html_escape(name));
        out += "</div>\n";
    }
    // The heading is always written. When there are neither figures nor events, a note stands in
    // for them.
    if (summary.key_figures.empty() && summary.events.empty()) {
        out += "<p><em>No accumulated dose figures or irradiation events found in this report.</em></p>\n";
        return;
    }
    // Figures without events end the section without a table.
    if (summary.events.empty()) return;
    out += fmt::format("<h3>Irradiation events ({})</h3>\n", summary.events.size());
    out += "<table class=\"data\"><tr><th>#</th><th>Event</th><th>Values</th></tr>\n";
    for (size_t i = 0; i < summary.events.size(); ++i) {
        const IrradiationEvent& event = summary.events[i];
        std::vector<std::string> cells;
        // Event descriptors show their name in bold, and the value rows further down show their
        // value in bold. Both are escaped here, because the collected texts are plain.
        for (const auto& [name, value] : event.event_rows)
            cells.push_back(fmt::format("<b>{}</b>: {}", html_escape(name), html_escape(value)));
        const std::string event_cell = join_with_line_breaks(cells);
        cells.clear();
        // The same vector is reused for the value column after the event cell has been joined.
        // Events are numbered from 1.
        for (const auto& [name, value] : event.value_rows)
            cells.push_back(fmt::format("{}: <b>{}</b>", html_escape(name), html_escape(value)));
        out += fmt::format("<tr><td class=\"num\">{}</td><td>{}</td><td>{}</td></tr>\n", i + 1, event_cell,
                           join_with_line_breaks(cells));
    }
    out += "</table>\n";
}

}  // namespace documents
