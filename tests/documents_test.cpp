/*
 * Tests three document helpers. remove_old_documents_in cleans aged entries out of a folder.
 * document_folder and ensure_document_folder choose and create the private folder from the
 * environment. open_in_default_application starts the default application through a script named
 * xdg-open placed first on PATH. set_mtime back-dates entries, links included, so ages can be set
 * to the second. ScopedEnv sets or clears an environment variable for one block. The Launcher
 * fixture stops the launcher after each test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "documents.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

void set_mtime(const fs::path& p, Clock::time_point t) {
    // Splits a nanosecond count into the seconds and nanoseconds of a timespec; access and
    // modification time get the same value. AT_SYMLINK_NOFOLLOW sets the times of a link itself,
    // not of its target.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

using fixture::ScopedEnv;

TEST(documents, clean_up_deletes_entries_older_than_a_day_and_nothing_else) {
    fixture::TempDir dir;
    const fs::path folder = dir / "docs";
    fs::create_directory(folder);
    const auto now = Clock::now();
    const fs::path outside = dir / "victim.txt";
    fixture::write_text(outside, "keep me");
    // The outside file is also older than a day, so following the link planted later would remove
    // it.
    set_mtime(outside, now - 48h);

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
    // 86,399 s and 86,400 s survive while 86,401 s goes, so only entries strictly older than a day
    // are removed. A modification time in the future is kept.
    for (const auto& f : files) {
        fixture::write_text(folder / f.name, "x");
        // Read-only mode on the file itself does not stop removal, because unlinking depends on
        // the folder's permissions.
        if (f.read_only) fs::permissions(folder / f.name, fs::perms::owner_read);
        set_mtime(folder / f.name, now - f.age);
    }
    fs::create_directory(folder / "old-sub-folder");
    fixture::write_text(folder / "old-sub-folder" / "inner.html", "x");
    set_mtime(folder / "old-sub-folder" / "inner.html", now - 48h);
    set_mtime(folder / "old-sub-folder", now - 48h);
    fs::create_symlink(outside, folder / "old-link");
    set_mtime(folder / "old-link", now - 48h);

    documents::remove_old_documents_in(folder, now);

    for (const auto& f : files) EXPECT_EQ(fs::exists(folder / f.name), f.survives) << f.name;
    EXPECT_TRUE(fs::is_directory(folder / "old-sub-folder"));
    EXPECT_TRUE(fs::exists(folder / "old-sub-folder" / "inner.html")) << "sub-folders are not entered";
    EXPECT_FALSE(fs::is_symlink(folder / "old-link")) << "an old link is removed itself";
    EXPECT_TRUE(fs::exists(outside)) << "never its target";
}

TEST(documents, clean_up_leaves_a_folder_that_is_a_link_or_not_ours_alone) {
    fixture::TempDir dir;
    const auto now = Clock::now();
    const fs::path real = dir / "real";
    fs::create_directory(real);
    fixture::write_text(real / "old.html", "x");
    set_mtime(real / "old.html", now - 48h);

    const fs::path link = dir / "planted";
    fs::create_directory_symlink(real, link);
    // The folder is reached through a link to it, which the clean-up must not follow.
    documents::remove_old_documents_in(link, now);
    EXPECT_TRUE(fs::exists(real / "old.html")) << "a planted folder link is not followed";

    if (geteuid() == 0) {  // only root can hand the folder to another user
        // Handing the folder to a different user id needs root.
        ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
        documents::remove_old_documents_in(real, now);
        EXPECT_TRUE(fs::exists(real / "old.html")) << "a folder of another user is not touched";
    }
    // A folder that does not exist must not raise an error or fail.
    documents::remove_old_documents_in(dir / "missing", now);  // silently nothing
}

TEST(documents, folder_is_private_to_the_user) {
    fixture::TempDir dir;
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
        // With XDG_RUNTIME_DIR set, the folder is a fixed name directly inside it.
        EXPECT_EQ(documents::document_folder(), dir / "brevalt_orvisca");
        const auto made = documents::ensure_document_folder();
        ASSERT_TRUE(made);
        struct stat st {};
        // lstat reports a link in that place as a link rather than as its target's folder, so the
        // mode check sees the real entry.
        ASSERT_EQ(lstat(made->c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        // A link planted where the folder should be is refused.
        fs::remove(*made);
        fs::create_directory(dir / "elsewhere");
        fs::create_directory_symlink(dir / "elsewhere", *made);
        std::string error;
        EXPECT_FALSE(documents::ensure_document_folder(&error));
        EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
    }
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnv tmp("TMPDIR", dir.path().string());
        // Without XDG_RUNTIME_DIR, the folder goes under TMPDIR with the effective user id
        // appended, so users sharing that folder get separate ones.
        EXPECT_EQ(documents::document_folder(), dir / ("brevalt_orvisca-" + std::to_string(geteuid())));
    }
}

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
    // F_DUPFD returns the lowest free descriptor at or above 40, with close-on-exec clear on the
    // copy. Only the launcher's own handling can keep it from the child.
    const int leaked = fcntl(opened, F_DUPFD, 40);  // above the shell's own descriptors
    close(opened);
    ASSERT_GE(leaked, 40);
    // The script writes each argument in brackets, the targets of its descriptors 0 to 2, and
    // "leaked" if the extra descriptor is open. It writes to a temporary file and then moves it
    // into place, so the test never reads half a result.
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

    // The target holds spaces and a semicolon and must arrive as one argument; nullopt means the
    // launch started.
    EXPECT_EQ(documents::open_in_default_application("/tmp/a report; rm -rf x.html"), std::nullopt);
    // The descriptor is closed only after the launch, so it was open while the child started.
    close(leaked);
    // The child runs on its own, so the test polls for the result for up to 5 s.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(out);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // No "leaked" line, and all three standard streams lead to /dev/null.
    EXPECT_EQ(got, "[/tmp/a report; rm -rf x.html]\nfd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n");
}

TEST_F(Launcher, reports_a_missing_program) {
    // PATH holds only the temporary folder, so xdg-open cannot be found and the message ends with
    // the system's text for that failure.
    ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(documents::open_in_default_application("https://example.invalid/"),
              std::optional<std::string>("cannot start the default application: No such file or directory"));
}

}  // namespace
