#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "catalogue/scan.hpp"
#include "support/dicom_bytes.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;

// One small valid image, written once per test binary and copied where a test needs
// DICOM files (the scan does not care that the copies share their identifiers).
const std::vector<uint8_t>& dicom_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        fixture::TempDir dir;
        fixture::DicomBuilder().grey_image(2, 2).set(0x0020, 0x000D, "1.2.3").set(0x0020, 0x000E, "1.2.3.4").write(dir / "x.dcm");
        std::ifstream in(dir / "x.dcm", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

void put_dicom(const fs::path& p) { fixture::write_bytes(p, dicom_bytes()); }

// A file that passes the "DICM" test but cannot be parsed: it ends inside its last value.
void put_broken_dicom(const fs::path& p) {
    std::vector<uint8_t> bytes = dicom_bytes();
    bytes.pop_back();
    fixture::write_bytes(p, bytes);
}

struct ScanRun {
    std::vector<ScanEvent> events;
    std::vector<std::string> lines;  // the events rendered for comparison
    // No flush was forced by time (a sanitizer build or a slow disk can take longer).
    bool fast = false;
};

using Lines = std::vector<std::string>;

// The lines without the flushes that time may force: adjacent batches joined, and only
// the final counters kept.
Lines compact(const Lines& lines) {
    Lines out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("progress", 0) == 0 && i + 1 < lines.size() && lines[i + 1].rfind("done", 0) != 0) continue;
        if (line.rfind("batch ", 0) == 0 && !out.empty() && out.back().rfind("batch ", 0) == 0) {
            out.back() += line.substr(5);
            continue;
        }
        out.push_back(line);
    }
    return out;
}

std::string below_root(const fs::path& p, const fs::path& root) {
    std::string s = p.native(), r = root.native();
    if (s == r) return ".";
    if (s.rfind(r + "/", 0) == 0) return s.substr(r.size() + 1);
    return s;
}

// Runs a scan on this thread. on_repaint may set the cancel flag.
ScanRun run_scan(const fs::path& root, std::shared_ptr<std::atomic<bool>> cancel = nullptr,
                 std::function<void()> on_repaint = {}) {
    if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = chan::channel<ScanEvent>();
    scan::scan_folder(root, tx, cancel, [&] {
        if (on_repaint) on_repaint();
    });
    tx.reset();
    ScanRun run;
    while (auto e = rx.try_recv()) {
        std::string line;
        if (auto* b = std::get_if<scan_event::Batch>(&*e)) {
            line = "batch";
            for (const auto& item : b->items) line += " " + below_root(*item.instance.file, root);
        } else if (auto* p = std::get_if<scan_event::Progress>(&*e)) {
            line = "progress " + std::to_string(p->files_seen) + " " + std::to_string(p->instances_found);
        } else if (auto* p = std::get_if<scan_event::Problem>(&*e)) {
            line = "problem " + below_root(p->problem.path, root) + ": " + p->problem.message;
        } else if (auto* d = std::get_if<scan_event::Done>(&*e)) {
            line = d->cancelled ? "done cancelled" : "done";
        }
        run.lines.push_back(line);
        run.events.push_back(std::move(*e));
    }
    if (!run.events.empty()) {
        if (auto* d = std::get_if<scan_event::Done>(&run.events.back())) run.fast = d->elapsed < std::chrono::milliseconds(150);
    }
    return run;
}

// What the scan sent, one line per item or problem, batches opened up: "item NAME",
// "problem NAME".
Lines sent_in_order(const ScanRun& run, const fs::path& root) {
    Lines out;
    for (const auto& e : run.events) {
        if (auto* b = std::get_if<scan_event::Batch>(&e)) {
            for (const auto& item : b->items) out.push_back("item " + below_root(*item.instance.file, root));
        } else if (auto* p = std::get_if<scan_event::Problem>(&e)) {
            out.push_back("problem " + below_root(p->problem.path, root));
        }
    }
    return out;
}

