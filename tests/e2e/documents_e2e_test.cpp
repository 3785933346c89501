// A real structured report opened from the viewport's document box of the real program
// under a virtual X server. The default application is a recording stand-in for xdg-open
// found first on PATH: no browser is started. The button is found in a screenshot as the
// tallest band of the button colour in the viewport's centre column, on a screenshot
// taken once it shows one. With BREVALT_E2E_SHOTS set, the screenshot is kept in that
// folder.
#include <cstdio>

#include <fmt/format.h>

#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;

struct Band {
    int top = 0, bottom = -1;  // empty until found
    int height() const { return bottom - top + 1; }
};

// Rows of the viewport's middle (x ± 80) where many pixels have the dark theme's button
// blue (about 26, 60, 100); the light blue of the kind title is left out.
std::vector<Band> button_bands(const fs::path& png, int x, int top, int bottom) {
    const fs::path raw = fs::path(png).replace_extension(".rgb");
    const int width = 161;
    const std::string crop = fmt::format("{}x{}+{}+{}", width, bottom - top + 1, x - 80, top);
    if (platform::run_capturing({"convert", png.string(), "-crop", crop, "+repage", "-depth", "8", "RGB:" + raw.string()})
            .exit_status != 0)
        return {};
    const std::string bytes = read_file(raw);
    std::vector<Band> out;
    for (int row = 0; (row + 1) * width * 3 <= int(bytes.size()); ++row) {
        int blue = 0;
        for (int i = 0; i < width; ++i) {
            const size_t at = size_t(row * width + i) * 3;
            const int r = uint8_t(bytes[at]), b = uint8_t(bytes[at + 2]);
            blue += b > r + 40 && b > 60 && b < 140 ? 1 : 0;
        }
        if (blue < 40) continue;
        const int y = top + row;
        if (!out.empty() && out.back().bottom == y - 1)
            out.back().bottom = y;
        else
            out.push_back({y, y});
    }
    return out;
}

class DocumentsE2e : public ViewerFixture {};

TEST_F(DocumentsE2e, the_open_button_writes_the_report_page_and_hands_it_to_the_default_application) {
    REQUIRE_TESTDATA(testdata);
    const fs::path record = dir / "opened.txt";
    const std::vector<std::string> env =
        environment_with_opener(xvfb_->display(), dir.path(), "printf '%s\\n' \"$@\" >> '" + record.string() + "'\n");

    const fs::path log = dir / "viewer.log";
    viewer_ = start({BREVALT_VIEWER, "--timing", (testdata / "nonimage" / "sr").string()}, env, log);
    ASSERT_GT(viewer_, 0);
    const std::string window = wait_for_window();
    ASSERT_FALSE(window.empty()) << read_file(log);
    ASSERT_NE(wait_for_text(log, "[timing] scan:").find("[timing] scan:"), std::string::npos) << read_file(log);

    // The first study has no images: its report series fills a 1 × 1 grid with the document box.
    const fs::path shot = dir / "box.png";
    const int x = (280 + 1280) / 2;
    Band button;
    look_until([&] {
        button = {};
        if (!screenshot(window, shot)) return false;
        for (const Band& b : button_bands(shot, x, 60, 750))
            if (b.height() > button.height()) button = b;
        return button.height() > 10;
    });
    if (const char* keep = std::getenv("BREVALT_E2E_SHOTS")) {  // for a look
        std::error_code ec;
        fs::create_directories(keep, ec);
        fs::copy_file(shot, fs::path(keep) / "documents-box.png", fs::copy_options::overwrite_existing, ec);
    }
    ASSERT_GT(button.height(), 10) << "no open button in the viewport";

    // The toolkit reads a press and a release that come in one frame as a click.
    const std::string y = std::to_string((button.top + button.bottom) / 2);
    ASSERT_EQ(
        platform::run_capturing({"xdotool", "mousemove", "--window", window, std::to_string(x), y, "click", "1"}).exit_status,
        0);

    const std::string opened = trimmed(wait_for_text(record, "\n"));
    ASSERT_FALSE(opened.empty()) << "the default application was not started";
    EXPECT_EQ(opened.find('\n'), std::string::npos) << "one request, one argument: " << opened;
    if (const char* keep = std::getenv("BREVALT_E2E_SHOTS"))  // the status line, for a look
        screenshot(window, fs::path(keep) / "documents-opened.png");
    const fs::path page = opened;
    EXPECT_EQ(page.parent_path(), dir / "run" / "brevalt_orvisca");
    EXPECT_TRUE(page.filename().string().starts_with("sr-")) << page;
    EXPECT_EQ(page.extension(), ".html");
    const std::string html = read_file(page);
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html.substr(0, 100);
    EXPECT_TRUE(html.ends_with("</main></body></html>\n"));
    EXPECT_NE(html.find("<table class=\"hdr\">"), std::string::npos);

    end_viewer_cleanly(log);
}

}  // namespace
