// The building blocks of the program's HTML pages, and the escaping every text from a
// file passes through.
#include "documents/html.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"
#include "dicom/attrs.hpp"
#include "documents/content_items.hpp"
#include "documents/documents_texts.hpp"

namespace documents {

using dicom::DataSet;

// Escapes the five HTML-special characters, keeps tab and newline, and drops other C0 controls,
// DEL and the two-byte C1 controls; every other byte passes through, so multi-byte UTF-8 text is
// kept. For example "a<b\r" becomes "a&lt;b".
std::string html_escape(std::string_view text) {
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
            case '\t':
            case '\n': out += char(c); continue;
            default: break;
        }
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

// Escapes the title once and uses it for both the window title and the heading. It leaves body and
// main open, so html_page_end must be appended after the page's content.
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
    // The extra CSS is appended without escaping, so only fixed style text may be passed here.
    out += extra_css;
    out += "\n";
    out += "</style></head><body>\n";
    out += fmt::format("<div class=\"banner\">{}</div>\n", text_of(Text::Banner));
    out += "<main>\n";
    out += fmt::format("<h1>{}</h1>\n", t);
}

// Adds nothing when the value is absent or empty; label and value are both escaped.
void html_table_row(std::string& out, std::string_view label, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    out += fmt::format("<tr><td>{}</td><td>{}</td></tr>\n", html_escape(label), html_escape(*value));
}

// Rows appear in a fixed order, each only when its attribute is present and not empty; the report
// rows are added only for structured reports.
void html_header_table(std::string& out, const DataSet& ds, bool report) {
    const auto get = [&](uint16_t g, uint16_t e) { return attrs::get_string(&ds, g, e); };
    const auto date = [&](uint16_t g, uint16_t e) -> std::optional<std::string> {
        const auto v = get(g, e);
        return v ? std::optional(attrs::format_date(*v)) : std::nullopt;
    };
    out += "<table class=\"hdr\">\n";
    const auto name = get(0x0010, 0x0010);
    html_table_row(out, text_of(Text::Patient), name ? std::optional(attrs::format_person_name(*name)) : std::nullopt);
    html_table_row(out, text_of(Text::PatientId), get(0x0010, 0x0020));
    html_table_row(out, text_of(Text::BirthDate), date(0x0010, 0x0030));
    html_table_row(out, text_of(Text::Sex), get(0x0010, 0x0040));
    html_table_row(out, text_of(Text::StudyDate), date(0x0008, 0x0020));
    html_table_row(out, text_of(Text::Study), get(0x0008, 0x1030));
    html_table_row(out, text_of(Text::Series), get(0x0008, 0x103E));
    if (report) {
        // The report date row needs a content date; the time is optional and is left blank when
        // absent.
        if (const auto content_date = get(0x0008, 0x0023)) {
            const auto content_time = get(0x0008, 0x0033);
            html_table_row(out, text_of(Text::ReportDate),
                           fmt::format("{} {}", attrs::format_date(*content_date),
                                       content_time ? attrs::format_time(*content_time) : std::string()));
        }
        html_table_row(out, text_of(Text::Completion), get(0x0040, 0xA491));
        html_table_row(out, text_of(Text::Verification), get(0x0040, 0xA493));
    }
    html_table_row(out, text_of(Text::SopClass), get(0x0008, 0x0016));
    out += "</table>\n";
}

// Takes the first item of the code sequence at (0040,element) and prefers its code meaning.
// Without a meaning it falls back to the code value, two of which get a fixed translated title;
// otherwise it returns the raw value, or nothing when there is no item.
std::optional<std::string> concept_name_text(const DataSet& ds, uint16_t element) {
    const DataSet* code = first_item(ds, 0x0040, element);
    if (!code) return std::nullopt;
    if (auto meaning = attrs::get_string(code, 0x0008, 0x0104)) return meaning;
    auto value = attrs::get_string(code, 0x0008, 0x0100);
    if (value == "111036") return text_of(Text::MammographyCadReport);
    if (value == "11528-7") return text_of(Text::RadiologyReport);
    return value;
}

// Counts the leading digits. Under 8 returns the text unchanged, 8 to 11 give the date only, and
// 12 or more add a time of at most six digits, right-padded with zeros. For example, four time
// digits "1230" become "123000".
std::string datetime_text(std::string_view dt) {
    const size_t digits = size_t(std::find_if(dt.begin(), dt.end(), [](char c) { return c < '0' || c > '9'; }) - dt.begin());
    if (digits < 8) return std::string(dt);
    const std::string date = attrs::format_date(dt.substr(0, 8));
    if (digits < 12) return date;
    const std::string time = fmt::format("{:0<6}", dt.substr(8, std::min<size_t>(digits - 8, 6)));
    return fmt::format("{} {}", date, attrs::format_time(time));
}

// The footer text is a format string filled with the escaped name; closes main, body and html
// opened by html_page_head.
void html_page_end(std::string& out, std::string_view what) {
    out += fmt::format("<footer>{}</footer>\n", fmt::format(text_of(Text::Footer), html_escape(what)));
    out += "</main></body></html>\n";
}

}  // namespace documents