// Whether what was sent is the walk (lines as sent_in_order writes them, in walk order)
// in the order that holds at any speed: items in walk order, problems in walk order, and
// every item after the problems walked before it. Only an item and a problem walked after
// it may change places: a problem goes out at once, ahead of the items still waiting, and
// time may flush those waiting items before it.
testing::AssertionResult sent_in_walk_order(const Lines& sent, const Lines& walk) {
    if (std::multiset(sent.begin(), sent.end()) != std::multiset(walk.begin(), walk.end()))
        return testing::AssertionFailure() << "sent " << testing::PrintToString(sent);
    for (size_t i = 0; i < walk.size(); ++i) {
        for (size_t j = i + 1; j < walk.size(); ++j) {
            if (walk[i].starts_with("item ") && walk[j].starts_with("problem ")) continue;
            const auto at = [&](const std::string& line) { return std::find(sent.begin(), sent.end(), line); };
            if (at(walk[j]) < at(walk[i]))
                return testing::AssertionFailure() << "\"" << walk[j] << "\" before \"" << walk[i] << "\" in "
                                                   << testing::PrintToString(sent);
        }
    }
    return testing::AssertionSuccess();
}

std::vector<std::string> items_of(const ScanRun& run, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : run.events) {
        if (auto* b = std::get_if<scan_event::Batch>(&e)) {
            for (const auto& item : b->items) out.push_back(below_root(*item.instance.file, root));
        }
    }
    return out;
}

TEST(scan, entry_names_are_listed_in_descending_byte_order) {
    struct Case {
        std::string a, b;
        int sign;  // sign of compare_entry_names(a, b): negative lists a first
    } cases[] = {
        {"IM2", "IM10", -1},
        {"IM10", "IM1", -1},  // a leading part is the smaller name, so it comes later
        {"a", "B", -1},       // bytes, not letters: 'a' (0x61) is above 'B' (0x42)
        {"\xff", "z", -1},    // bytes compare unsigned
        {"same", "same", 0},
        {"a-b", "a", -1},
    };
    for (const auto& c : cases) {
        const int r = scan::compare_entry_names(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(-((r > 0) - (r < 0)), [&] {
            const int s = scan::compare_entry_names(c.b, c.a);
            return (s > 0) - (s < 0);
        }()) << "antisymmetry " << c.a;
    }
}

TEST(scan, walks_files_before_subfolders_in_a_fixed_order) {
    fixture::TempDir dir;
    const auto& root = dir.path();
    for (const char* name : {"IM1", "IM10", "IM2", "a/x.dcm", "a-b/x.dcm", "b/z.dcm", "b/c/y.dcm", "b/A/w.dcm"}) {
        put_dicom(root / name);
    }
    const auto run = run_scan(root);
    EXPECT_EQ(items_of(run, root),
              (Lines{"IM2", "IM10", "IM1", "a/x.dcm", "a-b/x.dcm", "b/z.dcm", "b/A/w.dcm", "b/c/y.dcm"}));
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "progress 8 8");
    EXPECT_EQ(run.lines.back(), "done");
}

TEST(scan, passes_over_links_special_files_skipped_folders_and_dicomdir_names) {
    fixture::TempDir dir;
    const auto& root = dir.path();
    for (const char* skipped : {"System Volume Information", "$RECYCLE.BIN", "Photos.APP", ".App", "__MACOSX",
                                ".Trashes", ".fseventsd", ".Spotlight-V100"}) {
        put_dicom(root / skipped / "f.dcm");
    }
    for (const char* kept : {"keep/f.dcm", "x.app", "notes.apps/f.dcm", "\xff.app/f.dcm"}) put_dicom(root / kept);
    // Real images under DICOMDIR names: never opened, so never items.
    put_dicom(root / "dicomdir");
    put_dicom(root / "keep" / "DicomDir");
    fixture::write_text(root / "readme.txt", std::string(300, 'x'));
    fixture::write_text(root / "short", "DICM");
    fs::create_directory_symlink(root, root / "keep" / "loop");  // an ancestor: following it would never end
    fs::create_symlink(root / "keep" / "f.dcm", root / "link.dcm");
    fs::create_symlink(root / "nowhere", root / "dangling");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);  // opening it would block the walk

    const auto run = run_scan(root);
    EXPECT_EQ(items_of(run, root), (Lines{"x.app", "keep/f.dcm", "notes.apps/f.dcm", "\xff.app/f.dcm"}));
    EXPECT_EQ(run.lines.back(), "done");
    // Regular files only: the four items, the two DICOMDIR names and the two non-DICOM files.
    EXPECT_EQ(run.lines[run.lines.size() - 2], "progress 8 4");
    for (const auto& line : run.lines) EXPECT_NE(line.rfind("problem", 0), 0u) << line;
}

