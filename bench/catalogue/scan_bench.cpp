// What the folder scan costs over the bare parse. Each run times, on the same folder and
// in the same iteration, the scan (walk, recognition reads, headers, records, events) and
// its anchor: one thread that parses the same DICOM files up to Pixel Data with DCMTK and
// nothing else. The counters print both and their ratio (scan / anchor).
//
// Folders: the shared corpus, and a synthetic CT series of 141 slices of 512 × 512
// (16-bit, about 74 MB) written once per run into a temporary folder.
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>
#include <fmt/format.h>

#include <chrono>
#include <fstream>

#include "catalogue/scan.hpp"
#include "common/text.hpp"
#include "dicom/reader.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// A CT series as a scanner writes it: one file per slice, the usual header attributes.
const fs::path& synthetic_ct_series() {
    static fixture::TempDir dir;
    static const fs::path root = [] {
        const fs::path folder = dir / "ct141";
        std::vector<uint8_t> pixels(512 * 512 * 2);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 131 >> 3);
        for (int slice = 0; slice < 141; ++slice) {
            fixture::DicomBuilder b;
            b.grey_image(512, 512)
                .set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2")
                .set(0x0008, 0x0018, fmt::format("1.2.826.0.1.3680043.9.7.1.{}", slice + 1))
                .set(0x0008, 0x0020, "20240101")
                .set(0x0008, 0x0030, "101500")
                .set(0x0008, 0x0060, "CT")
                .set(0x0008, 0x0070, "Brevalt")
                .set(0x0008, 0x1030, "CHEST")
                .set(0x0008, 0x103E, "AXIAL 1.25")
                .set(0x0010, 0x0010, "DOE^JANE")
                .set(0x0010, 0x0020, "12345")
                .set(0x0010, 0x0030, "19700101")
                .set(0x0010, 0x0040, "F")
                .set(0x0018, 0x0050, "1.25")
                .set(0x0018, 0x0060, "120")
                .set(0x0018, 0x1151, "200")
                .set(0x0020, 0x000D, "1.2.826.0.1.3680043.9.7")
                .set(0x0020, 0x000E, "1.2.826.0.1.3680043.9.7.1")
                .set(0x0020, 0x0011, "2")
                .set(0x0020, 0x0013, std::to_string(slice + 1))
                .set(0x0020, 0x0032, fmt::format("-250\\-250\\{}", -slice * 1.25))
                .set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0")
                .set(0x0020, 0x1041, fmt::format("{}", -slice * 1.25))
                .set(0x0028, 0x0030, "0.976\\0.976")
                .set(0x0028, 0x1050, "40")
                .set(0x0028, 0x1051, "400")
                .set(0x0028, 0x1052, "-1024")
                .set(0x0028, 0x1053, "1")
                .pixels(pixels, true)
                .write(folder / fmt::format("IM{:04}", slice + 1));
        }
        return folder;
    }();
    return root;
}

uint64_t scan_once(const fs::path& root) {
    auto [tx, rx] = chan::channel<ScanEvent>();
    scan::scan_folder(root, tx, std::make_shared<std::atomic<bool>>(false), [] {});
    tx.reset();
    uint64_t items = 0;
    while (auto e = rx.try_recv()) {
        if (auto* b = std::get_if<scan_event::Batch>(&*e)) items += b->items.size();
    }
    return items;
}

uint64_t bare_dcmtk_loop(const std::vector<fs::path>& files) {
    uint64_t parsed = 0;
    for (const auto& f : files) {
        DcmFileFormat format;
        if (format.loadFileUntilTag(f.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect,
                                    DCM_PixelData)
                .good()) {
            ++parsed;
        }
        benchmark::DoNotOptimize(format);
    }
    return parsed;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The scan against its anchor on one folder; the reported time is the scan's.
void scan_against_anchor(benchmark::State& state, const fs::path& root) {
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    dicom::initialise();
    const auto files = dicom_files(root);
    uint64_t items = 0, parsed = 0;
    double scan_total = 0, anchor_total = 0;
    // Both read the files once before timing, so neither pays for the first read from disk.
    scan_once(root);
    bare_dcmtk_loop(files);
    for (auto _ : state) {
        auto start = Clock::now();
        items = scan_once(root);
        const double scan = seconds_since(start);
        start = Clock::now();
        parsed = bare_dcmtk_loop(files);
        const double anchor = seconds_since(start);
        scan_total += scan;
        anchor_total += anchor;
        state.SetIterationTime(scan);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["items"] = static_cast<double>(items);
    state.counters["anchor_parsed"] = static_cast<double>(parsed);
    state.counters["scan_ms"] = scan_total / n * 1e3;
    state.counters["anchor_ms"] = anchor_total / n * 1e3;
    state.counters["ratio"] = anchor_total > 0 ? scan_total / anchor_total : 0;
}

void BM_scan_vs_bare_dcmtk_corpus(benchmark::State& state) {
    const auto root = fixture::testdata_dir();
    if (!root) {
        state.SkipWithError("shared test data folder not found");
        return;
    }
    scan_against_anchor(state, *root);
}
BENCHMARK(BM_scan_vs_bare_dcmtk_corpus)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_scan_vs_bare_dcmtk_ct141(benchmark::State& state) { scan_against_anchor(state, synthetic_ct_series()); }
BENCHMARK(BM_scan_vs_bare_dcmtk_ct141)->UseManualTime()->Unit(benchmark::kMillisecond);

// The reader layer alone (survey, parse, conversion to immutable data sets) against the
// same anchor, which splits the scan's overhead into the reader's share and the walk's.
void reader_against_anchor(benchmark::State& state, const fs::path& root) {
    dicom::initialise();
    const auto files = dicom_files(root);
    double reader_total = 0, anchor_total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (const auto& f : files) benchmark::DoNotOptimize(dicom::open_file(f, dicom::ReadMode::UpToPixelData));
        const double reader = seconds_since(start);
        start = Clock::now();
        bare_dcmtk_loop(files);
        anchor_total += seconds_since(start);
        reader_total += reader;
        state.SetIterationTime(reader);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["reader_ms"] = reader_total / n * 1e3;
    state.counters["anchor_ms"] = anchor_total / n * 1e3;
    state.counters["ratio"] = anchor_total > 0 ? reader_total / anchor_total : 0;
}

void BM_reader_vs_bare_dcmtk_corpus(benchmark::State& state) {
    const auto root = fixture::testdata_dir();
    if (!root) {
        state.SkipWithError("shared test data folder not found");
        return;
    }
    reader_against_anchor(state, *root);
}
BENCHMARK(BM_reader_vs_bare_dcmtk_corpus)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_reader_vs_bare_dcmtk_ct141(benchmark::State& state) { reader_against_anchor(state, synthetic_ct_series()); }
BENCHMARK(BM_reader_vs_bare_dcmtk_ct141)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
