// The real program under a virtual X server exports a real CT slice through the PNG menu
// of the toolbar: the save dialog (a stand-in "zenity" on the PATH that answers with a
// path and records its arguments) starts in the Pictures folder with "image.png", and
// the file written holds the slice's stored values through the window a CT without one
// gets, worked out here from the file's bytes. Each click waits for a screenshot or a
// file that shows its outcome, never for a time.
#include "e2e_support.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "decoding/loader.hpp"
#include "dicom/attrs.hpp"
#include "support/png_oracle.hpp"
#include "support/waiting.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

// The PNG combo of the toolbar and the first entry of its menu, in window pixels, with
// the fonts the program installs (DejaVu Sans) and the window at its start size; the
// menu opens over the rectangle below the combo.
constexpr int kPngComboX = 870, kPngComboY = 19;
constexpr int kFirstEntryX = 905, kFirstEntryY = 47;
const std::string kBelowCombo = "120x60+850+38";

// The DICOM linear window function written out plainly: a value after the modality
// rescale to one grey byte.
uint8_t linear_window(double x, double centre, double width) {
    if (x <= centre - 0.5 - (width - 1) / 2) return 0;
    if (x > centre - 0.5 + (width - 1) / 2) return 255;
    return uint8_t(std::floor(((x - (centre - 0.5)) / (width - 1) + 0.5) * 255 + 0.5));
}

class ExportE2e : public ViewerFixture {
protected:
    bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return platform::run_capturing(args).exit_status == 0;
    }
    // The toolkit reads a press and a release that come in one frame as a click.
    bool click(int x, int y) {
        return xdotool({"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
    }
    // Starts the viewer on the folder and waits for its first image on screen.
    void start_shown(const fs::path& folder, const std::vector<std::string>& env, const fs::path& log) {
        viewer_ = start({BREVALT_VIEWER, "--timing", folder.string()}, env, log);
        ASSERT_GT(viewer_, 0);
        window_ = wait_for_window();
        ASSERT_FALSE(window_.empty()) << read_file(log);
        const std::string shown = wait_for_text(log, "[timing] first image on screen");
        ASSERT_NE(shown.find("[timing] first image on screen"), std::string::npos) << shown;
    }
    // Clicks the PNG combo once two screenshots in a row that pass `ready` agree below it,
    // then waits for a screenshot that shows the menu there: its entries take a click
    // only once it is drawn.
    template <typename Ready>
    void open_png_menu(Ready ready) {
        const fs::path before = dir / "before.png", previous = dir / "previous.png", menu = dir / "menu.png";
        bool passed = false;
        ASSERT_TRUE(look_until([&] {
            if (passed) fs::copy_file(before, previous, fs::copy_options::overwrite_existing);
            passed = screenshot(window_, before) && ready(before);
            return passed && fs::exists(previous) && mean_difference(previous, before, kBelowCombo) == 0.0;
        })) << "the screen did not settle";
        keep(before);
        ASSERT_TRUE(click(kPngComboX, kPngComboY));
        ASSERT_TRUE(look_until([&] { return screenshot(window_, menu) && mean_difference(before, menu, kBelowCombo) > 0; }))
            << "the PNG menu did not open";
        keep(menu);
    }
    void keep(const fs::path& png) {
        if (const char* keep = std::getenv("BREVALT_E2E_SHOTS")) {
            std::error_code ec;
            fs::create_directories(keep, ec);
            fs::copy_file(png, fs::path(keep) / ("export_" + png.filename().string()), fs::copy_options::overwrite_existing, ec);
        }
    }

    std::string window_;
};

TEST_F(ExportE2e, current_image_is_written_where_the_save_dialog_says) {
    REQUIRE_TESTDATA(data);
    const fs::path source = data / "codecs" / "uncompressed" / "CT_small.dcm";
    const fs::path folder = dir / "media";
    fs::create_directories(folder);
    fs::copy_file(source, folder / source.filename());

    // A home with a Pictures folder, and a dialog that picks a file in it.
    const fs::path home = dir / "home";
    fs::create_directories(home / "Pictures");
    const fs::path target = home / "Pictures" / "exported slice.png";
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fixture::write_text(bin / "zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                            (dir / "zenity-args").string() + "\"\nprintf '%s\\n' \"" + target.string() +
                                            "\"\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    std::vector<std::string> env;
    for (auto& entry : environment(xvfb_->display())) {
        if (entry.starts_with("PATH=")) entry = "PATH=" + bin.string() + ":" + entry.substr(5);
        if (entry.starts_with("HOME=") || entry.starts_with("USERPROFILE=")) continue;
        env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());

    const fs::path log = dir / "viewer.log";
    ASSERT_NO_FATAL_FAILURE(start_shown(folder, env, log));
    // The slice on screen, then the menu opened over it below the combo.
    ASSERT_NO_FATAL_FAILURE(open_png_menu([](const fs::path& png) { return grey_spread(png, "900x640+320+80") > 0.05; }));
    ASSERT_TRUE(click(kFirstEntryX, kFirstEntryY));
    ASSERT_TRUE(look_until([&] { return fs::exists(target); })) << read_file(log);

    const std::string args = read_file(dir / "zenity-args");
    EXPECT_EQ(args, "--file-selection\n--save\n--confirm-overwrite\n--title=Export PNG\n--filename=" +
                        (home / "Pictures" / "image.png").string() + "\n--file-filter=PNG | *.png\n");

    // The file against the slice's stored values, read here from the file's bytes: signed
    // 16-bit samples through the file's rescale and, as the file has no window, the window
    // of a CT whose series has no description (Soft tissue, 40/400).
    const auto opened = loader::open_dicom_file(source);
    ASSERT_TRUE(std::holds_alternative<dicom::FilePtr>(opened));
    const dicom::DataSet* ds = std::get<dicom::FilePtr>(opened)->dataset.get();
    ASSERT_TRUE(ds);
    ASSERT_FALSE(attrs::get_text(ds, 0x0028, 0x1050)) << "the file has a window of its own";
    ASSERT_FALSE(attrs::get_text(ds, 0x0008, 0x103E)) << "the file has a series description";
    ASSERT_EQ(attrs::get_text(ds, 0x0008, 0x0060), "CT");
    ASSERT_EQ(attrs::get_int(ds, 0x0028, 0x0103), 1) << "signed samples";
    const auto slope = attrs::get_f64s(ds, 0x0028, 0x1053), intercept = attrs::get_f64s(ds, 0x0028, 0x1052);
    ASSERT_TRUE(slope && intercept);
    const dicom::Element* pixel_data = ds->find(0x7FE0, 0x0010);
    ASSERT_TRUE(pixel_data);
    ASSERT_EQ(pixel_data->bytes.size(), 128u * 128u * 2u);
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < pixel_data->bytes.size(); i += 2) {
        const auto stored = int16_t(uint16_t(pixel_data->bytes[i] | pixel_data->bytes[i + 1] << 8));
        const uint8_t grey = linear_window(stored * slope->front() + intercept->front(), 40, 400);
        expected.insert(expected.end(), {grey, grey, grey});
    }
    // Both ends of the window and many values between them: the comparison sees the window.
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0), 0);
    ASSERT_NE(std::count(expected.begin(), expected.end(), 255), 0);
    ASSERT_GT(std::count_if(expected.begin(), expected.end(), [](uint8_t v) { return v > 0 && v < 255; }), 3 * 1000);

    const std::string bytes = read_file(target);
    const auto png = fixture::read_png(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 128u);
    EXPECT_EQ(png->height, 128u);
    ASSERT_EQ(png->rgb.size(), expected.size());
    const auto differs = std::mismatch(expected.begin(), expected.end(), png->rgb.begin());
    if (differs.first != expected.end()) {
        const size_t at = size_t(differs.first - expected.begin()) / 3;
        ADD_FAILURE() << fmt::format("the exported pixels differ from the windowed slice: first at ({}, {}), {} there, {} expected",
                                     at % 128, at / 128, *differs.second, *differs.first);
    }

    const fs::path after = dir / "after.png";
    ASSERT_TRUE(screenshot(window_, after));
    keep(after);

    end_viewer_cleanly(log);
}

