// Opening documents from the application: the default opener (xdg-open, started without
// a shell), and the requests that write a document, open it and report in the status line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>

#include "app/documents/document_request.hpp"
#include "app/update.hpp"
#include "catalogue/scan.hpp"
#include "common/pending_writes.hpp"
#include "platform/headless.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"
#include "support/waiting.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::ScopedEnv;

// An instance record as the scan reads it.
InstanceRecord record_of(const fs::path& file) {
    const HeaderOutcome header = scan::read_instance_header(file);
    EXPECT_EQ(header.kind, HeaderOutcome::Kind::Item) << file << " " << header.problem;
    return header.item.instance;
}

//-----------------------------------------------------------------------------
// The default opener
//-----------------------------------------------------------------------------

class Launcher : public ::testing::Test {
protected:
    void TearDown() override { platform::stop_launcher(); }
    fixture::TempDir dir;
};

TEST_F(Launcher, starts_xdg_open_with_the_target_as_one_argument_and_private_streams) {
    const fs::path bin = dir / "bin";
    const fs::path out = dir / "args.txt";
    fs::create_directory(bin);
    // A descriptor of ours without close-on-exec must not reach the child.
    const int opened = open("/dev/null", O_RDONLY);
    const int leaked = fcntl(opened, F_DUPFD, 40);  // above the shell's own descriptors
    close(opened);
    ASSERT_GE(leaked, 40);
    fixture::write_text(bin / "xdg-open",
                        "#!/bin/sh\n"
                        "streams=\"$(for fd in 0 1 2; do printf 'fd%s=%s\\n' $fd \"$(readlink /proc/$$/fd/$fd)\"; done)\"\n"
                        "if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then leak=leaked; else leak=; fi\n"
                        "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                        "  printf '%s\\n%s' \"$streams\" \"$leak\"\n"
                        "} > '" + (dir / "args.tmp").string() + "'\n"
                        "mv '" + (dir / "args.tmp").string() + "' '" + out.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

    EXPECT_EQ(app::open_in_default_application("/tmp/a report; rm -rf x.html"), std::nullopt);
    close(leaked);
    ASSERT_TRUE(fixture::wait_until([&] { return fs::exists(out); })) << "xdg-open did not run";
    std::ifstream in(out);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "[/tmp/a report; rm -rf x.html]\nfd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n");
}

TEST_F(Launcher, reports_a_missing_program) {
    ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(app::open_in_default_application("https://example.invalid/"),
              std::optional<std::string>("cannot start the default application: No such file or directory"));
}

//-----------------------------------------------------------------------------
// Document requests
//-----------------------------------------------------------------------------

class Requests : public ::testing::Test {
protected:
    Requests() {
        auto [tx, rx] = chan::channel<DocumentResult>();
        app.document_tx = std::move(tx);
        app.document_rx = std::move(rx);
        app.document_opener = [this](const std::string& path) -> std::optional<std::string> {
            std::lock_guard lock(mutex);
            opened.push_back(path);
            return open_error;
        };
    }
    // Waits for every request's thread, then runs the update's poll.
    void finish() {
        worker::stop_all(app.workers);
        app::poll_document_results(app);
    }
    InstanceRecord report(const std::string& name, const std::string& uid) {
        fixture::DicomBuilder()
            .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.88.22")
            .set(0x0008, 0x0018, uid)
            .write(dir / "src" / name);
        return record_of(dir / "src" / name);
    }

    void wait_threads() {
        for (worker::Thread& t : app.workers) t.join();
    }

    fixture::TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
    platform::HeadlessShell shell;
    std::mutex mutex;
    std::vector<std::string> opened;
    std::optional<std::string> open_error;
    ViewerApp app;  // last: its threads may use the opener's fields until it is gone
};

TEST_F(Requests, a_request_shows_opening_then_opened_and_writes_the_file) {
    app.status = StatusMessage{"earlier failure", true};
    shell.reset_repaint_requests();
    app::open_document_externally(app, shell.context(), report("report.dcm", "1.2.3"));
    ASSERT_TRUE(app.status);
    EXPECT_EQ(app.status->text, "Opening SR report.dcm…");
    EXPECT_FALSE(app.status->error);
    finish();
    EXPECT_EQ(app.status->text, "Opened SR report.dcm");
    EXPECT_FALSE(app.status->error);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (dir / "brevalt_orvisca" / "sr-1_2_3.html").string());
    EXPECT_TRUE(fs::exists(opened[0]));
    EXPECT_GE(shell.repaint_requests(), 1) << "the thread wakes the GUI";
}

