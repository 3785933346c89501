// The font atlas of a folder written in Japanese, Chinese, Korean, Arabic and Hebrew: the
// corpus's charset files, and a copy of one of them as 日本語フォルダ/名前.dcm, with every
// series laid out, its Tags and the Problems window drawn in the shell's own fonts until no
// glyph is owed. "ours" is the atlas then (the base ranges and what the texts asked for),
// the anchor the atlas of the base ranges alone, built from the same faces: the build times
// are paired, the texture's bytes (one per texel, as the shell uploads it) and the glyphs
// of its six fonts are counters.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <algorithm>
#include <fstream>
#include <iterator>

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

void BM_glyph_atlas_of_a_cjk_folder(benchmark::State& state) {
    const auto corpus = fixture::testdata_dir();
    if (!corpus) {
        state.SkipWithError("shared test data folder not found");
        return;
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
        state.SkipWithError("the scan did not end");
        return;
    }
    std::vector<SeriesKey> series;
    for (const PatientRecord& patient : viewer->media.model.patients)
        for (const StudyRecord& study : patient.studies)
            for (const SeriesRecord& one : study.series) series.push_back(model::series_key(patient, study, one));
    for (const SeriesKey& key : series) {
        app::open_series(*viewer, key);
        app::open_tags(*viewer);
        if (!settle()) return state.SkipWithError("glyphs still owed");
    }
    viewer->show_problems = true;
    if (!settle()) return state.SkipWithError("glyphs still owed");

    // What the texts asked for: the glyphs of the atlas beyond the base ranges.
    std::vector<uint32_t> asked;
    for (const ImFontGlyph& glyph : ImGui::GetIO().Fonts->Fonts[0]->Glyphs)
        if (!platform::in_base_ranges(glyph.Codepoint)) asked.push_back(glyph.Codepoint);
    platform::FontLibrary base = platform::FontLibrary::load_system();
    platform::FontLibrary ours = platform::FontLibrary::load_system();
    ours.add_glyphs(asked);
    ImFontAtlas anchor_atlas, our_atlas;
    bench::Paired paired;
    for (auto _ : state) paired.run(state, [&] { base.build(anchor_atlas); }, [&] { ours.build(our_atlas); });
    paired.report(state);
    state.counters["series"] = double(series.size());
    state.counters["asked"] = double(asked.size());
    state.counters["ours_glyphs"] = glyphs_of(our_atlas);
    state.counters["anchor_glyphs"] = glyphs_of(anchor_atlas);
    state.counters["ours_bytes"] = double(our_atlas.TexWidth) * our_atlas.TexHeight;
    state.counters["anchor_bytes"] = double(anchor_atlas.TexWidth) * anchor_atlas.TexHeight;
}
BENCHMARK(BM_glyph_atlas_of_a_cjk_folder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
