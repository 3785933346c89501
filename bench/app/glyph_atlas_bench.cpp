// The font atlas of a folder written in Japanese, Chinese, Korean, Arabic and Hebrew: the
// corpus's charset files, and a copy of one of them as 日本語フォルダ/名前.dcm, with every
// series laid out, its Tags and the Problems window drawn in the shell's own fonts until no
// glyph is owed. What the texts asked for then (the glyphs beyond the base ranges) is what
// the three benchmarks build from, each from fresh faces:
//   - the whole atlas, baked and put together on one thread, against the atlas of the base
//     ranges alone (the texture's bytes, one per texel as the shell uploads it, and the
//     glyphs of its six fonts are counters);
//   - a few glyphs added to that atlas: baked and put together on one thread, and the GUI
//     thread's share when they are baked in the background as the shells do (asking for
//     them, then putting the atlas together between frames), against the whole atlas baked
//     again, which is what adding glyphs cost when every addition rebuilt the atlas;
//   - the full atlas after the first one, as the shells make it once the fallback faces
//     are read: the GUI thread's share, in the frame the faces come (ours_ms) and in the
//     frames the glyphs come, a step at a time (take_ms in all, most_take_ms the longest
//     one, takes how many), against the same atlas baked and put together on one thread.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/selection.hpp"
#include "app/startup.hpp"
#include "app/tags.hpp"
#include "catalogue/model.hpp"
#include "paired.hpp"
#include "platform/fonts.hpp"
#include "platform/headless.hpp"
#include "support/fixtures.hpp"
#include "support/waiting.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A copy of a file under another SOP Instance UID (its last digit changed), so that the
// catalogue lists it beside the original.
void copy_as_other_instance(const fs::path& from, const fs::path& to, const std::string& uid) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string other = uid;
    other.back() = other.back() == '9' ? '8' : '9';
    for (size_t at = bytes.find(uid); at != std::string::npos; at = bytes.find(uid, at + 1))
        bytes.replace(at, uid.size(), other);
    fixture::write_bytes(to, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

double glyphs_of(const ImFontAtlas& atlas) {
    double glyphs = 0;
    for (const ImFont* font : atlas.Fonts) glyphs += font->Glyphs.Size;
    return glyphs;
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The code points the texts of the CJK folder ask for, once per run; empty (and `why`
// set) when the corpus is absent or the scan does not settle.
const std::vector<uint32_t>& asked_glyphs(std::string& why) {
    static std::string failure;
    static const std::vector<uint32_t> asked = [] {
        std::vector<uint32_t> found;
        const auto corpus = fixture::testdata_dir();
        if (!corpus) {
            failure = "shared test data folder not found";
            return found;
        }
        fixture::TempDir dir;
        fs::copy(*corpus / "charset", dir.path() / "charset");
        fs::create_directories(dir.path() / fs::u8path("日本語フォルダ"));
        copy_as_other_instance(*corpus / "charset" / "chrH31.dcm", dir.path() / fs::u8path("日本語フォルダ/名前.dcm"),
                               "1.3.6.1.4.1.5962.1.1.0.1.1.1175775771.5711.0");
        platform::HeadlessShell shell({.system_fonts = true});
        auto viewer = app::new_viewer_app(shell.context(), {dir.path(), 64 * app::kMiB, false}, std::nullopt);
        const auto settle = [&] {
            shell.frame(*viewer);
            return fixture::frames_until(shell, *viewer, [&] { return !shell.glyphs_owed(); });
        };
        if (!fixture::frames_until(shell, *viewer, [&] { return !viewer->media.scan; })) {
            failure = "the scan did not end";
            return found;
        }
        std::vector<SeriesKey> series;
        for (const PatientRecord& patient : viewer->media.model.patients)
            for (const StudyRecord& study : patient.studies)
                for (const SeriesRecord& one : study.series) series.push_back(model::series_key(patient, study, one));
        for (const SeriesKey& key : series) {
            app::open_series(*viewer, key);
            app::open_tags(*viewer);
            if (!settle()) {
                failure = "glyphs still owed";
                return found;
            }
        }
        viewer->show_problems = true;
        if (!settle()) {
            failure = "glyphs still owed";
            return found;
        }
        // What the texts asked for: the glyphs of the atlas beyond the base ranges.
        for (const ImFontGlyph& glyph : ImGui::GetIO().Fonts->Fonts[0]->Glyphs)
            if (!platform::in_base_ranges(glyph.Codepoint)) found.push_back(glyph.Codepoint);
        return found;
    }();
    why = failure;
    return asked;
}

// A library of the system's faces with nothing baked, optionally asked for `glyphs`.
platform::FontLibrary fresh_library(const platform::FontLibrary& faces, std::span<const uint32_t> glyphs = {}) {
    platform::FontLibrary library;
    library.sans = faces.sans;
    library.mono = faces.mono;
    library.fallbacks = faces.fallbacks;
    library.add_glyphs(glyphs);
    return library;
}

// Ideographs the folder's texts did not ask for, `count` at a time, never the same twice.
class NewIdeographs {
public:
    explicit NewIdeographs(const std::vector<uint32_t>& asked) : asked_(asked) {}
    std::vector<uint32_t> next(size_t count) {
        std::vector<uint32_t> out;
        for (; out.size() < count && next_ < 0x9FFF; ++next_)
            if (std::find(asked_.begin(), asked_.end(), next_) == asked_.end()) out.push_back(next_);
        return out;
    }

private:
    const std::vector<uint32_t>& asked_;
    uint32_t next_ = 0x4E00;
};

void BM_glyph_atlas_of_a_cjk_folder(benchmark::State& state) {
    std::string why;
    const std::vector<uint32_t>& asked = asked_glyphs(why);
    if (asked.empty()) return state.SkipWithError(why.empty() ? "no glyphs asked for" : why.c_str());
    const platform::FontLibrary faces = platform::FontLibrary::load_system();
    ImFontAtlas anchor_atlas, our_atlas;
    bench::Paired paired;
    for (auto _ : state) {
        platform::FontLibrary base = fresh_library(faces), ours = fresh_library(faces, asked);
        paired.run(state, [&] { base.build(anchor_atlas); }, [&] { ours.build(our_atlas); });
    }
    paired.report(state);
    state.counters["asked"] = double(asked.size());
    state.counters["ours_glyphs"] = glyphs_of(our_atlas);
    state.counters["anchor_glyphs"] = glyphs_of(anchor_atlas);
    state.counters["ours_bytes"] = double(our_atlas.TexWidth) * our_atlas.TexHeight;
    state.counters["anchor_bytes"] = double(anchor_atlas.TexWidth) * anchor_atlas.TexHeight;
}
BENCHMARK(BM_glyph_atlas_of_a_cjk_folder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_a_few_glyphs_added_to_the_atlas(benchmark::State& state) {
    std::string why;
    const std::vector<uint32_t>& asked = asked_glyphs(why);
    if (asked.empty()) return state.SkipWithError(why.empty() ? "no glyphs asked for" : why.c_str());
    constexpr size_t kFew = 8;
    const platform::FontLibrary faces = platform::FontLibrary::load_system();
    platform::FontLibrary ours = fresh_library(faces, asked);
    ImFontAtlas our_atlas, anchor_atlas;
    ours.build(our_atlas);
    NewIdeographs ideographs(asked);
    bench::Paired paired;
    std::vector<double> gui_ms;
    for (auto _ : state) {
        platform::FontLibrary rebuilt = fresh_library(faces, asked);
        paired.run(
            state, [&] { rebuilt.build(anchor_atlas); },
            [&] {
                ours.add_glyphs(ideographs.next(kFew));
                ours.build(our_atlas);
            });
        // As the shells do it: asked for in a frame, baked on the worker, put together
        // between frames. Only the GUI thread's part is timed.
        const auto asking = Clock::now();
        ours.add_glyphs(ideographs.next(kFew));
        ours.bake_in_background();
        double gui = ms_since(asking);
        for (;;) {
            const auto taking = Clock::now();
            const bool took = ours.take_baked(our_atlas);
            if (took) {
                gui += ms_since(taking);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        gui_ms.push_back(gui);
    }
    paired.report(state);
    state.counters["gui_ms"] = median(gui_ms);
    state.counters["added"] = double(kFew);
    state.counters["ours_glyphs"] = glyphs_of(our_atlas);
}
BENCHMARK(BM_a_few_glyphs_added_to_the_atlas)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_full_atlas_after_the_first(benchmark::State& state) {
    const platform::FontLibrary faces = platform::FontLibrary::load_system();
    ImFontAtlas anchor_atlas, our_atlas;
    bench::Paired paired;
    std::vector<double> take_ms, most_take_ms, takes;
    for (auto _ : state) {
        platform::FontLibrary inline_build = fresh_library(faces), background = fresh_library(faces);
        inline_build.fallbacks.clear();
        background.fallbacks.clear();
        inline_build.build_first(anchor_atlas);
        background.build_first(our_atlas);
        paired.run(
            state,
            [&] {
                inline_build.adopt_fallbacks(faces.fallbacks);
                inline_build.build(anchor_atlas);
            },
            [&] {
                background.adopt_fallbacks(faces.fallbacks);
                background.bake_in_background();
                std::this_thread::yield();
            });
        // The rest of the GUI thread's share, in later frames: the atlas put together each
        // time the worker is done with a step (waiting for it is not the GUI thread's).
        double taking_ms = 0, most = 0, steps = 0;
        while (background.glyphs_owed()) {
            const auto taking = Clock::now();
            if (background.take_baked(our_atlas)) {
                const double ms = ms_since(taking);
                taking_ms += ms;
                most = std::max(most, ms);
                ++steps;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        take_ms.push_back(taking_ms);
        most_take_ms.push_back(most);
        takes.push_back(steps);
    }
    paired.report(state);
    state.counters["take_ms"] = median(take_ms);
    state.counters["most_take_ms"] = median(most_take_ms);
    state.counters["takes"] = median(takes);
    state.counters["ours_glyphs"] = glyphs_of(our_atlas);
}
BENCHMARK(BM_full_atlas_after_the_first)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