TEST(scan, lists_folders_down_to_level_32) {
    fixture::TempDir dir;
    fs::path folder = dir.path();
    for (int level = 0; level <= 40; ++level) {
        put_dicom(folder / ("level" + std::to_string(level)));
        folder /= "d";
    }
    const auto run = run_scan(dir.path());
    const auto items = items_of(run, dir.path());
    ASSERT_EQ(items.size(), 33u);
    EXPECT_EQ(fs::path(items.back()).filename(), "level32");
    EXPECT_EQ(run.lines[run.lines.size() - 2], "progress 33 33");
}

TEST(scan, sends_batches_of_at_most_64_items_in_walk_order) {
    fixture::TempDir dir;
    Lines expected;
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d", 199 - i);
        put_dicom(dir / name);
        expected.push_back(name);
    }
    int repaints = 0;
    const auto run = run_scan(dir.path(), nullptr, [&] { ++repaints; });
    EXPECT_EQ(items_of(run, dir.path()), expected);

    std::vector<size_t> sizes;
    for (size_t i = 0; i < run.events.size(); ++i) {
        if (auto* b = std::get_if<scan_event::Batch>(&run.events[i])) {
            sizes.push_back(b->items.size());
            EXPECT_FALSE(b->items.empty());
            EXPECT_LE(b->items.size(), 64u);
            ASSERT_LT(i + 1, run.events.size());
            EXPECT_TRUE(std::holds_alternative<scan_event::Progress>(run.events[i + 1])) << "a batch is followed by its counters";
        }
    }
    // Unless time forced a flush: 64, 64, 64, then the rest.
    if (run.fast) {
        EXPECT_EQ(sizes, (std::vector<size_t>{64, 64, 64, 8}));
    }
    // One repaint per flush, one after Done.
    const auto progress_count = std::count_if(run.events.begin(), run.events.end(), [](const ScanEvent& e) {
        return std::holds_alternative<scan_event::Progress>(e);
    });
    EXPECT_EQ(repaints, progress_count + 1);
}

// The files of a folder are read ahead on helper threads; what the walk sends is the same
// as a walk that reads them one by one (also the threaded test of the sanitizer build).
TEST(scan, concurrent_read_ahead_keeps_the_walk_order) {
    fixture::TempDir dir;
    Lines expected;
    for (int folder = 0; folder < 3; ++folder) {
        const std::string sub = "d" + std::to_string(folder);
        for (int i = 39; i >= 0; --i) {
            const std::string name = sub + "/f" + std::to_string(i);
            if (i % 7 == 3)
                put_broken_dicom(dir / name);
            else
                put_dicom(dir / name);
        }
        for (int i = 9; i >= 0; --i) expected.push_back(sub + "/f" + std::to_string(i));
        for (int i = 39; i >= 10; --i) expected.push_back(sub + "/f" + std::to_string(i));
    }
    // Descending byte order: f9 … f0 before f39 … f10, as the names compare.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        const auto folder_a = a.substr(0, 2), folder_b = b.substr(0, 2);
        if (folder_a != folder_b) return folder_a < folder_b;
        return scan::compare_entry_names(a.substr(3), b.substr(3)) < 0;
    });
    Lines items, problems;
    for (const std::string& name : expected) {
        const int i = std::stoi(name.substr(4));
        (i % 7 == 3 ? problems : items).push_back(name);
    }
    const auto run = run_scan(dir.path());
    EXPECT_EQ(items_of(run, dir.path()), items);
    Lines reported;
    for (const auto& line : run.lines) {
        if (line.rfind("problem ", 0) == 0) reported.push_back(line.substr(8, line.find(':') - 8));
    }
    EXPECT_EQ(reported, problems);
    EXPECT_EQ(run.lines.back(), "done");
}