TEST_F(Requests, failures_reach_the_status_line_under_the_label) {
    // The opener fails: the label, ": " and its text; the file stays.
    open_error = "cannot start the default application: No such file or directory";
    app::open_document_externally(app, shell.context(), report("a.dcm", "7"));
    finish();
    EXPECT_EQ(app.status->text, "SR a.dcm: cannot start the default application: No such file or directory");
    EXPECT_TRUE(app.status->error);
    EXPECT_TRUE(fs::exists(dir / "brevalt_orvisca" / "sr-7.html"));

    // An image and a file without a name; three results in one frame: the last one stays.
    open_error.reset();
    fixture::DicomBuilder().grey_image(2, 2).pixels(std::vector<uint8_t>(8, 0), true).write(dir / "src" / "img.dcm");
    InstanceRecord nameless = report("b.dcm", "8");
    nameless.file = make_shared_path("/");
    app::open_document_externally(app, shell.context(), record_of(dir / "src" / "img.dcm"));
    wait_threads();
    app::open_document_externally(app, shell.context(), nameless);
    EXPECT_EQ(app.status->text, "Opening SR …");
    wait_threads();
    app::open_document_externally(app, shell.context(), report("c.dcm", "9"));
    finish();
    EXPECT_EQ(app.status->text, "Opened SR c.dcm");
    EXPECT_FALSE(app.status->error);

    app::open_document_externally(app, shell.context(), record_of(dir / "src" / "img.dcm"));
    finish();
    EXPECT_EQ(app.status->text, "IMG img.dcm: this object cannot be opened externally");
    EXPECT_TRUE(app.status->error);
}

TEST_F(Requests, the_folder_error_is_reported_and_threads_are_joined_when_the_app_goes) {
    ScopedEnv elsewhere("XDG_RUNTIME_DIR", (dir / "missing").string());
    app::open_document_externally(app, shell.context(), report("r.dcm", "5"));
    finish();
    EXPECT_EQ(app.status->text, "SR r.dcm: cannot create " + (dir / "missing" / "brevalt_orvisca").string() +
                                    ": No such file or directory");
    EXPECT_TRUE(opened.empty());

    // Closing the application waits for a thread still writing: nothing outlives it.
    {
        ViewerApp closing;
        auto [tx, rx] = chan::channel<DocumentResult>();
        closing.document_tx = std::move(tx);
        closing.document_rx = std::move(rx);
        closing.document_opener = [](const std::string&) { return std::optional<std::string>(); };
        app::open_document_externally(closing, shell.context(), report("s.dcm", "6"));
        ASSERT_EQ(closing.workers.size(), 1u);
        EXPECT_EQ(closing.workers[0].name(), "open-document");
    }
}

// The launcher's verdict, with a stand-in xdg-open: "Opened" only when a program shows
// the document.
TEST_F(Requests, a_document_no_program_shows_is_reported_with_the_launchers_reason) {
    app.document_opener = {};
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    const struct {
        int status;
        const char* text;
        bool error;
    } cases[] = {
        {0, "Opened SR r.dcm", false},
        {3, "Cannot open SR r.dcm: no application for this kind of file", true},
        {4, "Cannot open SR r.dcm: the application failed", true},
        {1, "Cannot open SR r.dcm: the application failed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fixture::write_text(bin / "xdg-open", "#!/bin/sh\nexit " + std::to_string(c.status) + "\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        app::open_document_externally(app, shell.context(), report("r.dcm", "11"));
        EXPECT_EQ(app.status->text, "Opening SR r.dcm…");
        wait_threads();  // not cancelled: the launcher is waited for
        app::poll_document_results(app);
        EXPECT_EQ(app.status->text, c.text);
        EXPECT_EQ(app.status->error, c.error);
    }
    platform::stop_launcher();
}

// The user asks to close while a document is written: the file is finished, but no
// program is started on it, which would appear after the viewer has gone.
TEST_F(Requests, a_document_written_after_the_close_was_asked_is_opened_by_nothing) {
    shell.request_close();
    app::open_document_externally(app, shell.context(), report("late.dcm", "12"));
    finish();
    EXPECT_TRUE(opened.empty()) << "a program was started";
    EXPECT_EQ(app.status->text, "SR late.dcm: not opened: the viewer is closing");
    EXPECT_TRUE(fs::exists(dir / "brevalt_orvisca" / "sr-12.html")) << "the write itself finishes";
}

// While the document is written, a closing program names it as the Open button did, not
// by the file in the document folder. Watched from here while it is written, as often as
// it takes to see it.
TEST_F(Requests, a_document_being_written_goes_by_its_label) {
    const size_t mib = size_t{1} << 20;
    fixture::DicomBuilder()
        .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.104.1")
        .set(0x0008, 0x0018, "1.2.3")
        .set_raw(0x0042, 0x0011, "OB", "%PDF" + std::string(8 * mib, 'a'))
        .write(dir / "src" / "sample.dcm");
    const InstanceRecord pdf = record_of(dir / "src" / "sample.dcm");
    std::set<std::string> names;
    const bool seen = fixture::wait_until([&] {
        app::open_document_externally(app, shell.context(), model::clone_instance_record(pdf));
        while (!app.workers.empty() && !app.workers.back().finished())
            if (const auto name = pending_writes::in_progress()) names.insert(*name);
        wait_threads();
        return names.count("PDF sample.dcm") > 0;
    });
    EXPECT_TRUE(seen);
    EXPECT_EQ(names, std::set<std::string>{"PDF sample.dcm"});
    finish();
    EXPECT_EQ(app.status->text, "Opened PDF sample.dcm");
}

}  // namespace
