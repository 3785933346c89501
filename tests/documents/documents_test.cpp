/*
 * Tests the document side: clean-up and privacy of the per-user temporary folder, HTML escaping,
 * the pages built from structured and dose reports, and the writers that turn a PDF, video or
 * report object into a file. Small helpers build content items in memory with
 * fixture::MemoryDataSet, render them through documents::structured_report_html and search the
 * page text. The streamed PDF and video writer is fed through fixture::MemoryValue in pieces of
 * chosen sizes. The later tests run end to end: a file is written, read back as an instance record
 * by the catalogue scan, and passed to documents::write_temp_document.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "catalogue/scan.hpp"
#include "documents/documents.hpp"
#include "documents/dose_summary.hpp"
#include "documents/report.hpp"
#include "support/dicom_bytes.hpp"
#include "support/fixtures.hpp"
#include "support/memory_dicom.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_view_literals;
using Clock = std::chrono::system_clock;

// Sets both the access and modification time of p to t, split into whole seconds and nanoseconds.
void set_mtime(const fs::path& p, Clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    // The same seconds and nanoseconds pair goes into both slots, access first and modification
    // second.
    const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    // AT_SYMLINK_NOFOLLOW sets a link's own times, so an old link can be made without ageing its
    // target.
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

using fixture::ScopedEnv;

// Reads the whole file as bytes; a missing file yields an empty string because the stream simply
// fails.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// remove_old_documents_in removes direct entries whose modification time lies more than one day
// before the given now. Everything else, inside the folder and outside it, stays.
TEST(documents, clean_up_deletes_entries_older_than_a_day_and_nothing_else) {
    fixture::TempDir dir;
    const fs::path folder = dir / "docs";
    fs::create_directory(folder);
    const auto now = Clock::now();
    const fs::path outside = dir / "victim.txt";
    fixture::write_text(outside, "keep me");
    // The file outside is old too, so only the refusal to follow the link keeps it.
    set_mtime(outside, now - 48h);

    // survives is the expected outcome. The age is subtracted from now, so a negative age puts a
    // file in the future.
    const struct {
        const char* name;
        std::chrono::seconds age;
        bool read_only;
        bool survives;
    } files[] = {
        {"fresh.html", 86'399s, false, true},
        {"exactly-a-day.html", 86'400s, false, true},
        {"old.pdf", 86'401s, false, false},
        {"old-read-only.mp4", 86'401s, true, false},
        {"future.html", -3600s, false, true},
    };
    // The boundary rows show the rule: 86399 and 86400 seconds survive and 86401 is removed, so
    // only entries strictly older than a day go. A read-only file goes too, since removal depends
    // on the folder's permissions.
    for (const auto& f : files) {
        fixture::write_text(folder / f.name, "x");
        if (f.read_only) fs::permissions(folder / f.name, fs::perms::owner_read);
        set_mtime(folder / f.name, now - f.age);
    }
    // An old sub-folder holding an old file: neither is removed, because the clean-up does not
    // enter or delete folders.
    fs::create_directory(folder / "old-sub-folder");
    fixture::write_text(folder / "old-sub-folder" / "inner.html", "x");
    set_mtime(folder / "old-sub-folder" / "inner.html", now - 48h);
    set_mtime(folder / "old-sub-folder", now - 48h);
    // A link to the outside file, aged 48 hours through its own times.
    fs::create_symlink(outside, folder / "old-link");
    set_mtime(folder / "old-link", now - 48h);

    // now is passed in, so the ages above are exact however long the test takes.
    documents::remove_old_documents_in(folder, now);

    for (const auto& f : files) EXPECT_EQ(fs::exists(folder / f.name), f.survives) << f.name;
    EXPECT_TRUE(fs::is_directory(folder / "old-sub-folder"));
    EXPECT_TRUE(fs::exists(folder / "old-sub-folder" / "inner.html")) << "sub-folders are not entered";
    EXPECT_FALSE(fs::is_symlink(folder / "old-link")) << "an old link is removed itself";
    EXPECT_TRUE(fs::exists(outside)) << "never its target";
}

// The folder itself must be a real directory owned by the caller. A link to one, or a folder of
// another user, is left untouched, and a missing folder is no error.
TEST(documents, clean_up_leaves_a_folder_that_is_a_link_or_not_ours_alone) {
    fixture::TempDir dir;
    const auto now = Clock::now();
    const fs::path real = dir / "real";
    fs::create_directory(real);
    fixture::write_text(real / "old.html", "x");
    set_mtime(real / "old.html", now - 48h);

    const fs::path link = dir / "planted";
    // The link points at a real folder that holds an old file; cleaning through the link must
    // leave that file.
    fs::create_directory_symlink(real, link);
    documents::remove_old_documents_in(link, now);
    EXPECT_TRUE(fs::exists(real / "old.html")) << "a planted folder link is not followed";

    if (geteuid() == 0) {  // only root can hand the folder to another user
        // chown hands the folder to a different uid and gid, and then the clean-up runs on it
        // directly.
        ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
        documents::remove_old_documents_in(real, now);
        EXPECT_TRUE(fs::exists(real / "old.html")) << "a folder of another user is not touched";
    }
    // A path that does not exist must return without throwing.
    documents::remove_old_documents_in(dir / "missing", now);  // silently nothing
}

// document_folder names the folder, and ensure_document_folder creates it with mode 0700. A link
// standing at that path is refused, and the reason is reported through the optional error string.
TEST(documents, folder_is_private_to_the_user) {
    fixture::TempDir dir;
    {
        // With XDG_RUNTIME_DIR set, the folder is a fixed name directly under it.
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
        EXPECT_EQ(documents::document_folder(), dir / "brevalt_orvisca");
        const auto made = documents::ensure_document_folder();
        ASSERT_TRUE(made);
        struct stat st {};
        // lstat is used rather than stat, so a link would be seen as a link and not as its target
        // directory.
        ASSERT_EQ(lstat(made->c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Only the owner bits may be set.
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        // A link planted where the folder should be is refused.
        fs::remove(*made);
        fs::create_directory(dir / "elsewhere");
        // A link to another directory now stands at the folder's path; ensure_document_folder must
        // fail and say it is not a private folder.
        fs::create_directory_symlink(dir / "elsewhere", *made);
        std::string error;
        EXPECT_FALSE(documents::ensure_document_folder(&error));
        EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
    }
    {
        // Without XDG_RUNTIME_DIR the folder moves under TMPDIR, with the effective uid appended
        // after a hyphen, so users sharing that directory get separate folders.
        ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnv tmp("TMPDIR", dir.path().string());
        EXPECT_EQ(documents::document_folder(), dir / ("brevalt_orvisca-" + std::to_string(geteuid())));
    }
}

//-----------------------------------------------------------------------------
// HTML building blocks
//-----------------------------------------------------------------------------

using dicom::Vr;
using fixture::MemoryDataSet;

// Counts occurrences of needle, overlapping ones included, since each search restarts one byte
// after the last match.
size_t count_of(std::string_view haystack, std::string_view needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// A code item with Code Value and Code Meaning; an empty argument leaves its element out entirely,
// which the concept tests use for missing fields.
MemoryDataSet code_item(std::string_view value, std::string_view meaning = {}) {
    MemoryDataSet c;
    if (!value.empty()) c.text(0x0008, 0x0100, Vr::SH, value);
    if (!meaning.empty()) c.text(0x0008, 0x0104, Vr::LO, meaning);
    return c;
}

// A content item of a value type, named by a concept (code and meaning).
MemoryDataSet content(std::string_view type, std::string_view name = {}, std::string_view code = "99") {
    // Value Type (0040,A040) is always set. The Concept Name Code Sequence is added only when a
    // name is given, holding one code item with the name as its meaning.
    MemoryDataSet d;
    d.text(0x0040, 0xA040, Vr::CS, type);
    if (!name.empty()) d.sequence(0x0040, 0xA043, {code_item(code, name)});
    return d;
}

// A NUM content item whose measured value and unit sit in one item of (0040,A300). An empty value
// or unit leaves that element out, and the unit's code item carries the unit as its code value
// with no meaning.
MemoryDataSet num(std::string_view name, std::string_view value, std::string_view units, std::string_view code = "99") {
    MemoryDataSet measured;
    if (!value.empty()) measured.text(0x0040, 0xA30A, Vr::DS, value);
    if (!units.empty()) measured.sequence(0x0040, 0x08EA, {code_item(units)});
    return content("NUM", name, code).sequence(0x0040, 0xA300, {measured});
}

// Builds the dataset and renders it as a structured-report page, which is how every report test
// below gets its output.
std::string page_of(const MemoryDataSet& ds) { return documents::structured_report_html(*ds.build()); }

// Five characters become entities, tab and newline stay, and other C0 controls, CR and DEL are
// dropped. In UTF-8 text the C1 controls C2 85 and C2 9F are dropped, while other two-byte
// characters such as C2 A0 and C3 A9 stay.
TEST(documents, html_escape_replaces_markup_and_drops_control_characters) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;"},
        {"tab\there\nline", "tab\there\nline"},
        {std::string("nul\0esc\x1b" "cr\r" "del\x7f", 15), "nulesccrdel"},
        {"c1 \xC2\x85 and \xC2\x9F gone, \xC2\xA0 and \xC3\xA9 kept", "c1  and  gone, \xC2\xA0 and \xC3\xA9 kept"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
    };
    for (const auto& c : cases) EXPECT_EQ(documents::html_escape(c.in), c.out) << c.in;
}

// datetime_text adds seconds when minutes are present and drops fractions and offsets. When a time
// stops at the hour it shows only the date, so 2024013112 gives 2024-01-31.
TEST(documents, datetime_and_concept_texts) {
    const struct {
        const char* in;
        const char* out;
    } dates[] = {
        {"202401311230", "2024-01-31 12:30:00"},
        {"20240131", "2024-01-31"},
        {"2024", "2024"},
        {"20240131123456.789+0100", "2024-01-31 12:34:56"},
        {"2024013112", "2024-01-31"},
    };
    for (const auto& d : dates) EXPECT_EQ(documents::datetime_text(d.in), d.out) << d.in;

    // concept_name_text prefers the code meaning. Without one, some known codes map to fixed
    // names, and any other code is shown as itself; an empty code gives nothing.
    const struct {
        MemoryDataSet code;
        std::optional<std::string> text;
    } concepts[] = {
        {code_item("121", "Finding"), "Finding"},
        {code_item("11528-7"), "Radiology Report"},
        {code_item("111036"), "Mammography CAD Report"},
        {code_item("T-1234"), "T-1234"},
        {code_item(""), std::nullopt},
    };
    for (const auto& c : concepts) {
        // Each code item is wrapped as the only item of (0040,A043), the element the function is
        // told to read.
        const auto ds = MemoryDataSet().sequence(0x0040, 0xA043, {c.code}).build();
        EXPECT_EQ(documents::concept_name_text(*ds, 0xA043), c.text);
    }
    // A missing sequence and an empty one both give nothing.
    EXPECT_EQ(documents::concept_name_text(*MemoryDataSet().build(), 0xA043), std::nullopt);
    EXPECT_EQ(documents::concept_name_text(*MemoryDataSet().sequence(0x0040, 0xA043, {}).build(), 0xA043), std::nullopt);
}

//-----------------------------------------------------------------------------
// Structured-report pages
//-----------------------------------------------------------------------------

TEST(documents, report_page_has_head_header_table_and_footer) {
    // A report with only header fields: the page starts with a fixed head and style, has one
    // header-table row per present field, and says it has no content items.
    const std::string page = page_of(MemoryDataSet()
                                         .text(0x0010, 0x0020, Vr::LO, "ID<1>")
                                         .text(0x0008, 0x0023, Vr::DA, "20240131")
                                         .text(0x0008, 0x0016, Vr::UI, "1.2.840.10008.5.1.4.1.1.88.11")
                                         .text(0x0040, 0xA491, Vr::CS, "COMPLETE"));
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                                 "<title>Structured Report</title>\n<style>\n"));
    EXPECT_NE(page.find("footer{margin-top:30px;color:#889;font-size:12px}\n\n</style></head><body>\n"
                        "<div class=\"banner\">For image review only &mdash; not a certified diagnostic "
                        "workstation.</div>\n<main>\n<h1>Structured Report</h1>\n<table class=\"hdr\">\n"),
              std::string::npos);
    // No Patient Name was set, so that row is left out rather than shown empty.
    EXPECT_EQ(page.find("<td>Patient</td>"), std::string::npos) << "no name, no row";
    // The Patient ID is escaped like every other text in the page.
    EXPECT_NE(page.find("<tr><td>Patient ID</td><td>ID&lt;1&gt;</td></tr>\n"), std::string::npos);
    EXPECT_NE(page.find("<tr><td>Report date</td><td>2024-01-31 </td></tr>\n"), std::string::npos);
    EXPECT_NE(page.find("<tr><td>Completion</td><td>COMPLETE</td></tr>\n"), std::string::npos);
    // ends_with pins the order at the end: the SOP class row closes the table, then come the
    // no-content note, the footer and the closing tags.
    EXPECT_TRUE(page.ends_with("<tr><td>SOP class</td><td>1.2.840.10008.5.1.4.1.1.88.11</td></tr>\n</table>\n"
                               "<p><em>This report has no content items.</em></p>\n"
                               "<footer>Generated by Brevalt Orvisca from the DICOM Structured Report. The source "
                               "file is unchanged.</footer>\n</main></body></html>\n"))
        << page;
    // No script element may appear anywhere in a page.
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

// Each value type is rendered from its own element: TEXT from (0040,A160), NUM from its measured
// value and unit, CODE from the concept code's meaning, dates and times reformatted, and IMAGE
// from the referenced instance UID. Types without a renderer get a placeholder or stay empty.
TEST(documents, report_content_items_render_by_value_type) {
    // The 17 bytes hold blanks around the text, a CR LF pair, a lone CR, a NUL and an ESC. The
    // expected row shows the blanks trimmed, both line ends turned into <br> plus a newline, and
    // the NUL and ESC dropped.
    const auto text_item = content("TEXT", "Finding").text(0x0040, 0xA160, Vr::UT, std::string("  a < b\r\nc\rd\0e\x1b  ", 17));
    // The title comes from the document's concept name 11528-7, which has no meaning and so takes
    // its known name.
    const auto ds = MemoryDataSet()
                        .sequence(0x0040, 0xA043, {code_item("11528-7")})
                        .sequence(0x0040, 0xA730,
                                  {
                                      content("CONTAINER", "Findings").sequence(0x0040, 0xA730, {text_item}),
                                      num("Diameter", "12.5", "mm"),
                                      num("Count", "3", ""),
                                      content("CODE", "Site").sequence(0x0040, 0xA168, {code_item("T-1", "Liver")}),
                                      content("DATETIME", "When").text(0x0040, 0xA120, Vr::DT, "202401311230"),
                                      content("DATE", "Day").text(0x0040, 0xA121, Vr::DA, "20240131"),
                                      content("TIME", "Hour").text(0x0040, 0xA122, Vr::TM, "143015"),
                                      content("PNAME", "Observer").text(0x0040, 0xA123, Vr::PN, "DOE^JOHN"),
                                      content("UIDREF", "Uid").text(0x0040, 0xA124, Vr::UI, "1.2.3"),
                                      content("IMAGE", "Key").sequence(
                                          0x0008, 0x1199, {MemoryDataSet().text(0x0008, 0x1155, Vr::UI, "9.8.7")}),
                                      content("SCOORD", "Outline"),
                                      content("TABLE", "Grid"),
                                      content("", "Nothing"),
                                      content("NUM", "No value"),
                                      content("CODE", "Observation<x>")
                                          .text(0x0040, 0xA010, Vr::CS, "HAS OBS CONTEXT")
                                          .sequence(0x0040, 0xA168, {code_item("C")}),
                                      content("TEXT", "Contained").text(0x0040, 0xA010, Vr::CS, "CONTAINS"),
                                  });
    const std::string page = page_of(ds);
    EXPECT_NE(page.find("<title>Radiology Report</title>"), std::string::npos);
    // Each string must appear in the page. A CONTAINER becomes a heading followed by a child block
    // of its items, a person name shows its caret as a comma and blank, and a relationship other
    // than CONTAINS is shown lowercased before the name.
    const char* rows[] = {
        "<h2>Findings</h2>\n<div class=\"child\">\n"
        "<div class=\"row\"><span class=\"n\">Finding</span><span class=\"v\">a &lt; b<br>\nc<br>\nde</span></div>\n"
        "</div>\n",
        "<span class=\"n\">Diameter</span><span class=\"v\">12.5 mm</span>",
        "<span class=\"n\">Count</span><span class=\"v\">3</span>",
        "<span class=\"n\">Site</span><span class=\"v\">Liver</span>",
        "<span class=\"v\">2024-01-31 12:30:00</span>",
        "<span class=\"n\">Day</span><span class=\"v\">2024-01-31</span>",
        "<span class=\"n\">Hour</span><span class=\"v\">14:30:15</span>",
        "<span class=\"n\">Observer</span><span class=\"v\">DOE, JOHN</span>",
        "<span class=\"n\">Uid</span><span class=\"v\">1.2.3</span>",
        "<span class=\"n\">Key</span><span class=\"v\"><em>referenced object</em> 9.8.7</span>",
        "<span class=\"n\">Outline</span><span class=\"v\"><em>coordinates</em></span>",
        "<span class=\"n\">Grid</span><span class=\"v\"><em>(TABLE value)</em></span>",
        "<span class=\"n\">Nothing</span><span class=\"v\"></span>",
        "<span class=\"n\">No value</span><span class=\"v\"></span>",
        "<span class=\"n\"><span class=\"rel\">has obs context</span>Observation&lt;x&gt;</span><span class=\"v\">C</span>",
        "<div class=\"row\"><span class=\"n\">Contained</span>",
    };
    for (const char* row : rows) EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
    // With content present, the no-content note is absent.
    EXPECT_EQ(page.find("no content items"), std::string::npos);
}

TEST(documents, report_tree_is_cut_at_depth_25_and_after_20000_items) {
    // A chain of containers 30 deep: depth 1 is h2, 2 is h3, 5 and deeper h6; 25 is not shown.
    MemoryDataSet chain = content("CONTAINER", "Level 30");
    // Built inside out: the loop wraps the chain in containers from 29 down to 1, so Level 1 ends
    // up outermost and Level 30 innermost.
    for (int depth = 29; depth >= 1; --depth)
        chain = content("CONTAINER", fmt::format("Level {}", depth)).sequence(0x0040, 0xA730, {chain});
    const std::string deep = page_of(MemoryDataSet().sequence(0x0040, 0xA730, {chain}));
    EXPECT_NE(deep.find("<h2>Level 1</h2>"), std::string::npos);
    EXPECT_NE(deep.find("<h3>Level 2</h3>"), std::string::npos);
    EXPECT_NE(deep.find("<h6>Level 5</h6>"), std::string::npos);
    EXPECT_NE(deep.find("<h6>Level 24</h6>"), std::string::npos);
    // Nothing from level 25 down appears, not even its name.
    EXPECT_EQ(deep.find("Level 25"), std::string::npos);
    // Every child block opened must be closed; the one extra closing tag belongs to the banner's
    // div.
    EXPECT_EQ(count_of(deep, "<div class=\"child\">") + 1, count_of(deep, "</div>\n")) << "every block closed (and the banner)";

    // 20,001 items in document order: a container holding 20,000 rows.
    std::vector<MemoryDataSet> rows(20000, content("TEXT", "Row").text(0x0040, 0xA160, Vr::UT, "x"));
    const std::string wide = page_of(MemoryDataSet().sequence(0x0040, 0xA730, {content("CONTAINER", "All").sequence(0x0040, 0xA730, rows)}));
    // The container counts as the first of the 20000 items allowed, so 19999 of its rows fit and
    // the last one is cut.
    EXPECT_EQ(count_of(wide, "<div class=\"row\">"), 19999u);
    EXPECT_EQ(count_of(wide, "<div class=\"child\">"), 1u);
    // After the cut, the open child block is still closed before the footer.
    EXPECT_NE(wide.find("</div>\n</div>\n<footer>"), std::string::npos) << "the child block is closed";
}

// With no Content Sequence, the page counts the referenced instances in the evidence sequence: 3
// plus 2 items across two series make 5.
TEST(documents, report_without_content_counts_its_evidence) {
    // Each series item holds n empty referenced-instance items; only their count matters.
    const auto series = [](size_t n) {
        return MemoryDataSet().sequence(0x0008, 0x1199, std::vector<MemoryDataSet>(n, MemoryDataSet()));
    };
    MemoryDataSet report;
    report.sequence(0x0040, 0xA375, {MemoryDataSet().sequence(0x0008, 0x1115, {series(3), series(2)})});
    const std::string empty = page_of(report);
    EXPECT_NE(empty.find("<p><em>This report has no content items.</em></p>\n<p>Refers to 5 image(s) of the study.</p>\n"),
              std::string::npos);
    // Adding content removes the evidence line.
    report.sequence(0x0040, 0xA730, {content("TEXT", "Only").text(0x0040, 0xA160, Vr::UT, "x")});
    const std::string filled = page_of(report);
    EXPECT_EQ(filled.find("Refers to"), std::string::npos);
    EXPECT_NE(filled.find("<span class=\"n\">Only</span>"), std::string::npos);
}

//-----------------------------------------------------------------------------
// Dose summary
//-----------------------------------------------------------------------------

MemoryDataSet dose_report(std::vector<MemoryDataSet> items) {
    // The SOP class is the dose-report UID that the registry flags as a dose report, which gives
    // the page its summary.
    MemoryDataSet ds;
    ds.text(0x0008, 0x0016, Vr::UI, "1.2.840.10008.5.1.4.1.1.88.67");
    ds.sequence(0x0040, 0xA730, items);
    return ds;
}

// Key figures come only from the top-level content. Each event container becomes one table row:
// its coded and unitless items form the Event column, and its measured values with units, nested
// containers included, form the Values column.
TEST(documents, dose_summary_gathers_key_figures_and_events) {
    MemoryDataSet event = content("CONTAINER", "CT Acquisition", "113819")
                              .sequence(0x0040, 0xA730,
                                        {
                                            content("CODE", "Target Region").sequence(0x0040, 0xA168, {code_item("T", "Abdomen")}),
                                            num("Mean CTDIvol", "8.1", "mGy"),
                                            num("Series Description", "7", ""),
                                            num("CT Dose Length Product Total", "99", "mGy.cm", "113813"),
                                            content("CONTAINER", "Inner").sequence(0x0040, 0xA730, {num("DLP", "200", "mGy.cm")}),
                                        });
    // Accumulated holds two totals with values, one total without a value and one unrelated row;
    // only the first two become key figures, in order.
    const std::string page = page_of(dose_report({
        content("CONTAINER", "Accumulated")
            .sequence(0x0040, 0xA730,
                      {
                          num("CT Dose Length Product Total", "512.3", "mGy.cm", "113813"),
                          num("Vendor dose length product total", "7", "mGy.cm", "X1"),
                          num("CT Dose Length Product Total", "", "mGy.cm", "113813"),
                          num("Unrelated", "1", "mGy", "X2"),
                      }),
        event,
        content("CONTAINER", "Empty event", "113706"),
    }));
    // The whole expected summary in one piece: two key figures, then two events with the empty
    // event giving an empty row, then the full-report heading.
    EXPECT_NE(page.find("<h2>Radiation dose summary</h2>\n<div class=\"kpi\">"
                        "<div><b>512.3 mGy.cm</b><span>CT Dose Length Product Total</span></div>"
                        "<div><b>7 mGy.cm</b><span>Vendor dose length product total</span></div></div>\n"
                        "<h3>Irradiation events (2)</h3>\n"
                        "<table class=\"data\"><tr><th>#</th><th>Event</th><th>Values</th></tr>\n"
                        "<tr><td class=\"num\">1</td><td><b>Target Region</b>: Abdomen<br><b>Series Description</b>: 7</td>"
                        "<td>Mean CTDIvol: <b>8.1 mGy</b><br>CT Dose Length Product Total: <b>99 mGy.cm</b><br>"
                        "DLP: <b>200 mGy.cm</b></td></tr>\n"
                        "<tr><td class=\"num\">2</td><td></td><td></td></tr>\n</table>\n<h2>Full report</h2>\n"),
              std::string::npos)
        << page;
    // The value 99 sits inside an event, so it is listed among that event's values but not as a
    // key figure.
    EXPECT_EQ(count_of(page, "<b>99 mGy.cm</b><span>"), 0u) << "figures inside events are not key figures";
}

// Without key figures or events the summary says so, and a page without the dose-report class gets
// no summary at all. Key figures stop at 24 while events are still gathered, and an event stops
// descending after 60 value rows.
TEST(documents, dose_summary_limits_and_empty_reports) {
    const std::string empty = page_of(dose_report({num("Unrelated", "1", "mGy")}));
    EXPECT_NE(empty.find("<h2>Radiation dose summary</h2>\n<p><em>No accumulated dose figures or irradiation events "
                         "found in this report.</em></p>\n<h2>Full report</h2>\n"),
              std::string::npos);
    EXPECT_EQ(page_of(MemoryDataSet().sequence(0x0040, 0xA730, {num("X", "1", "")})).find("Radiation dose"),
              std::string::npos)
        << "only dose-report classes get the summary";

    std::vector<MemoryDataSet> figures;
    // All 26 figures qualify; the first 24 are kept in order, so the last one kept is F23.
    for (int i = 0; i < 26; ++i) figures.push_back(num(fmt::format("F{}", i), "1", "mGy", "113722"));
    figures.push_back(content("CONTAINER", "E", "113706"));
    documents::DoseSummary summary;
    const auto items = dose_report(figures).build();
    // The walk starts at depth 0, on the top-level content items.
    documents::collect_dose_summary(items->find(0x0040, 0xA730)->items, 0, summary);
    EXPECT_EQ(summary.key_figures.size(), 24u);
    EXPECT_EQ(summary.key_figures.back().first, "F23");
    EXPECT_EQ(summary.events.size(), 1u) << "the walk goes on after the figures are full";

    // An event stops entering deeper levels once it holds more than 60 value rows.
    std::vector<MemoryDataSet> values(61, num("V", "1", ""));
    // After 61 rows, which is more than 60, the nested container is skipped, so Late never
    // appears. The next item at the same level is still added, giving 62 rows that end with Same
    // level.
    values.push_back(content("CONTAINER", "Deeper").sequence(0x0040, 0xA730, {num("Late", "2", "")}));
    values.push_back(num("Same level", "3", ""));
    documents::IrradiationEvent event;
    const auto level = MemoryDataSet().sequence(0x0040, 0xA730, values).build();
    // Depth 1, as when the walk reaches an event one level down.
    documents::collect_irradiation_event(level->find(0x0040, 0xA730)->items, 1, event);
    EXPECT_EQ(event.value_rows.size(), 62u);
    EXPECT_EQ(event.value_rows.back().first, "Same level");
}

//-----------------------------------------------------------------------------
// Document files
//-----------------------------------------------------------------------------

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// What the streamed writer makes of an object built in memory, its value read from memory
// `piece` bytes at a time (and failing past `readable` bytes): the bytes of the file it
// wrote into `folder`, its name after "name: ", or "error: " and the error text.
struct Streamed {
    // On success, error is empty; on failure, bytes and name are empty and error holds the
    // writer's message.
    std::string bytes, name, error;
};
// piece and readable default to the whole value: one read of everything, with no failure.
Streamed streamed(const fs::path& folder, ObjectKind kind, const MemoryDataSet& ds, std::string_view syntax,
                  size_t piece = fixture::MemoryValue::kWhole, uint64_t readable = fixture::MemoryValue::kWhole) {
    const auto built = ds.build();
    // A PDF is read from the Encapsulated Document, any other kind from Pixel Data.
    const dicom::Tag tag = kind == ObjectKind::Pdf ? dicom::Tag{0x0042, 0x0011} : dicom::Tag{0x7FE0, 0x0010};
    fixture::MemoryValue reader = fixture::MemoryValue::of(*built, tag, piece, readable);
    // Only the instance UID and transfer syntax are set; they give the file name and, for video,
    // the extension.
    InstanceRecord instance;
    instance.sop_instance_uid = "1.2.3";
    instance.transfer_syntax = std::string(syntax);
    // write_streamed_document returns either the written path or an error string.
    const auto written = documents::write_streamed_document(kind, instance, *built, reader, folder);
    if (const auto* error = std::get_if<std::string>(&written)) return {"", "", *error};
    const fs::path path = std::get<fs::path>(written);
    Streamed out{read_all(path), path.filename().string(), ""};
    // The written file is removed at once, so the next call finds the same name free and the
    // empty-folder check at the end holds.
    fs::remove(path);
    return out;
}

// Every piece size the copy may meet: one byte, a few, around its own block of zeros, whole.
constexpr size_t kPieces[] = {1, 3, 4095, 4096, 4097, fixture::MemoryValue::kWhole};

// Trailing zero bytes are dropped and all others kept, for every piece size. Zeros that cross a
// piece boundary must therefore be held back until a later non-zero byte shows they lie inside the
// document.
TEST(documents, a_pdf_is_written_without_its_trailing_zero_bytes_however_its_value_is_read) {
    fixture::TempDir dir;
    // 9000 zeros lie between %PDF and z, more than two 4096-byte blocks. With 8195 trailing zeros
    // after it, the case checks that only the tail goes.
    const std::string zeros_in_blocks = "%PDF" + std::string(9000, '\0') + "z";
    const struct {
        std::string document, written;
    } cases[] = {
        {std::string("%PDF-1.4 x\0\0\0", 13), "%PDF-1.4 x"},
        {std::string("%PDF\0x\0", 7), std::string("%PDF\0x", 6)},
        {std::string("%PDF\0\0\0\0\0y\0\0", 12), std::string("%PDF\0\0\0\0\0y", 10)},
        {std::string("%PDF", 4), "%PDF"},
        {std::string("%PDF\0", 5), "%PDF"},
        {zeros_in_blocks + std::string(8195, '\0'), zeros_in_blocks},
    };
    // Every case runs with every piece size in kPieces.
    for (const auto& c : cases)
        for (const size_t piece : kPieces) {
            const auto pdf = MemoryDataSet().bytes(0x0042, 0x0011, Vr::OB, bytes_of(c.document));
            const Streamed got = streamed(dir.path(), ObjectKind::Pdf, pdf, "1.2.840.10008.1.2.1", piece);
            EXPECT_EQ(got.error, "") << piece;
            // The name comes from the instance UID 1.2.3: pdf-, then the dots as underscores, then
            // .pdf.
            EXPECT_EQ(got.name, "pdf-1_2_3.pdf");
            EXPECT_TRUE(got.bytes == c.written) << c.document.size() << " bytes in pieces of " << piece << ": "
                                                << got.bytes.size() << " written, " << c.written.size() << " expected";
        }

    const auto pdf = [](std::string_view bytes) { return MemoryDataSet().bytes(0x0042, 0x0011, Vr::OB, bytes_of(bytes)); };
    // The document must start with %PDF, so a shorter prefix, zeros or other bytes all fail. A
    // missing element, a sequence in its place, and an image without it fail with their own
    // messages.
    const struct {
        MemoryDataSet ds;
        const char* error;
    } failures[] = {
        {pdf(std::string_view("%PD\0\0", 5)), "the encapsulated document is not a PDF"},
        {pdf(std::string_view("\0\0", 2)), "the encapsulated document is not a PDF"},
        {pdf("solid STL"), "the encapsulated document is not a PDF"},
        {MemoryDataSet(), "no Encapsulated Document in this object"},
        {MemoryDataSet().sequence(0x0042, 0x0011, {MemoryDataSet()}), "cannot read document: the value is a sequence of items, not bytes"},
        {MemoryDataSet().grey_image(2, 2), "no Encapsulated Document in this object"},
    };
    for (const auto& f : failures) EXPECT_EQ(streamed(dir.path(), ObjectKind::Pdf, f.ds, "").error, f.error);
    // Only PDF and video go through the streamed writer; the other kinds are refused with one
    // shared message.
    for (const ObjectKind kind : {ObjectKind::Image, ObjectKind::Other, ObjectKind::StructuredReport})
        EXPECT_EQ(streamed(dir.path(), kind, pdf("%PDF"), "").error, "this object cannot be opened externally");

    // A value that cannot be read to its end leaves no file, and no second name is tried.
    EXPECT_EQ(streamed(dir.path(), ObjectKind::Pdf, pdf("%PDF-1.4 long enough"), "", 4, 8).error,
              "cannot read document: the value cannot be read from the file");
    // Every successful case removed its own file, so anything left in the folder came from the
    // failing read.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a file or a temporary file stays behind";
}

// A video is the fragments of encapsulated pixel data joined, without the offset table and with
// zeros kept; a native value is copied as it is. The extension follows the transfer syntax.
TEST(documents, a_video_is_its_fragments_joined_and_its_extension_follows_the_syntax) {
    fixture::TempDir dir;
    // The first list is the offset table, four zero bytes; three fragments follow, the middle one
    // empty.
    const auto video = MemoryDataSet().fragments(0x7FE0, 0x0010, {0, 0, 0, 0}, {bytes_of("ab"), {}, bytes_of("cde")});
    for (const size_t piece : kPieces) {
        EXPECT_EQ(streamed(dir.path(), ObjectKind::Video, video, "1.2.840.10008.1.2.4.100", piece).bytes, "abcde")
            << "the offset table is not written";
        // There is no offset table here, only two fragments, the second made of zeros.
        const auto zeros = MemoryDataSet().fragments(0x7FE0, 0x0010, {}, {bytes_of("ab"), {0, 0}});
        EXPECT_EQ(streamed(dir.path(), ObjectKind::Video, zeros, "1.2.840.10008.1.2.4.100", piece).bytes,
                  std::string("ab\0\0", 4))
            << "a video keeps its trailing zero bytes";
    }
    // Pixel data stored as a plain OB value under an MPEG syntax is written unchanged.
    const auto native = MemoryDataSet().bytes(0x7FE0, 0x0010, Vr::OB, bytes_of("xyz"));
    EXPECT_EQ(streamed(dir.path(), ObjectKind::Video, native, "1.2.840.10008.1.2.4.102").bytes, "xyz");
    // The syntax is matched after NULs and blanks are trimmed: .100 and .101 give .mpg, while .102
    // and .103 give .mp4.
    const struct {
        std::string syntax;
        const char* name;
    } syntaxes[] = {
        {std::string("1.2.840.10008.1.2.4.101\0", 24), "mpeg-1_2_3.mpg"},
        {" 1.2.840.10008.1.2.4.100 ", "mpeg-1_2_3.mpg"},
        {"1.2.840.10008.1.2.4.102", "mpeg-1_2_3.mp4"},
        {"1.2.840.10008.1.2.4.103", "mpeg-1_2_3.mp4"},
    };
    for (const auto& s : syntaxes) EXPECT_EQ(streamed(dir.path(), ObjectKind::Video, video, s.syntax).name, s.name) << s.syntax;
    // All fragments empty is an error, as are missing Pixel Data and an item sequence in place of
    // bytes.
    const struct {
        MemoryDataSet ds;
        const char* error;
    } failures[] = {
        {MemoryDataSet().fragments(0x7FE0, 0x0010, {}, {{}, {}}), "the video stream is empty"},
        {MemoryDataSet(), "no video data in this object"},
        {MemoryDataSet().sequence(0x7FE0, 0x0010, {}), "cannot read video: the value is a sequence of items, not bytes"},
    };
    for (const auto& f : failures) EXPECT_EQ(streamed(dir.path(), ObjectKind::Video, f.ds, "").error, f.error);
    // The five bytes are read in pieces of 2 with only 3 readable, so the second piece fails and
    // gives the read error.
    EXPECT_EQ(streamed(dir.path(), ObjectKind::Video, video, "", 2, 3).error,
              "cannot read video: the value cannot be read from the file");
}

// document_payload builds pages in memory only for reports. PDF and video, handled by the streamed
// writer, are refused here just like images.
TEST(documents, only_reports_and_waveforms_become_pages_in_memory) {
    const auto error = [](ObjectKind kind) {
        const auto r = documents::document_payload(kind, *MemoryDataSet().bytes(0x0042, 0x0011, Vr::OB, bytes_of("%PDF")).build());
        return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
    };
    for (const ObjectKind kind : {ObjectKind::Image, ObjectKind::Other, ObjectKind::Pdf, ObjectKind::Video})
        EXPECT_EQ(error(kind), "this object cannot be opened externally");
    EXPECT_EQ(error(ObjectKind::StructuredReport), "");
}

// document_stem prefixes the kind, turns dots into underscores, keeps ASCII letters and digits and
// drops everything else; a long result keeps its tail, here the last 28 characters. "1.2 é x-3/4"
// gives 1_2x34, and "../../etc/passwd" keeps no slash.
TEST(documents, file_names_keep_only_safe_characters_of_the_uid) {
    const struct {
        ObjectKind kind;
        const char* uid;
        const char* stem;
    } cases[] = {
        {ObjectKind::StructuredReport, "1.2.3", "sr-1_2_3"},
        {ObjectKind::Pdf, "2.25.1234.5678.9012.3456.7890.1234.5678", "pdf-678_9012_3456_7890_1234_5678"},
        {ObjectKind::Video, "1.2 \xC3\xA9x-3/4", "mpeg-1_2x34"},
        {ObjectKind::Waveform, "../../etc/passwd", "ecg-____etcpasswd"},
        {ObjectKind::Pdf, "", "pdf-"},
    };
    for (const auto& c : cases) EXPECT_EQ(documents::document_stem(c.kind, c.uid), c.stem) << c.uid;
}

// write_into_folder writes a new file with mode 0600 and replaces, rather than follows, a link at
// the target name. It falls back to a second name when the first cannot be written, and refuses a
// folder that is a link.
TEST(documents, writes_into_the_folder_through_new_files_only) {
    fixture::TempDir dir;
    const fs::path folder = dir / "docs";
    fs::create_directory(folder);
    // A Payload is the text and the extension.
    const documents::Payload payload{"<html></html>", "html"};

    const auto first = documents::write_into_folder(folder, "sr-1_2_3", payload);
    ASSERT_TRUE(std::holds_alternative<fs::path>(first)) << std::get<std::string>(first);
    EXPECT_EQ(std::get<fs::path>(first), folder / "sr-1_2_3.html");
    EXPECT_EQ(read_all(folder / "sr-1_2_3.html"), "<html></html>");
    struct stat st {};
    ASSERT_EQ(stat((folder / "sr-1_2_3.html").c_str(), &st), 0);
    // Only the owner may read or write the document.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted at the name is replaced, its target left alone.
    fixture::write_text(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", folder / "pdf-9.pdf");
    // The write succeeds; the link's target keeps its content, and the name now holds a regular
    // file.
    ASSERT_TRUE(std::holds_alternative<fs::path>(documents::write_into_folder(folder, "pdf-9", {"%PDF", "pdf"})));
    EXPECT_EQ(read_all(dir / "victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(folder / "pdf-9.pdf"));

    // The first name cannot be written (a folder stands there): the fallback name with nanoseconds.
    fs::create_directory(folder / "sr-7.html");
    const auto fallback = documents::write_into_folder(folder, "sr-7", payload);
    ASSERT_TRUE(std::holds_alternative<fs::path>(fallback));
    const std::string name = std::get<fs::path>(fallback).filename().string();
    EXPECT_TRUE(name.starts_with("sr-7-") && name.ends_with(".html")) << name;
    // The fallback inserts something after sr-7-, so the name is longer than the bare pattern.
    EXPECT_GT(name.size(), std::string("sr-7-.html").size());

    // No temporary file stays behind.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

    // A folder that is a link is refused.
    fs::create_directory_symlink(folder, dir / "planted");
    const auto refused = documents::write_into_folder(dir / "planted", "sr-8", payload);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    // The error names the full target path, followed by a colon and the reason.
    EXPECT_TRUE(std::get<std::string>(refused).starts_with("cannot write " + (dir / "planted" / "sr-8.html").string() + ": "));
}

// An instance record as the scan reads it.
InstanceRecord record_of(const fs::path& file) {
    // read_instance_header is the scan's own header read; the test expects an item outcome and
    // prints the problem otherwise.
    const HeaderOutcome header = scan::read_instance_header(file);
    EXPECT_EQ(header.kind, HeaderOutcome::Kind::Item) << file << " " << header.problem;
    return header.item.instance;
}

// Turns a write result into the file's text, or into error: plus the message, so either can be
// compared as one string.
std::string written_text(const documents::Expected<fs::path>& r) {
    if (auto* error = std::get_if<std::string>(&r)) return "error: " + *error;
    return read_all(std::get<fs::path>(r));
}

// End to end for a report: the scan reads the header, write_temp_document reads the file again,
// and the page is written into the folder under XDG_RUNTIME_DIR.
TEST(documents, write_temp_document_opens_the_file_and_writes_into_the_private_folder) {
    fixture::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    fixture::DicomBuilder()
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.88.11")
        .set(0x0008, 0x0018, "1.2.3")
        .set(0x0010, 0x0010, "O'Brien<b>^Ann")
        .write(dir / "src" / "report.dcm");
    const auto written = documents::write_temp_document(record_of(dir / "src" / "report.dcm"));
    ASSERT_TRUE(std::holds_alternative<fs::path>(written)) << std::get<std::string>(written);
    EXPECT_EQ(std::get<fs::path>(written), dir / "brevalt_orvisca" / "sr-1_2_3.html");
    // The patient name is escaped, and its caret is shown as a comma and blank.
    EXPECT_NE(written_text(written).find("<td>O&#39;Brien&lt;b&gt;, Ann</td>"), std::string::npos);

    fixture::DicomBuilder().grey_image(2, 2).pixels(std::vector<uint8_t>(8, 0), true).write(dir / "src" / "image.dcm");
    const InstanceRecord image = record_of(dir / "src" / "image.dcm");
    // An image record is refused, with the same message as the in-memory check.
    EXPECT_EQ(written_text(documents::write_temp_document(image)), "error: this object cannot be opened externally");

    // The record is read while the file exists and the file is removed afterwards, so the write
    // fails at its own read with the reader's Read error text.
    InstanceRecord gone = record_of(dir / "src" / "report.dcm");
    fs::remove(dir / "src" / "report.dcm");
    const std::string read_error = written_text(documents::write_temp_document(gone));
    EXPECT_TRUE(read_error.starts_with("error: Read error: ")) << read_error;

    // XDG_RUNTIME_DIR now points to a path that does not exist. The folder is not created along
    // with its parents, and the error gives the path and the system message.
    ScopedEnv missing("XDG_RUNTIME_DIR", (dir / "no" / "such").string());
    fixture::DicomBuilder().set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.88.11").write(dir / "src" / "r2.dcm");
    EXPECT_EQ(written_text(documents::write_temp_document(record_of(dir / "src" / "r2.dcm"))),
              "error: cannot create " + (dir / "no" / "such" / "brevalt_orvisca").string() + ": No such file or directory");
}

// A PDF and a video are copied from the file in pieces: zero bytes inside the document,
// across the pieces, are kept and only the trailing ones dropped; video fragments are
// joined whether the file closes their sequence or ends after the last one.
TEST(documents, pdf_and_video_are_copied_from_the_file_in_pieces) {
    fixture::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    // The PDF is %PDF, 1 MiB of a, 1.5 MiB of zeros and a final b. 1 MiB plus 3 more zeros follow
    // it in the file, and only those trailing zeros may be dropped.
    const size_t mib = size_t{1} << 20;
    const std::string document = "%PDF" + std::string(mib, 'a') + std::string(mib + mib / 2, '\0') + "b";
    fixture::DicomBuilder()
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.104.1")
        .set(0x0008, 0x0018, "1.2.3")
        .set_raw(0x0042, 0x0011, "OB", document + std::string(mib + 3, '\0'))
        .write(dir / "src" / "doc.dcm");
    const auto pdf = documents::write_temp_document(record_of(dir / "src" / "doc.dcm"));
    ASSERT_TRUE(std::holds_alternative<fs::path>(pdf)) << std::get<std::string>(pdf);
    EXPECT_EQ(std::get<fs::path>(pdf).filename(), "pdf-1_2_3.pdf");
    EXPECT_TRUE(read_all(std::get<fs::path>(pdf)) == document) << "bytes differ";

    // A video's fragments, the sequence closed or (open) ending with the file.
    const auto video = [&](const char* name, std::string_view syntax, std::string_view uid,
                           const std::vector<std::string>& fragments, bool open) {
        // Builds the file by hand: Pixel Data of undefined length, an empty first item as the
        // offset table, one item per fragment, and the sequence delimiter only when open is false.
        fixture::DataSetBytes ds(fixture::kExplicitLittle);
        ds.element(0x0008, 0x0018, "UI", uid).grey_image(2, 2).header(0x7FE0, 0x0010, "OB", fixture::kUndefined).item(0);
        for (const auto& fragment : fragments) ds.item(uint32_t(fragment.size())).raw(bytes_of(fragment));
        if (!open) ds.sequence_end();
        fixture::write_bytes(dir / "src" / name, fixture::part10(syntax, ds.bytes()));
        return documents::write_temp_document(record_of(dir / "src" / name));
    };
    // The instance UID is NUL-padded, and the file name 1_2_4 shows the padding gone; the
    // fragments include an empty one and one of 1 MiB.
    const auto closed = video("closed.dcm", "1.2.840.10008.1.2.4.100", "1.2.4\0"sv, {"ab", "", std::string(mib, 'c')}, false);
    ASSERT_TRUE(std::holds_alternative<fs::path>(closed)) << std::get<std::string>(closed);
    EXPECT_EQ(std::get<fs::path>(closed).filename(), "mpeg-1_2_4.mpg");
    EXPECT_TRUE(written_text(closed) == "ab" + std::string(mib, 'c')) << "bytes differ";
    // Without the sequence delimiter, the fragments end with the file and are still joined.
    const auto open = video("open.dcm", "1.2.840.10008.1.2.4.102", "1.2.5\0"sv, {"wxyz", "!!"}, true);
    ASSERT_TRUE(std::holds_alternative<fs::path>(open)) << std::get<std::string>(open);
    EXPECT_EQ(std::get<fs::path>(open).filename(), "mpeg-1_2_5.mp4");
    EXPECT_EQ(written_text(open), "wxyz!!");
    // Two empty fragments give the empty-stream error.
    EXPECT_EQ(written_text(video("empty.dcm", "1.2.840.10008.1.2.4.101", "1.2.6\0"sv, {"", ""}, false)),
              "error: the video stream is empty");
}

// Returns the peak resident size of this process, which getrusage reports in KiB on Linux. The
// value never falls, so a difference shows only new peaks.
long max_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A PDF object whose Encapsulated Document declares `length` bytes: the file holds its
// first bytes, the rest is a hole (no disk, zeros when read).
fs::path sparse_pdf_object(const fs::path& path, std::string_view first_bytes, uint32_t length) {
    // Writes the header and first_bytes, then extends the file to the declared length with
    // truncate, so the rest becomes a hole.
    fixture::DataSetBytes ds(fixture::kExplicitLittle);
    ds.element(0x0008, 0x0016, "UI", std::string_view("1.2.840.10008.5.1.4.1.1.104.1\0", 30))
        .element(0x0008, 0x0018, "UI", std::string_view("1.2.7.8\0", 8))
        .header(0x0042, 0x0011, "OB", length)
        .raw(bytes_of(first_bytes));
    const auto head = fixture::part10(fixture::kExplicitLittleUid, ds.bytes());
    fixture::write_bytes(path, head);
    // The full size is the header plus length. head.size() already includes first_bytes, so they
    // are taken off once: for %PDF and 256 MiB, the file is the header bytes plus 268435456.
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() - first_bytes.size() + length)), 0);
    return path;
}

// What opening a document takes does not grow with the document: a 2 GiB value is told
// from its first bytes, and one of 256 MiB read through in pieces, with a few MiB at the
// peak. (Reading 2 GiB of holes would only fill the page cache with zeros.)
TEST(documents, a_2_gib_document_costs_no_more_memory_than_a_small_one) {
    // Both documents must be handled within 64 MiB more at the peak: one is rejected by its first
    // bytes, and the other is read through and found to be %PDF followed by zeros.
    fixture::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    const long before = max_rss_kib();
    // 0x7FFFFFFE bytes are declared, just under 2 GiB. The first bytes are not %PDF, so the error
    // must come without reading the rest.
    const InstanceRecord not_pdf = record_of(sparse_pdf_object(dir / "not-pdf.dcm", "solid STL", 0x7FFFFFFE));
    EXPECT_EQ(written_text(documents::write_temp_document(not_pdf)), "error: the encapsulated document is not a PDF");
    // 256u << 20 is 256 MiB: %PDF followed only by zeros, all of them trailing and therefore
    // dropped.
    const InstanceRecord zeros = record_of(sparse_pdf_object(dir / "zeros.dcm", "%PDF", 256u << 20));
    EXPECT_EQ(written_text(documents::write_temp_document(zeros)), "%PDF") << "the trailing zero bytes are dropped";
    // 64 * 1024 KiB is 64 MiB.
    EXPECT_LT(max_rss_kib() - before, 64 * 1024) << "KiB more at the peak";
}

// Sample files of each kind go through the same path: reports and ECG become HTML pages, the PDF
// becomes a file, and an encapsulated document of another kind is refused.
TEST(documents, real_reports_dose_reports_ecg_and_pdf_become_files) {
    REQUIRE_TESTDATA(data);
    fixture::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    const struct {
        const char* file;
        const char* ext;
        std::vector<const char*> contains;
    } cases[] = {
        {"nonimage/sr/test-SR.dcm", "html", {"<div class=\"child\">", "</footer>"}},
        {"nonimage/sr/report_dfl", "html", {"<div class=\"row\">"}},
        {"nonimage/sr/MarekLatin2.dcm", "html", {"<h1>"}},
        {"nonimage/rdsr/CT-RDSR-Siemens_Flash-TAP-SS.dcm", "html",
         {"<h2>Radiation dose summary</h2>\n<div class=\"kpi\">", "<h3>Irradiation events (", "<h2>Full report</h2>"}},
        {"nonimage/rdsr/RF-RDSR-Philips_Allura.dcm", "html", {"<h2>Radiation dose summary</h2>", "Irradiation events ("}},
        {"nonimage/rdsr/MG-RDSR-Hologic_2D.dcm", "html", {"Irradiation events ("}},
        {"nonimage/ecg/waveform_ecg.dcm", "html", {"<h2 class=\"grp\">Waveform 1 ", "<h2 class=\"grp\">Waveform 2 ", "<svg class=\"trace\""}},
        {"nonimage/pdf/sample-pdf.dcm", "pdf", {"%PDF"}},
    };
    for (const auto& c : cases) {
        const auto written = documents::write_temp_document(record_of(data / c.file));
        ASSERT_TRUE(std::holds_alternative<fs::path>(written)) << c.file << ": " << std::get<std::string>(written);
        const fs::path path = std::get<fs::path>(written);
        // Every file lands directly in the private folder under XDG_RUNTIME_DIR.
        EXPECT_EQ(path.parent_path(), dir / "brevalt_orvisca");
        EXPECT_EQ(path.extension(), std::string(".") + c.ext) << c.file;
        const std::string text = read_all(path);
        for (const char* needle : c.contains) EXPECT_NE(text.find(needle), std::string::npos) << c.file << ": " << needle;
        // HTML pages must end with the closing tags and hold no script element.
        if (std::string_view(c.ext) == "html") {
            EXPECT_TRUE(text.ends_with("</main></body></html>\n")) << c.file;
            EXPECT_EQ(text.find("<script"), std::string::npos);
        } else {
            EXPECT_NE(text.back(), '\0') << "trailing pad removed";
        }
    }
    // A non-PDF encapsulated document is refused with the general message.
    const auto stl = documents::write_temp_document(record_of(data / "nonimage/encapsulated_other/Issue137.dcm"));
    EXPECT_EQ(written_text(stl), "error: this object cannot be opened externally");
}

}  // namespace
