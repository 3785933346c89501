// The viewer, run in this process in its native window, on a folder that holds crafted
// files beside a real CT series: sequences nested thousands deep, a deflated file of
// 300,000 empty items, a plain one of 100,000, an RLE frame that claims 10954 × 10954 RGB
// 32-bit, and the corpus's HTJ2K file with the two bytes that made OpenJPEG abort. The
// scan lists the unreadable ones as problems, and the plain one as an image file without
// pixel data, and goes on, and the CT is shown. The HTJ2K and RLE series, valid DICOM and
// so catalogued, are then opened the way a double-click on their row opens them: each cell
// shows its decode error, the viewer goes on drawing, and its window closes normally.
#include <SDL.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>

#include "app/selection.hpp"
#include "app/startup.hpp"
#include "decoding/frame.hpp"
#include "in_process.hpp"
#include "support/dicom_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace e2e;
using Bytes = std::vector<uint8_t>;

const std::string kImageArea = "900x640+320+80";

// Pixels near the red of a cell's "cannot be displayed" line inside the image area
// (antialiased text: a tolerance).
int error_red_pixels(const fs::path& png) {
    return int(convert_figure({"convert", png.string(), "-crop", kImageArea, "+repage", "-alpha", "off", "-fuzz", "20%",
                               "-fill", "black", "+opaque", "rgb(255,128,128)", "-fill", "white", "-opaque",
                               "rgb(255,128,128)", "-format", "%[fx:int(mean*w*h+0.5)]", "info:"}));
}

// A sequence of `items` empty items, under a patient that sorts after the CT's.
Bytes wide_data_set(uint32_t items, std::string_view patient) {
    fixture::DataSetBytes ds;
    ds.element(0x0010, 0x0010, "PN", patient);
    ds.header(0x0040, 0xA730, "SQ", fixture::kUndefined);
    for (uint32_t i = 0; i < items; ++i) ds.item(0);
    ds.sequence_end();
    return ds.bytes();
}

Bytes rle_frame(const std::vector<Bytes>& segments) {
    Bytes b;
    const auto put_le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    put_le32(uint32_t(segments.size()));
    uint32_t offset = 64;
    for (size_t i = 0; i < 15; ++i) {
        put_le32(i < segments.size() ? offset : 0);
        if (i < segments.size()) offset += uint32_t(segments[i].size());
    }
    for (const auto& s : segments) b.insert(b.end(), s.begin(), s.end());
    return b;
}

