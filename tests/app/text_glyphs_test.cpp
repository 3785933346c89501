// Every text the program draws shows its own characters, whatever its script and whichever
// window draws it: the Tags, the Problems window and the status bar over files in a folder
// named in Japanese, and names beyond the Basic Multilingual Plane wherever they show, in
// the shell's own fonts. The oracle is the toolkit's: no fallback mark in the frame, and
// each character drawn with a glyph of its own.
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/startup.hpp"
#include "app/tags.hpp"
#include "app/selection.hpp"
#include "app/state.hpp"
#include "catalogue/model.hpp"
#include "platform/headless.hpp"
#include "support/fixtures.hpp"
#include "support/toolkit_probe.hpp"
#include "support/waiting.hpp"

namespace {

namespace fs = std::filesystem;

// The series that holds the file of that name.
std::optional<SeriesKey> series_of_file(const StudyModel& model, const fs::path& name) {
    for (const PatientRecord& patient : model.patients)
        for (const StudyRecord& study : patient.studies)
            for (const SeriesRecord& series : study.series)
                for (const InstanceRecord& instance : series.instances)
                    if (instance.file && instance.file->filename() == name)
                        return model::series_key(patient, study, series);
    return std::nullopt;
}

TEST(text_glyphs, every_text_drawn_has_a_glyph_of_its_own) {
    REQUIRE_TESTDATA(testdata);
    if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")) GTEST_SKIP() << "no CJK font";
    fixture::TempDir dir;
    const fs::path folder = dir.path() / fs::u8path("日本語フォルダ");
    fs::create_directories(folder);
    const struct {
        const char* file;
        std::u16string_view shown;  // beyond the base ranges, in its patient name
    } files[] = {
        {"chrX1.dcm", u"王小東"},
        {"chrX2.dcm", u"王小东"},
        {"chrH31.dcm", u"山田太郎やまだたろう"},
        {"chrH32.dcm", u"ﾔﾏﾀﾞﾀﾛｳ山田太郎やまだたろう"},
    };
    for (const auto& f : files) fs::copy_file(testdata / "charset" / f.file, folder / f.file);
    // A file the scan cannot read, listed in the Problems window.
    std::vector<uint8_t> broken(128, 0);
    for (const char c : std::string_view("DICM\x02\x00\x10\x00UI\xff\xff", 12)) broken.push_back(uint8_t(c));
    fixture::write_bytes(folder / fs::u8path("名前.dcm"), broken);

    platform::HeadlessShell shell({.system_fonts = true});
    auto app = app::new_viewer_app(shell.context(), {dir.path(), 64 * app::kMiB, false}, std::nullopt);
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->media.scan; })) << "the scan did not end";
    ASSERT_EQ(app->media.problems.size(), 1u);

    // Frames until the window shows and no glyph that its texts asked for waits for a
    // frame; the next frame asks for none either (nothing to flicker).
    const auto settle = [&](const char* window) {
        shell.frame(*app);
        if (!fixture::frames_until(shell, *app, [&] { return toolkit_probe::window_drawn(window) && !shell.glyphs_owed(); }))
            return false;
        shell.frame(*app);
        EXPECT_FALSE(shell.glyphs_owed());
        return true;
    };
    const auto expect_own_glyphs = [&](std::u16string_view text) {
        EXPECT_EQ(toolkit_probe::fallback_marks(), 0u) << "characters drawn as the fallback mark";
        for (const char16_t c : text) EXPECT_TRUE(toolkit_probe::drawn_with_own_glyph(ImWchar(c))) << std::hex << int(c);
    };

    // New glyphs ask for the frame that shows them.
    shell.clear_delayed_repaint();
    app->show_problems = true;
    shell.frame(*app);
    EXPECT_TRUE(shell.glyphs_owed());
    EXPECT_EQ(shell.earliest_delayed_repaint(), std::chrono::milliseconds(0));
    app->show_problems = false;

    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const auto series = series_of_file(app->media.model, f.file);
        ASSERT_TRUE(series);
        app::open_series(*app, *series);
        app::open_tags(*app);
        ASSERT_TRUE(settle("###tags"));
        expect_own_glyphs(std::u16string(f.shown) + u"日本語フォルダ");  // the value, the path line
    }
    // The search box and the rows it finds.
    app->tags_filter = "小東";
    app::open_series(*app, *series_of_file(app->media.model, "chrX1.dcm"));
    app::open_tags(*app);
    ASSERT_TRUE(settle("###tags"));
    expect_own_glyphs(u"王小東");

    app->tags = TagsView{};
    app->show_problems = true;
    ASSERT_TRUE(settle("###problems"));
    expect_own_glyphs(u"日本語フォルダ名前");

    app->show_problems = false;
    app->status = StatusMessage{"Saved " + (folder / fs::u8path("画像.png")).string(), false};
    ASSERT_TRUE(settle("##statusbar"));
    expect_own_glyphs(u"日本語フォルダ画像");
}

// A name in CJK Extension B, as ISO_IR 192 carries those of Japan, Hong Kong and China: the
// patient list (patient, study line, series row), the overlay of the image and the Tags
// draw each character with a glyph of its own, planes above U+FFFF as the rest.
TEST(text_glyphs, characters_beyond_the_basic_plane_have_glyphs_of_their_own) {
    if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")) GTEST_SKIP() << "no CJK font";
    fixture::TempDir dir;
    fixture::DicomBuilder()
        .grey_image(64, 64)
        .pixels(std::vector<uint8_t>(64 * 64 * 2, 0x10), true)
        .set(0x0008, 0x0005, "ISO_IR 192")
        .set(0x0008, 0x0060, "CT")
        .set(0x0010, 0x0010, "𠮷田^太郎")
        .set(0x0010, 0x0020, "EXTB1")
        .set(0x0008, 0x1030, "𠀋 頭部")
        .set(0x0008, 0x103E, "𠮟 テスト")
        .set(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1125.56.1")
        .set(0x0020, 0x000E, "1.2.826.0.1.3680043.2.1125.56.1.1")
        .write(dir / "extb.dcm");

    platform::HeadlessShell shell({.system_fonts = true});
    auto app = app::new_viewer_app(shell.context(), {dir.path(), 64 * app::kMiB, false}, std::nullopt);
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->media.scan; })) << "the scan did not end";
    // The scan lays the study out: its one image, with the overlay, once decoded. Then
    // frames until no glyph that the texts asked for waits for a frame.
    const auto settle = [&](auto&& shown) {
        return fixture::frames_until(shell, *app, [&] { return shown() && !shell.glyphs_owed(); });
    };
    ASSERT_TRUE(settle([&] { return app::active_cell(*app).shown_frame.has_value(); })) << "the image did not show";
    const auto expect_own_glyphs = [&](const char* window, std::u32string_view text) {
        SCOPED_TRACE(window);
        EXPECT_EQ(toolkit_probe::fallback_marks(window), 0u) << "characters drawn as the fallback mark";
        for (const char32_t c : text)
            EXPECT_TRUE(toolkit_probe::drawn_with_own_glyph(ImWchar(c), window)) << std::hex << uint32_t(c);
    };
    expect_own_glyphs("##patients", U"𠮷田太郎𠀋頭部𠮟テスト");
    expect_own_glyphs("##central", U"𠮷田太郎𠮟テスト");  // the patient and the series description

    app::open_tags(*app);
    ASSERT_TRUE(settle([&] { return toolkit_probe::window_drawn("###tags"); }));
    expect_own_glyphs("###tags", U"𠮷田太郎𠀋頭部𠮟テスト");
}

}  // namespace
