// Saving a PNG from the study tools: the dialog, the write and the status line, with the
// headless shell.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include "app/panels/study_tools.hpp"
#include "app/startup.hpp"
#include "common/pending_writes.hpp"
#include "platform/headless.hpp"
#include "support/frames.hpp"
#include "support/png_oracle.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::colour;
using fixture::grey;

// Reads the whole file as raw bytes; if the file cannot be opened the stream yields nothing and
// the result is an empty vector, which read_png is then expected to reject.
std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own headless shell, temporary folder and viewer app, so status lines, queued
// dialog answers and written files never carry over between tests.
class PngSave : public ::testing::Test {
protected:
    void SetUp() override {
        // The decode pool is shut down right after the app is made; the tests put finished frames
        // into cells themselves with show() instead of waiting on decodes.
        app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
        loader::shutdown_pool(app->media.decode);
    }

    // Makes a finished decode result the cell's shown frame under a fixed virtual path and frame
    // 0; the result may hold a frame or a decode error, and both kinds are tested.
    void show(ViewportState& cell, decode::DecodeResult result) {
        cell.shown_frame = ShownFrame{DecodeJob{{make_shared_path("/virtual/a"), 0}, false}, std::move(result), 0};
    }
    // DecodeResult holds the frame through a shared pointer to const, so the frame is moved in
    // once here.
    static decode::DecodeResult frame(decode::DecodedFrame f) {
        return std::make_shared<const decode::DecodedFrame>(std::move(f));
    }

    // Declared before app, so by the language's reverse destruction order the app is destroyed
    // first and never outlives the shell whose context it was made with.
    platform::HeadlessShell shell;
    fixture::TempDir dir;
    std::unique_ptr<ViewerApp> app;
};

// The shown image is 3×1 with pixels (10,20,30), (40,50,60) and (70,80,90); the export keeps its
// 3×1 size even though the spacing is 2:1.
TEST_F(PngSave, current_image_is_saved_at_its_own_size_with_the_cells_view) {
    decode::DecodedFrame f = colour(3, 1, {10, 20, 30, 40, 50, 60, 70, 80, 90});
    f.spacing = PixelSpacing{2, 1};  // not applied to the current image
    show(app::active_cell(*app), frame(f));
    app::active_cell(*app).mirror = true;
    const fs::path target = dir / "picked name.png";
    // The shell answers the next file dialog with this path and no error; with nothing queued, a
    // dialog counts as cancelled.
    shell.queue_dialog_answer({target, std::nullopt});
    extra::export_current_image(*app, shell.context());

    EXPECT_EQ(shell.dialogs_shown(), std::vector<std::string>{"Export PNG"});
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, "Saved " + target.string());
    EXPECT_FALSE(app->status->error);
    const auto read = fixture::read_png(read_bytes(target));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 3u);
    EXPECT_EQ(read->height, 1u);
    // The mirror is applied: the pixel order is reversed while each pixel keeps its own channel
    // order, so (70,80,90) now comes first.
    EXPECT_EQ(read->rgb, (std::vector<uint8_t>{70, 80, 90, 40, 50, 60, 10, 20, 30}));
    // The saved file must at least be readable by its owner, whatever mode the writer uses.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

// In a 1×2 grid the montage is 1536×768, 768 pixels per cell; the left cell holds a decode error
// and the right one a 1×1 red frame scaled to fill its slot.
TEST_F(PngSave, montage_takes_every_cell_from_its_own_slot) {
    app::set_grid(*app, 1, 2);
    show(app::cell(*app, 1), frame(colour(1, 1, {255, 0, 0})));
    show(app::active_cell(*app),
         decode::DecodeResult(std::make_shared<const decode::DecodeError>(decode::DecodeError::invalid("x"))));
    const fs::path target = dir / "montage.png";
    shell.queue_dialog_answer({target, std::nullopt});
    extra::export_montage(*app, shell.context());
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, "Saved " + target.string());
    const auto read = fixture::read_png(read_bytes(target));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 1536u);
    EXPECT_EQ(read->height, 768u);
    // Pixels are row-major with 3 bytes each, so (1000, 100) starts at byte (100 × 1536 + 1000) ×
    // 3 = 463800.
    const auto px = [&](size_t x, size_t y) { return std::vector<uint8_t>(&read->rgb[(y * 1536 + x) * 3], &read->rgb[(y * 1536 + x) * 3 + 3]); };
    EXPECT_EQ(px(100, 100), (std::vector<uint8_t>{0, 0, 0})) << "the decode error stays black";
    EXPECT_EQ(px(1000, 100), (std::vector<uint8_t>{255, 0, 0}));
}

