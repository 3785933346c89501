// What the folder scan costs over the bare parse: a scan of the corpus against one
// thread that parses the same DICOM files up to Pixel Data with DCMTK and nothing else.
// The ratio of the two times is the scan's overhead (walk, recognition reads, records,
// events).
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

#include <fstream>

#include "catalogue/scan.hpp"
#include "common/text.hpp"
#include "dicom/reader.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;

// The files a scan reads headers of: DICM at offset 128, not named DICOMDIR.
std::vector<fs::path> dicom_files(const fs::path& root) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.is_symlink() || text::ascii_iequals(e.path().filename().native(), "DICOMDIR")) {
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        char head[132];
        if (in.read(head, 132) && std::string_view(head + 128, 4) == "DICM") out.push_back(e.path());
    }
    return out;
}

void BM_scan_folder_corpus(benchmark::State& state) {
    const auto root = fixture::testdata_dir();
    if (!root) {
        state.SkipWithError("shared test data folder not found");
        return;
    }
    uint64_t items = 0;
    for (auto _ : state) {
        auto [tx, rx] = chan::channel<ScanEvent>();
        scan::scan_folder(*root, tx, std::make_shared<std::atomic<bool>>(false), [] {});
        tx.reset();
        items = 0;
        while (auto e = rx.try_recv()) {
            if (auto* b = std::get_if<scan_event::Batch>(&*e)) items += b->items.size();
        }
    }
    state.counters["items"] = static_cast<double>(items);
    state.SetItemsProcessed(static_cast<int64_t>(items) * state.iterations());
}
BENCHMARK(BM_scan_folder_corpus)->Unit(benchmark::kMillisecond);

void BM_plain_dcmtk_header_loop(benchmark::State& state) {
    const auto root = fixture::testdata_dir();
    if (!root) {
        state.SkipWithError("shared test data folder not found");
        return;
    }
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    const auto files = dicom_files(*root);
    uint64_t parsed = 0;
    for (auto _ : state) {
        parsed = 0;
        for (const auto& f : files) {
            DcmFileFormat format;
            if (format.loadFileUntilTag(f.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect,
                                        DCM_PixelData)
                    .good()) {
                ++parsed;
            }
            benchmark::DoNotOptimize(format);
        }
    }
    state.counters["parsed"] = static_cast<double>(parsed);
    state.SetItemsProcessed(static_cast<int64_t>(files.size()) * state.iterations());
}
BENCHMARK(BM_plain_dcmtk_header_loop)->Unit(benchmark::kMillisecond);

// The same loop through the reader layer (parse and convert to immutable data sets),
// which splits the scan's overhead into the reader's share and the scan's own.
void BM_reader_layer_header_loop(benchmark::State& state) {
    const auto root = fixture::testdata_dir();
    if (!root) {
        state.SkipWithError("shared test data folder not found");
        return;
    }
    const auto files = dicom_files(*root);
    uint64_t parsed = 0;
    for (auto _ : state) {
        parsed = 0;
        for (const auto& f : files) {
            auto result = dicom::open_file(f, dicom::ReadMode::UpToPixelData);
            parsed += result.file != nullptr;
            benchmark::DoNotOptimize(result);
        }
    }
    state.counters["parsed"] = static_cast<double>(parsed);
    state.SetItemsProcessed(static_cast<int64_t>(files.size()) * state.iterations());
}
BENCHMARK(BM_reader_layer_header_loop)->Unit(benchmark::kMillisecond);

}  // namespace