TEST(scan, cancel_stops_the_walk_before_the_next_entry) {
    fixture::TempDir dir;
    for (int i = 0; i < 100; ++i) put_dicom(dir / ("f" + std::to_string(i)));
    put_dicom(dir / "sub" / "g");

    // Cancelled at the first flush (64 items unless time forced one earlier): the next
    // entry is never read.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto run = run_scan(dir.path(), cancel, [&] { cancel->store(true); });
    const size_t n = items_of(run, dir.path()).size();
    if (run.fast) {
        EXPECT_EQ(n, 64u);
    }
    const std::string counters = "progress " + std::to_string(n) + " " + std::to_string(n);
    // The flush that cancelled, then the final one with nothing waiting.
    EXPECT_EQ(run.lines, (Lines{run.lines[0], counters, counters, "done cancelled"}));

    // Cancelled before it began: not even the root is listed.
    cancel->store(true);
    run = run_scan(dir.path(), cancel);
    EXPECT_EQ(run.lines, (Lines{"progress 0 0", "done cancelled"}));
}

TEST(scan, reports_problems_at_once_and_goes_on) {
    fixture::TempDir dir;
    // Missing and empty roots.
    EXPECT_EQ(run_scan(dir / "missing").lines,
              (Lines{"problem .: No such file or directory", "progress 0 0", "done"}));
    fs::create_directory(dir / "empty");
    EXPECT_EQ(run_scan(dir / "empty").lines, (Lines{"progress 0 0", "done"}));

    // A broken file is reported ahead of the items still waiting in the batch.
    const fs::path root = dir / "tree";
    put_dicom(root / "z_good");
    put_broken_dicom(root / "m_bad");
    put_dicom(root / "a_good");
    const auto run = run_scan(root);
    const auto problem = std::find_if(run.lines.begin(), run.lines.end(),
                                      [](const std::string& l) { return l.rfind("problem", 0) == 0; });
    ASSERT_NE(problem, run.lines.end());
    EXPECT_TRUE(problem->rfind("problem m_bad: not readable as DICOM: ", 0) == 0 ||
                *problem == "problem m_bad: parser failure (malformed file)")
        << *problem;
    EXPECT_TRUE(sent_in_walk_order(sent_in_order(run, root), {"item z_good", "problem m_bad", "item a_good"}));
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "progress 3 2");
    EXPECT_EQ(run.lines.back(), "done");
    // Unless time forced a flush after z_good: the problem first, then both items at the end.
    if (run.fast) {
        EXPECT_EQ(run.lines, (Lines{*problem, "batch z_good a_good", "progress 3 2", "done"}));
    }
}

TEST(scan, crafted_files_become_problems_and_the_walk_goes_on) {
    fixture::TempDir dir;
    const fs::path root = dir / "tree";
    put_dicom(root / "a_good");
    fixture::write_bytes(root / "b_deep", fixture::part10(fixture::kImplicitLittleUid,
                                                          fixture::nested_sequences(fixture::kImplicitLittle, 6000, false).bytes()));
    fixture::DataSetBytes wide(fixture::kExplicitLittle);
    wide.header(0x0040, 0xA730, "SQ", fixture::kUndefined);
    for (int i = 0; i < 300'000; ++i) wide.item(0);
    wide.sequence_end();
    fixture::write_bytes(root / "c_wide", fixture::part10(fixture::kDeflatedUid, wide.bytes()));
    fixture::DataSetBytes liar(fixture::kExplicitLittle);
    liar.element(0x0008, 0x0060, "CS", "OT").header(0x0010, 0x0010, "PN", 0xFFFFFFF0);
    fixture::write_bytes(root / "d_liar", fixture::part10(fixture::kExplicitLittleUid, liar.bytes()));
    put_dicom(root / "e_good");
    const auto run = run_scan(root);
    EXPECT_TRUE(sent_in_walk_order(sent_in_order(run, root), {"item e_good", "problem d_liar", "problem c_wide",
                                                              "problem b_deep", "item a_good"}));
    Lines lines;
    for (const auto& line : run.lines) {
        if (line.starts_with("problem ")) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3u);
    // The count allowed grows with the compressed size, which is zlib's business.
    EXPECT_TRUE(lines[1].starts_with("problem c_wide: not readable as DICOM: more than ") &&
                lines[1].ends_with(" elements and items"))
        << lines[1];
    EXPECT_EQ(lines[0], "problem d_liar: not readable as DICOM: (0010,0010): value length exceeds the file size");
    EXPECT_EQ(lines[2], "problem b_deep: not readable as DICOM: sequences nested deeper than 64 levels");
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "progress 5 2");
    EXPECT_EQ(run.lines.back(), "done");
    // Unless time forced a flush (the wide file takes a while to refuse): the problems
    // first, then both items at the end.
    if (run.fast) {
        EXPECT_EQ(run.lines,
                  (Lines{lines[0], lines[1], lines[2], "batch e_good a_good", "progress 5 2", "done"}));
    }
}