// Each case ends in an error status before any dialog; setup 0 shows nothing, 1 a decode error, 2
// a 0×0 frame, and 3 an error plus a 0×4 frame.
TEST_F(PngSave, nothing_to_export_is_an_error_and_shows_no_dialog) {
    const struct {
        const char* name;
        int setup;
        bool montage;
    } cases[] = {
        {"no frame", 0, false},
        {"decode error", 1, false},
        {"empty frame", 2, false},
        {"every cell empty", 0, true},
        {"only errors and empty frames", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::set_grid(*app, 2, 2);
        // Resetting the status makes each case prove that it set the message itself.
        app->status.reset();
        const auto error = decode::DecodeResult(std::make_shared<const decode::DecodeError>(decode::DecodeError::read("x")));
        if (c.setup == 1) show(app::active_cell(*app), error);
        if (c.setup == 2) show(app::active_cell(*app), frame(grey(0, 0, {})));
        if (c.setup == 3) {
            show(app::active_cell(*app), error);
            // A frame with zero width counts as empty even though its height is 4.
            show(app::cell(*app, 3), frame(colour(0, 4, {})));
        }
        if (c.montage)
            extra::export_montage(*app, shell.context());
        else
            extra::export_current_image(*app, shell.context());
        ASSERT_TRUE(app->status);
        EXPECT_EQ(app->status->text, "Nothing to export.");
        EXPECT_TRUE(app->status->error);
    }
    // Checked once after all five cases: not a single one reached the file dialog.
    EXPECT_TRUE(shell.dialogs_shown().empty());
}

// Open folder reports a dialog that cannot be shown; the export does the same, naming
// itself.
TEST_F(PngSave, a_dialog_that_cannot_be_shown_says_why_in_the_status_line) {
    // The dialog's own error text is kept and prefixed with "PNG export: ", replacing the earlier
    // status and marking it as an error.
    show(app::active_cell(*app), frame(colour(1, 1, {1, 2, 3})));
    app->status = StatusMessage{"before", false};
    shell.queue_dialog_answer({std::nullopt, std::string("cannot show the dialog (zenity): No such file or directory")});
    extra::export_current_image(*app, shell.context());
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, "PNG export: cannot show the dialog (zenity): No such file or directory");
    EXPECT_TRUE(app->status->error);
}

TEST_F(PngSave, a_cancelled_dialog_changes_nothing_and_failed_writes_keep_the_old_file) {
    // 100 × 100 pixels × 3 channels gives the 30000 bytes; the encoded file is large enough to
    // exceed the 4096-byte size limit set further down.
    show(app::active_cell(*app), frame(colour(100, 100, std::vector<uint8_t>(30000, 77))));
    app->status = StatusMessage{"before", false};
    extra::export_current_image(*app, shell.context());  // no answer queued: cancelled
    EXPECT_EQ(app->status->text, "before");

    // A folder that does not exist.
    const fs::path missing = dir / "no such folder" / "image.png";
    shell.queue_dialog_answer({missing, std::nullopt});
    extra::export_current_image(*app, shell.context());
    // The message joins the chosen path with the system's error text.
    EXPECT_EQ(app->status->text, "Cannot save " + missing.string() + ": No such file or directory");
    EXPECT_TRUE(app->status->error);
    // The writer does not create missing folders.
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    // A folder in place of the file.
    fs::create_directories(dir / "taken.png");
    shell.queue_dialog_answer({dir / "taken.png", std::nullopt});
    extra::export_current_image(*app, shell.context());
    EXPECT_EQ(app->status->text, "Cannot save " + (dir / "taken.png").string() + ": Is a directory");

    // The disk fills up half-way: the file already there keeps its contents and no
    // partial file is left behind.
    const fs::path target = dir / "old.png";
    fixture::write_text(target, "old contents");
    // The old limit and handler are saved so that both can be put back right after the single
    // export.
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // SIGXFSZ is ignored, so a write past the file-size limit fails with "File too large" and the
    // test process is not killed.
    auto* old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    shell.queue_dialog_answer({target, std::nullopt});
    extra::export_current_image(*app, shell.context());
    // Restored before any check, so later writes in this test and by the test framework are not
    // bound by the 4096-byte limit.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(app->status->text, "Cannot save " + target.string() + ": File too large");
    EXPECT_TRUE(app->status->error);
    // The 12 bytes of "old contents" are unchanged, so the failed write never touched the target
    // itself.
    EXPECT_EQ(read_bytes(target), (std::vector<uint8_t>{'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}));
    std::vector<std::string> left;
    // Only the two entries made on purpose remain; any temporary file from the failed write would
    // show up in this listing.
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"old.png", "taken.png"}));

    // Saving again replaces the old file.
    shell.queue_dialog_answer({target, std::nullopt});
    extra::export_current_image(*app, shell.context());
    EXPECT_EQ(app->status->text, "Saved " + target.string());
    const auto read = fixture::read_png(read_bytes(target));
    ASSERT_TRUE(read);
    // The 12-byte text file is now a PNG at the image's full width of 100.
    EXPECT_EQ(read->width, 100u);
}

// A close request while a file is being written: the program draws on until it is done,
// and the status line says which file it waits for.
TEST_F(PngSave, a_closing_program_says_which_file_it_waits_for) {
    app->status = StatusMessage{"Saved " + (dir / "a.png").string(), false};
    // While this Write object is alive, "image.png" counts as a file still being written.
    pending_writes::Write write("image.png");
    shell.frame(*app);
    // A pending write alone does not change the status; only a close request does.
    EXPECT_EQ(app->status->text, "Saved " + (dir / "a.png").string()) << "no closing yet";
    shell.request_close();
    shell.frame(*app);
    // After the close request the next frame replaces the status with the name of the pending
    // file, as plain information rather than an error.
    EXPECT_EQ(app->status->text, "Writing image.png before closing…");
    EXPECT_FALSE(app->status->error);
}

}  // namespace