// The corpus's HTJ2K file under a patient named "ZZZZ" (without a name it would sort
// first), with a code-block's MEL segment damaged the way that aborted the process.
Bytes damaged_htj2k(const fs::path& corpus) {
    std::ifstream in(corpus / "codecs/htj2k/HTJ2KLossless_08_RGB.dcm", std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // It has no Patient Name: one goes in before Samples per Pixel, (0028,0002).
    const Bytes samples{0x28, 0x00, 0x02, 0x00, 'U', 'S'};
    const auto at_samples = std::search(bytes.begin(), bytes.end(), samples.begin(), samples.end());
    if (at_samples == bytes.end()) return {};
    bytes.insert(at_samples, {0x10, 0x00, 0x10, 0x00, 'P', 'N', 0x04, 0x00, 'Z', 'Z', 'Z', 'Z'});
    const Bytes soc{0xFF, 0x4F, 0xFF, 0x51};
    const auto codestream = std::search(bytes.begin(), bytes.end(), soc.begin(), soc.end());
    const size_t at = size_t(codestream - bytes.begin()) + 78144;
    if (codestream == bytes.end() || at + 1 >= bytes.size()) return {};
    bytes[at] = 0xFF;
    bytes[at + 1] = 0xD2;
    return bytes;
}

// What the driving thread reads of the viewer, copied after each frame under the frames'
// lock, and the series it asks the viewer to open.
struct Seen {
    std::function<void()> wake;  // asks the viewer for a frame; usable on any thread
    bool scanned = false;
    uint64_t files = 0, dicom = 0;
    std::vector<std::string> problems;  // the Problems window's lines, "NAME: message"
    std::map<std::string, SeriesKey> series_of;  // by the file name of an instance
    std::optional<SeriesKey> to_open;            // opened after the next frame
    std::optional<SeriesKey> shown;              // the cell's series
    bool image = false;                          // the cell shows a decoded frame
    std::string error;                           // the decode error the cell shows

    // After each frame: opens the series asked for, as the patient list does on a
    // double-click (shown from the next frame), and copies what the viewer shows.
    void look(ViewerApp& viewer) {
        if (!wake) wake = viewer.ctx.repaint_notifier();
        if (to_open) {
            app::open_series(viewer, *std::exchange(to_open, std::nullopt));
            viewer.ctx.request_repaint();  // the next frame shows it
        }
        if (!scanned && !viewer.media.scan && viewer.media.scan_elapsed) {
            scanned = true;
            files = viewer.media.files_seen;
            dicom = viewer.media.dicom_found;
            for (const ScanProblem& p : viewer.media.problems)
                problems.push_back(p.path.filename().string() + ": " + p.message);
            for (const auto& patient : viewer.media.model.patients)
                for (const auto& study : patient.studies)
                    for (const auto& series : study.series)
                        for (const auto& instance : series.instances)
                            if (instance.file)
                                series_of[instance.file->filename().string()] = model::series_key(patient, study, series);
        }
        const ViewportState& cell = app::active_cell(viewer);
        shown = cell.assigned_series;
        image = false;
        error.clear();
        if (!cell.shown_frame) return;
        if (const auto* failure = std::get_if<std::shared_ptr<const decode::DecodeError>>(&cell.shown_frame->result))
            error = decode::format_decode_error(**failure);
        else
            image = true;
    }
};

class Crafted : public ViewerFixture {};

TEST_F(Crafted, files_are_listed_as_problems_the_ct_is_shown_and_damaged_images_fail_in_their_cells) {
    REQUIRE_TESTDATA(data);
    const fs::path folder = dir / "disc";
    fs::create_directories(folder / "ct");
    int copied = 0;
    for (const auto& entry : fs::directory_iterator(data / "series" / "ct_philips_s2010"))
        if (entry.path().filename().string().starts_with("I")) {
            fs::copy_file(entry.path(), folder / "ct" / entry.path().filename());
            ++copied;
        }
    ASSERT_EQ(copied, 28);

    const fs::path crafted = folder / "crafted";
    fs::create_directories(crafted);
    using namespace fixture;
    write_bytes(crafted / "nested.dcm",
                part10(kExplicitLittleUid, nested_sequences(kExplicitLittle, 6000, false).bytes()));
    write_bytes(crafted / "wide_deflated.dcm", part10(kDeflatedUid, wide_data_set(300000, "ZZZ^Deflated")));
    write_bytes(crafted / "wide.dcm", part10(kExplicitLittleUid, wide_data_set(100000, "ZZZ^Wide")));
    constexpr std::string_view kRle = "1.2.840.10008.1.2.5";
    DicomBuilder huge;
    huge.grey_image(10954, 10954).set(0x0010, 0x0010, "ZZZ^Huge").set_u16(0x0028, 0x0002, {3});
    huge.set(0x0028, 0x0004, "RGB").set_u16(0x0028, 0x0100, {32}).set_u16(0x0028, 0x0101, {32});
    huge.set_u16(0x0028, 0x0102, {31}).set_u16(0x0028, 0x0006, {0});
    huge.encapsulated_pixels(kRle, {}, {rle_frame(std::vector<Bytes>(12, Bytes{0x81, 0}))});
    // The two images in folders of their own: files without Study and Series Instance UIDs
    // are keyed by their folder, so each folder holds one series per patient.
    huge.write(crafted / "rle" / "huge_rle.dcm", kRle);
    const Bytes htj2k = damaged_htj2k(data);
    ASSERT_FALSE(htj2k.empty()) << "the corpus's HTJ2K file has changed";
    fs::create_directories(crafted / "htj2k");
    write_bytes(crafted / "htj2k" / "damaged_htj2k.dcm", htj2k);

    // The damaged images, by file name, with the texts their cells must show.
    const std::map<std::string, std::string> kFailures = {
        {"huge_rle.dcm", "Invalid image data: RLE Lossless: segment 1 decodes to 128 bytes, expected 119990116"},
        {"damaged_htj2k.dcm", "Invalid image data: High-Throughput JPEG 2000 Image Compression (Lossless Only): "
                              "corrupt code-block data (the decoder's own check failed)"},
    };
    Seen seen;
    Frames frames;
    bool scanned = false, drew_on = false;
    double spread = 0;
    std::map<std::string, std::string> errors;  // by file name, as the cells showed them
    std::map<std::string, int> marked;          // red pixels of the cell's error text on screen
    const auto drive = [&] {
        const std::string window = wait_for_window();
        scanned = !window.empty() && frames.wait_until([&] { return seen.scanned; });
        if (!scanned) return;
        // A screenshot taken once it shows what `done` looks for, or at the limit.
        const auto shot_until = [&](const std::string& name, auto done) {
            int i = 0;
            look_until([&] { return done(shot(window, name + std::to_string(i++) + ".png")); });
        };
        // The CT's study comes first and is shown without a click.
        if (frames.wait_until([&] { return seen.image; }))
            shot_until("ct", [&](const fs::path& png) { return (spread = grey_spread(png, kImageArea)) > 0.05; });
        for (const auto& [name, failure] : kFailures) {
            SeriesKey key;
            {
                std::lock_guard guard(frames.lock);
                if (!seen.series_of.contains(name)) continue;
                key = seen.series_of[name];
                seen.to_open = key;
            }
            seen.wake();
            if (!frames.wait_until([&] { return seen.shown == key && !seen.error.empty(); })) continue;
            {
                std::lock_guard guard(frames.lock);
                errors[name] = seen.error;
            }
            shot_until(name, [&, n = name](const fs::path& png) { return (marked[n] = error_red_pixels(png)) > 50; });
        }
        // Still running: a frame asked for now is drawn.
        const uint64_t before = frames.count();
        seen.wake();
        drew_on = frames.wait_past(before, 1);
    };
    const auto error = run_in_process(app::StartupOptions{folder, 256 * app::kMiB, false}, frames,
                                      [&](ViewerApp& viewer) { seen.look(viewer); }, drive);
    // The program's main returns 0 exactly when its window's run ends without an error.
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(scanned) << "the scan did not end";
    EXPECT_EQ(seen.files, 33u);
    EXPECT_EQ(seen.dicom, 31u);
    // The two unreadable files, and the plain wide file: read, but of the secondary capture
    // class its meta information names, without pixel data.
    EXPECT_EQ(seen.problems.size(), 3u) << testing::PrintToString(seen.problems);
    EXPECT_NE(std::find(seen.problems.begin(), seen.problems.end(),
                        "crafted: 1 image file holds no pixel data, e.g. wide.dcm"),
              seen.problems.end());
    EXPECT_GT(spread, 0.05) << "no image on screen";
    for (const auto& [name, failure] : kFailures) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errors[name], failure);
        EXPECT_GT(marked[name], 50) << "no decode error on screen";
    }
    EXPECT_TRUE(drew_on) << "the viewer stopped drawing";
}

}  // namespace