TEST(scan, reports_unreadable_files_and_folders) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fixture::TempDir dir;
    put_dicom(dir / "locked.dcm");
    put_dicom(dir / "closed" / "f.dcm");
    put_dicom(dir / "open" / "f.dcm");
    fs::permissions(dir / "locked.dcm", fs::perms::none);
    fs::permissions(dir / "closed", fs::perms::none);
    const auto run = run_scan(dir.path());
    EXPECT_EQ(compact(run.lines), (Lines{"problem locked.dcm: Permission denied", "problem closed: Permission denied",
                                "batch open/f.dcm", "progress 2 1", "done"}));
}

TEST(scan, flush_sends_the_batch_then_the_counters) {
    auto [tx, rx] = chan::channel<ScanEvent>();
    int repaints = 0;
    std::vector<ScanItem> batch(2);
    scan::flush_batch(tx, [&] { ++repaints; }, batch, 7, 2);
    EXPECT_TRUE(batch.empty());
    scan::flush_batch(tx, [&] { ++repaints; }, batch, 9, 2);  // nothing waiting: counters only
    EXPECT_EQ(repaints, 2);
    auto e = rx.try_recv();
    ASSERT_TRUE(e && std::holds_alternative<scan_event::Batch>(*e));
    EXPECT_EQ(std::get<scan_event::Batch>(*e).items.size(), 2u);
    e = rx.try_recv();
    ASSERT_TRUE(e && std::holds_alternative<scan_event::Progress>(*e));
    EXPECT_EQ(std::get<scan_event::Progress>(*e).files_seen, 7u);
    e = rx.try_recv();
    ASSERT_TRUE(e && std::holds_alternative<scan_event::Progress>(*e));
    EXPECT_EQ(std::get<scan_event::Progress>(*e).files_seen, 9u);
    EXPECT_FALSE(rx.try_recv());
}

TEST(scan, walk_goes_on_when_the_receiver_is_gone) {
    fixture::TempDir dir;
    for (int i = 0; i < 5; ++i) put_dicom(dir / ("f" + std::to_string(i)));
    auto [tx, rx] = chan::channel<ScanEvent>();
    rx.reset();
    int repaints = 0;
    const auto start = std::chrono::steady_clock::now();
    scan::scan_folder(dir.path(), tx, std::make_shared<std::atomic<bool>>(false), [&] { ++repaints; });
    const bool fast = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(150);
    // The final flush and Done: the walk ran to its end (and time may have flushed on the way).
    EXPECT_GE(repaints, 2);
    if (fast) {
        EXPECT_EQ(repaints, 2);
    }
}

TEST(scan, a_failing_repaint_request_does_not_end_the_walk_early) {
    fixture::TempDir dir;
    for (int i = 0; i < 70; ++i) put_dicom(dir / ("f" + std::to_string(i)));
    const auto run = run_scan(dir.path(), nullptr, [] { throw std::runtime_error("no window"); });
    EXPECT_EQ(items_of(run, dir.path()).size(), 70u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "progress 70 70");
    EXPECT_EQ(run.lines.back(), "done");
}

// ---------------------------------------------------------------------------------------
// The probe over the shared corpus
// ---------------------------------------------------------------------------------------

