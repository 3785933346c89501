// How long a text that waits for its glyphs waits when a large bake is under way: a folder
// of 220 files whose names use 2,640 distinct CJK characters (patient names and series
// descriptions, which the patient list asks for at once, and the folder and file names,
// which only the Tags path shows), scanned by the real application in the headless shell
// with the system's fonts. Once the scan is over, with the patient list's glyphs still
// being baked, the last file's series is laid out and its Tags opened: the time from
// opening the Tags to the end of the frame that draws them with a glyph of their own for
// every character (the window waits until then). The anchor is the same on the folder's
// Latin-named twin, whose Tags need no glyph baked. Frames follow one another without a
// pause, as the shell draws while glyphs are owed. all_glyphs_ms is the time from opening
// the Tags until no glyph is owed (the patient list's with the rest).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/selection.hpp"
#include "app/startup.hpp"
#include "app/state.hpp"
#include "app/tags.hpp"
#include "catalogue/model.hpp"
#include "platform/headless.hpp"
#include "support/fixtures.hpp"
#include "support/toolkit_probe.hpp"
#include "support/waiting.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 220;
constexpr int kCharactersPerFile = 12;
constexpr char32_t kFirstIdeograph = 0x4E00;

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// The names of one file: its folder, its file, its patient and its series description.
struct FileNames {
    std::string folder, file, patient, series;
    std::u32string shown_by_tags;  // the characters of the patient name and the path
};

FileNames names_of(int index, bool cjk) {
    if (!cjk) {
        const std::string number = std::to_string(1000 + index);
        return {"folder" + number, "file" + number + ".dcm", "PATIENT" + number + "^NAME", "SERIES " + number, {}};
    }
    FileNames n;
    std::u32string c;
    for (int k = 0; k < kCharactersPerFile; ++k) c += char32_t(kFirstIdeograph + index * kCharactersPerFile + k);
    const auto text = [&](size_t from, size_t count) {
        std::string out;
        for (size_t k = from; k < from + count; ++k) out += utf8(c[k]);
        return out;
    };
    n.folder = text(0, 2);
    n.file = text(2, 2) + ".dcm";
    n.patient = text(4, 2) + "^" + text(6, 2);
    n.series = text(8, 2) + " " + text(10, 2);
    n.shown_by_tags = c.substr(0, 8);
    return n;
}

struct Folder {
    fixture::TempDir dir;
    FileNames last;
};

const Folder& folder_of(bool cjk) {
    static const auto make = [](bool cjk) {
        auto folder = std::make_unique<Folder>();
        for (int i = 0; i < kFiles; ++i) {
            const FileNames n = names_of(i, cjk);
            const std::string uid = "1.2.826.0.1.3680043.2.1125.58." + std::to_string(i + 1);
            fixture::DicomBuilder()
                .grey_image(8, 8)
                .pixels(std::vector<uint8_t>(8 * 8 * 2, uint8_t(i)), true)
                .set(0x0008, 0x0005, "ISO_IR 192")
                .set(0x0008, 0x0060, "CT")
                .set_raw(0x0010, 0x0010, "PN", n.patient)
                .set(0x0010, 0x0020, "ID" + std::to_string(i))
                .set(0x0020, 0x000D, uid)
                .set(0x0020, 0x000E, uid + ".1")
                .set_raw(0x0008, 0x103E, "LO", n.series)
                .write(folder->dir.path() / fs::u8path(n.folder) / fs::u8path(n.file));
            folder->last = n;
        }
        return folder;
    };
    static const std::unique_ptr<Folder> cjk_folder = make(true), latin_folder = make(false);
    return cjk ? *cjk_folder : *latin_folder;
}

struct Wait {
    double ms = 0;
    int frames = 0;
    double all_ms = 0;  // until no glyph is owed any longer
    bool bake_under_way = false;  // glyphs were owed when the Tags opened
    bool ok = false;
};

Wait tags_wait(bool cjk) {
    const Folder& folder = folder_of(cjk);
    platform::HeadlessShell shell({.system_fonts = true});
    auto viewer = app::new_viewer_app(shell.context(), {folder.dir.path(), 64 * app::kMiB, false}, std::nullopt);
    Wait wait;
    if (!fixture::frames_until(shell, *viewer, [&] { return !viewer->media.scan; })) return wait;
    std::optional<SeriesKey> key;
    for (const PatientRecord& patient : viewer->media.model.patients)
        for (const StudyRecord& study : patient.studies)
            for (const SeriesRecord& series : study.series)
                for (const InstanceRecord& instance : series.instances)
                    if (instance.file && instance.file->filename() == fs::u8path(folder.last.file))
                        key = model::series_key(patient, study, series);
    if (!key) return wait;
    shell.frame(*viewer);
    wait.bake_under_way = shell.glyphs_owed();
    app::open_series(*viewer, *key);
    const auto start = Clock::now();
    app::open_tags(*viewer);
    const auto shown = [&] {
        if (!toolkit_probe::window_drawn("###tags") || toolkit_probe::fallback_marks("###tags") != 0) return false;
        return std::all_of(folder.last.shown_by_tags.begin(), folder.last.shown_by_tags.end(),
                           [](char32_t c) { return toolkit_probe::drawn_with_own_glyph(ImWchar(c), "###tags"); });
    };
    do {
        shell.frame(*viewer);
        ++wait.frames;
    } while (!shown() && Clock::now() - start < std::chrono::seconds(30));
    wait.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    wait.ok = shown();
    if (!fixture::frames_until(shell, *viewer, [&] { return !shell.glyphs_owed(); })) wait.ok = false;
    wait.all_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return wait;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_held_text_behind_a_big_bake(benchmark::State& state) {
    if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")) return state.SkipWithError("no CJK font");
    std::vector<double> ours_ms, anchor_ms, frames, under_way, all_ms;
    for (auto _ : state) {
        Wait ours, anchor;
        if (ours_ms.size() % 2 == 0) {
            anchor = tags_wait(false);
            ours = tags_wait(true);
        } else {
            ours = tags_wait(true);
            anchor = tags_wait(false);
        }
        if (!ours.ok || !anchor.ok) return state.SkipWithError("the Tags were not drawn with their own glyphs");
        ours_ms.push_back(ours.ms);
        anchor_ms.push_back(anchor.ms);
        frames.push_back(ours.frames);
        all_ms.push_back(ours.all_ms);
        under_way.push_back(ours.bake_under_way ? 1 : 0);
        state.SetIterationTime(ours.ms / 1000.0);
    }
    state.counters["ours_ms"] = median(ours_ms);
    state.counters["anchor_ms"] = median(anchor_ms);
    state.counters["ours_frames"] = median(frames);
    state.counters["all_glyphs_ms"] = median(all_ms);
    // The share of runs in which the patient list's bake was under way when the Tags opened.
    double sum = 0;
    for (const double u : under_way) sum += u;
    state.counters["bake_under_way"] = under_way.empty() ? 0 : sum / double(under_way.size());
}
BENCHMARK(BM_held_text_behind_a_big_bake)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
