// Every text the program draws shows its own characters, whatever its script and whichever
// window draws it: the Tags, the Problems window, the status bar and the overlay over files
// in folders named in Japanese, and names beyond the Basic Multilingual Plane wherever they
// show, in the shell's own fonts; and a text met for the first time shows them from its
// first frame. The oracle is the toolkit's: no fallback mark, and each character drawn
// with a glyph of its own.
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

    // Frames until the window shows and no glyph that its texts asked for is owed; the next
    // frame asks for none either (nothing to flicker). No frame draws a fallback mark in the
    // window, its first included.
    const auto settle = [&](const char* window) {
        const auto frame = [&] {
            shell.frame(*app);
            EXPECT_EQ(toolkit_probe::fallback_marks(window), 0u) << "frame " << shell.frame_count();
        };
        frame();
        if (!fixture::wait_until([&] { return toolkit_probe::window_drawn(window) && !shell.glyphs_owed(); }, frame))
            return false;
        frame();
        EXPECT_FALSE(shell.glyphs_owed());
        return true;
    };
    const auto expect_own_glyphs = [&](std::u16string_view text) {
        EXPECT_EQ(toolkit_probe::fallback_marks(), 0u) << "characters drawn as the fallback mark";
        for (const char16_t c : text) EXPECT_TRUE(toolkit_probe::drawn_with_own_glyph(ImWchar(c))) << std::hex << int(c);
    };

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
    // The status line is not held back: it may show the fallback mark until its glyphs come.
    shell.frame(*app);
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !shell.glyphs_owed(); }));
    shell.frame(*app);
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

// The texts of the Tags window, a Problems line and a cell's overlay are asked of the fonts
// when they are known (the window opens, the line arrives, the series is laid out) and
// wait for their characters: none of them ever shows the fallback mark, its first frame
// included, and once shown it keeps its glyphs in every later frame, while the atlas is put
// together anew with what later texts asked for. The overlay's series has a long
// description (1,000 more characters to bake) so that its picture comes before its glyphs.
TEST(text_glyphs, texts_met_for_the_first_time_are_drawn_with_their_own_glyphs_from_their_first_frame) {
    if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")) GTEST_SKIP() << "no CJK font";
    fixture::TempDir dir;
    std::string description = "頭部単純";
    for (char32_t c = 0x4E00; c < 0x4E00 + 1000; ++c) {
        const char bytes[] = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        description.append(bytes, 3);
    }
    std::vector<uint8_t> pixels(16 * 16 * 2);
    for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = uint8_t(i);
    fixture::DicomBuilder()
        .grey_image(16, 16)
        .pixels(pixels, true)
        .set(0x0008, 0x0005, "ISO_IR 192")
        .set(0x0008, 0x0060, "CT")
        .set_raw(0x0010, 0x0010, "PN", "山田^太郎")
        .set(0x0010, 0x0020, "J56")
        .set(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1125.56.1")
        .set(0x0020, 0x000E, "1.2.826.0.1.3680043.2.1125.56.1.1")
        .set_raw(0x0008, 0x103E, "LO", description)
        .set_raw(0x0008, 0x0080, "LO", "서울병원")  // shown by the Tags alone
        .write(dir.path() / fs::u8path("画像/山田.dcm"));
    std::vector<uint8_t> broken(128, 0);
    for (const char c : std::string_view("DICM\x02\x00\x10\x00UI\xff\xff", 12)) broken.push_back(uint8_t(c));
    fixture::write_bytes(dir.path() / fs::u8path("壊れた.dcm"), broken);

    platform::HeadlessShell shell({.system_fonts = true});
    auto app = app::new_viewer_app(shell.context(), {dir.path(), 64 * app::kMiB, false}, std::nullopt);
    app->show_problems = true;  // open when the problem arrives

    struct Watched {
        const char* window;
        std::u16string_view text;
        bool shown = false;
    } watched[] = {{"##central", u"山田太郎頭部単純"}, {"###problems", u"壊れた"}, {"###tags", u"서울병원画像"}};
    const auto frame = [&] {
        shell.frame(*app);
        for (Watched& w : watched) {
            SCOPED_TRACE(w.window);
            EXPECT_EQ(toolkit_probe::fallback_marks(w.window), 0u) << "frame " << shell.frame_count();
            size_t own = 0;
            for (const char16_t c : w.text) own += toolkit_probe::drawn_with_own_glyph(ImWchar(c), w.window);
            if (own > 0 || w.shown) {
                EXPECT_EQ(own, w.text.size()) << "frame " << shell.frame_count();
            }
            w.shown = w.shown || own > 0;
        }
    };
    ASSERT_TRUE(fixture::wait_until([&] { return watched[0].shown && watched[1].shown && !app->media.scan; }, frame))
        << "the overlay or the problem line did not show";

    // The Tags window opens with characters the fonts lack: the bake asks for the frame
    // that shows them, and that frame shows the window.
    shell.reset_repaint_requests();
    app::open_tags(*app);
    ASSERT_FALSE(app->tags.is_closed());
    ASSERT_TRUE(fixture::wait_until([&] { return shell.repaint_requests() > 0; })) << "no repaint for the glyphs";
    ASSERT_TRUE(fixture::wait_until([&] { return watched[2].shown; }, frame)) << "the Tags did not show";
    frame();
}

// A text that waits for its glyphs waits for the step of baking under way at most, not for
// a large request made before it: the Tags of a file named in Korean show while most of
// the 3,000 characters that the patient list of a large folder asked for are still to come.
TEST(text_glyphs, a_held_text_does_not_wait_behind_a_large_request) {
    if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")) GTEST_SKIP() << "no CJK font";
    fixture::TempDir dir;
    fixture::DicomBuilder()
        .grey_image(16, 16)
        .pixels(std::vector<uint8_t>(16 * 16 * 2, 0x10), true)
        .set(0x0008, 0x0005, "ISO_IR 192")
        .set(0x0008, 0x0060, "CT")
        .set_raw(0x0010, 0x0010, "PN", "서울^병원")
        .set(0x0010, 0x0020, "K58")
        .set(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1125.58.1")
        .set(0x0020, 0x000E, "1.2.826.0.1.3680043.2.1125.58.1.1")
        .write(dir.path() / fs::u8path("영상/검사.dcm"));
    platform::HeadlessShell shell({.system_fonts = true});
    auto app = app::new_viewer_app(shell.context(), {dir.path(), 64 * app::kMiB, false}, std::nullopt);
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->media.scan && !shell.glyphs_owed(); }));

    std::string large;
    for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) {
        const char bytes[] = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        large.append(bytes, 3);
    }
    shell.context().request_glyphs_ahead(large);
    app::open_tags(*app);
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return toolkit_probe::window_drawn("###tags"); }));
    EXPECT_EQ(toolkit_probe::fallback_marks("###tags"), 0u);
    for (const char16_t c : std::u16string_view(u"서울병원영상검사"))
        EXPECT_TRUE(toolkit_probe::drawn_with_own_glyph(ImWchar(c), "###tags")) << std::hex << int(c);
    EXPECT_TRUE(shell.glyphs_owed()) << "the Tags waited for the whole of the large request";
}

}  // namespace