std::string run_probe(const std::string& args) {
    const std::string command = std::string(BREVALT_PROBE) + " " + args + " 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(scan, probe_lists_the_corpus_catalogue_and_its_problems) {
    REQUIRE_TESTDATA(data);
    // Independent counts: regular files, and those carrying the DICM marker.
    uint64_t files = 0, marked = 0;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        if (!e.is_regular_file() || e.is_symlink()) continue;
        ++files;
        std::ifstream in(e.path(), std::ios::binary);
        char head[132] = {};
        if (in.read(head, 132) && std::string_view(head + 128, 4) == "DICM" && e.path().filename() != "DICOMDIR") {
            ++marked;
        }
    }
    // DICOMDIR objects stored under other names, from the corpus manifest.
    uint64_t dicomdirs_by_content = 0;
    std::ifstream manifest(data / "MANIFEST.tsv");
    for (std::string row; std::getline(manifest, row);) {
        const auto name_end = row.find('\t', row.find('\t') + 1);
        const std::string path = row.substr(row.find('\t') + 1, name_end - row.find('\t') - 1);
        if (row.find("(1.2.840.10008.1.3.10)") != std::string::npos && fs::path(path).filename() != "DICOMDIR") {
            ++dicomdirs_by_content;
        }
    }
    ASSERT_GT(dicomdirs_by_content, 0u);
    const std::string out = run_probe("catalogue '" + data.native() + "'");

    const auto summary_at = out.rfind("files_seen=");
    ASSERT_NE(summary_at, std::string::npos) << out;
    unsigned long long seen = 0, found = 0, problems = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + summary_at, "files_seen=%llu dicom_found=%llu problems=%llu", &seen, &found,
                          &problems),
              3);
    EXPECT_EQ(seen, files);
    // Every marked file is an item, a problem, or a DICOMDIR stored under another name;
    // the lines that the catalogue adds at the end of the scan are about no single file.
    uint64_t catalogue_lines = 0;
    for (const char* marker : {" repeat images already listed, e.g. ", " repeats an image already listed, e.g. ",
                               " share a SOP Instance UID with another image, e.g. ",
                               " shares a SOP Instance UID with another image, e.g. ", ": files disagree on ",
                               ": patient ID ", " listed with ID ", " have no patient name or ID ", " patients: ",
                               " hold no pixel data, e.g. ", " holds no pixel data, e.g. "})
        for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) ++catalogue_lines;
    EXPECT_EQ(found + (problems - catalogue_lines) + dicomdirs_by_content, marked);

    for (const char* expected : {
             "patient id=\"583295\" name=\"DOE, J1\" studies=1\n",
             "    series number=107 modality=MR instances=16 frames=16 ",
             "      instance file=series/ct_philips_s2010/I10 frames=1 number=1\n",
             "    series number=300 modality=SEG instances=1 frames=3 ",
             "problem malformed/rtplan_truncated.dcm: ",
             "problem malformed/MG-Im-Hologic-PropProj.dcm: ",
             "problem colour/rgb: 2 files repeat images already listed, e.g. color-pl.dcm\n",
             "problem charset: 1 file repeats an image already listed, e.g. chrFrenMulti.dcm\n",
             "problem gsps_kos/gsps_softneta: 1 image file holds no pixel data, e.g. CR000000.dcm\n",
             "problem malformed: 1 image file holds no pixel data, e.g. CT-SC-Philips_Brilliance16P.dcm\n",
         }) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected;
    }
    // DICOMDIR files are skipped, not problems; the images of the tiny file-set are headers
    // without pixel data, told of in one line.
    const std::string tiny = "problem series/dicomdir_tiny_alpha/PT000000/ST000000/SE000000: 50 image files hold no "
                             "pixel data, e.g. IM000000\n";
    const auto tiny_at = out.find("problem series/dicomdir");
    ASSERT_NE(tiny_at, std::string::npos);
    EXPECT_EQ(out.substr(tiny_at, tiny.size()), tiny);
    EXPECT_EQ(out.find("problem series/dicomdir", tiny_at + 1), std::string::npos);
    EXPECT_EQ(out.find("DIRFILE"), std::string::npos);
}

}  // namespace