// SIGTERM while the save dialog is on screen: the dialog ends with the viewer rather than
// stay behind offering a choice nobody receives, and the viewer ends with status 0.
TEST_F(ExportE2e, sigterm_during_the_save_dialog_ends_the_dialog_too) {
    const fs::path folder = dir / "media";
    fixture::DicomBuilder().grey_image(64, 64).pixels(std::vector<uint8_t>(64 * 64 * 2, 9), true).write(
        folder / "img.dcm");
    const fs::path bin = dir / "bin", pid_file = dir / "zenity.pid";
    fs::create_directories(bin);
    fixture::write_text(bin / "zenity", "#!/bin/sh\necho $$ > '" + pid_file.string() + ".tmp'\nmv '" +
                                            pid_file.string() + ".tmp' '" + pid_file.string() + "'\nexec sleep 120\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    std::vector<std::string> env = environment(xvfb_->display());
    for (auto& entry : env)
        if (entry.starts_with("PATH=")) entry = "PATH=" + bin.string() + ":" + entry.substr(5);

    const fs::path log = dir / "viewer.log";
    ASSERT_NO_FATAL_FAILURE(start_shown(folder, env, log));
    ASSERT_NO_FATAL_FAILURE(open_png_menu([](const fs::path&) { return true; }));
    ASSERT_TRUE(click(kFirstEntryX, kFirstEntryY));
    ASSERT_TRUE(fixture::wait_until([&] { return fs::exists(pid_file); })) << "no dialog was shown\n" << read_file(log);
    const pid_t dialog = std::stoi(read_file(pid_file));

    end_viewer_cleanly(log);
    // Gone, or ended and waiting to be collected by whoever took it over.
    const auto ended = [&] {
        const std::string stat = read_file("/proc/" + std::to_string(dialog) + "/stat");
        const size_t paren = stat.rfind(')');
        return stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
    };
    EXPECT_TRUE(fixture::wait_until(ended)) << "the dialog stays on screen after the viewer ended";
    kill(dialog, SIGKILL);
}

}  // namespace
