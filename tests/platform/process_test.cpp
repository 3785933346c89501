// Child programs: the save dialog that completes a name with its extension never replaces
// a file unasked, a closing program ends its dialogs, and a launch that is waited for
// brings back the launcher's verdict. Stand-ins for zenity and xdg-open on the PATH.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "common/worker.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"
#include "support/waiting.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder with stand-in programs that comes first on the PATH.
class StandIns : public ::testing::Test {
protected:
    StandIns() { fs::create_directories(bin()); }
    void TearDown() override { platform::stop_launcher(); }

    fs::path bin() const { return dir / "bin"; }
    void program(const std::string& name, const std::string& script) {
        fixture::write_text(bin() / name, "#!/bin/sh\n" + script);
        fs::permissions(bin() / name, fs::perms::owner_all);
    }

    fixture::TempDir dir;
    fixture::ScopedEnv path{"PATH", bin().string() + ":/usr/bin:/bin"};
};

//-----------------------------------------------------------------------------
// The save dialog
//-----------------------------------------------------------------------------

// A zenity that writes each call's arguments as one line to "calls" and answers from
// "answers", one line per call: the exit status, "|", what it prints.
class SaveDialog : public StandIns {
protected:
    SaveDialog() {
        const std::string calls = (dir / "calls").string(), answers = (dir / "answers").string();
        program("zenity", "printf '%s\\n' \"$*\" >> '" + calls + "'\n" +
                              "line=$(head -n 1 '" + answers + "'); sed -i 1d '" + answers + "'\n" +
                              "out=${line#*|}; [ -n \"$out\" ] && printf '%s\\n' \"$out\"\n"
                              "exit ${line%%|*}\n");
        fixture::write_text(dir / "pictures" / "cur1.png", "the earlier export");
    }
    platform::DialogOutcome pick(const std::vector<std::string>& answers) {
        std::string text;
        for (const auto& a : answers) text += a + "\n";
        fixture::write_text(dir / "answers", text);
        fs::remove(dir / "calls");
        return platform::zenity_pick_save_file("Export PNG", dir / "pictures", {"PNG", "*.png"}, "png", "image.png");
    }
    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        std::istringstream in(read_text(dir / "calls"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    fs::path pictures() const { return dir / "pictures"; }
};

TEST_F(SaveDialog, a_completed_name_over_an_existing_file_is_asked_about_before_it_is_replaced) {
    const std::string save = "--file-selection", question = "--question";
    const struct {
        const char* name;
        std::vector<std::string> answers;
        std::optional<fs::path> chosen;
        std::vector<std::string> calls;  // each call's first argument
    } cases[] = {
        {"replace", {"0|" + (pictures() / "cur1").string(), "0|"}, pictures() / "cur1.png", {save, question}},
        {"not replaced: choose again",
         {"0|" + (pictures() / "cur1").string(), "1|", "0|" + (pictures() / "cur2").string()},
         pictures() / "cur2.png",
         {save, question, save}},
        {"question closed, dialog cancelled", {"0|" + (pictures() / "cur1").string(), "1|", "1|"}, std::nullopt,
         {save, question, save}},
        {"a new name", {"0|" + (pictures() / "new").string()}, pictures() / "new.png", {save}},
        {"confirmed by the dialog itself", {"0|" + (pictures() / "cur1.png").string()}, pictures() / "cur1.png", {save}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::DialogOutcome outcome = pick(c.answers);
        EXPECT_EQ(outcome.path, c.chosen);
        EXPECT_EQ(outcome.error, std::nullopt);
        const auto made = calls();
        ASSERT_EQ(made.size(), c.calls.size());
        for (size_t i = 0; i < made.size(); ++i) EXPECT_TRUE(made[i].starts_with(c.calls[i])) << made[i];
    }
    EXPECT_EQ(read_text(pictures() / "cur1.png"), "the earlier export");

    // The question names the file, as plain text; asked again, the dialog starts at it.
    pick({"0|" + (pictures() / "cur1").string(), "1|", "1|"});
    const std::string all = read_text(dir / "calls");
    EXPECT_NE(all.find("--question --no-markup --title=Export PNG --text=A file named “cur1.png” already exists. "
                       "Do you want to replace it? --ok-label=Replace --cancel-label=Cancel\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("--filename=" + (pictures() / "cur1.png").string() + " "), std::string::npos) << all;
}

//-----------------------------------------------------------------------------
// Dialogs of a closing program
//-----------------------------------------------------------------------------

TEST_F(StandIns, a_dialog_on_screen_ends_with_the_closing_as_if_cancelled) {
    const fs::path shown = dir / "shown";
    program("zenity", "touch '" + shown.string() + "'\nexec sleep 60\n");
    std::optional<platform::DialogOutcome> outcome;
    worker::Thread gui = std::get<worker::Thread>(
        worker::start("dialog", {}, [&] { outcome = platform::zenity_pick_folder("Open folder", std::nullopt); }));
    ASSERT_TRUE(fixture::wait_until([&] { return fs::exists(shown); })) << "the dialog was not shown";
    platform::end_dialogs();
    gui.join();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->path, std::nullopt);
    EXPECT_EQ(outcome->error, std::nullopt) << "a dialog ended by the closing is no failure";
}

//-----------------------------------------------------------------------------
// Launches that are waited for
//-----------------------------------------------------------------------------

TEST_F(StandIns, a_waited_launch_brings_back_the_launchers_exit_status) {
    for (const int status : {0, 3, 4}) {
        program("xdg-open", "exit " + std::to_string(status) + "\n");
        const platform::LaunchOutcome launched = platform::launch_default_application("/tmp/a.pdf", 60s);
        EXPECT_EQ(launched.spawn_error, std::nullopt);
        EXPECT_EQ(launched.exit_status, std::optional<int>(status));
    }

    // A launcher that runs the program in its own place is not waited for beyond the
    // patience, nor once cancelled.
    program("xdg-open", "exec sleep 5\n");
    EXPECT_EQ(platform::launch_default_application("/tmp/a.pdf", 0ms).exit_status, std::nullopt);
    const std::atomic<bool> cancelled{true};
    EXPECT_EQ(platform::launch_default_application("/tmp/a.pdf", 60s, &cancelled).exit_status, std::nullopt);

    fs::remove(bin() / "xdg-open");
    fixture::ScopedEnv nowhere("PATH", bin().string());
    EXPECT_EQ(platform::launch_default_application("/tmp/a.pdf", 60s).spawn_error,
              std::optional<std::string>("No such file or directory"));
}

}  // namespace
