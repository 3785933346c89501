// The document road's memory: `probe document` writes a file's PDF into the document folder
// as the viewer does, in a child process, and its peak resident memory is read. Ours: an
// Encapsulated Document declaring 2 GiB (a sparse file: the first bytes, then a hole),
// told from its first bytes; and one of 256 MiB, "%PDF" and zeros, read through in pieces.
// The anchor: a PDF of a kilobyte. What opening a document takes does not grow with it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "probe_run.hpp"
#include "support/dicom_bytes.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;

// A PDF object whose Encapsulated Document declares `length` bytes and holds its first ones;
// the rest of the file is a hole.
fs::path sparse_pdf(const fs::path& path, std::string_view first, uint32_t length) {
    fixture::DataSetBytes ds(fixture::kExplicitLittle);
    ds.element(0x0008, 0x0016, "UI", std::string_view("1.2.840.10008.5.1.4.1.1.104.1\0", 30))
        .element(0x0008, 0x0018, "UI", std::string_view("1.2.9.9\0", 8))
        .header(0x0042, 0x0011, "OB", length)
        .raw(std::vector<uint8_t>(first.begin(), first.end()));
    const auto head = fixture::part10(fixture::kExplicitLittleUid, ds.bytes());
    fixture::write_bytes(path, head);
    if (::truncate(path.c_str(), off_t(head.size() - first.size() + length)) != 0) return {};
    return path;
}

void BM_document_peak_memory(benchmark::State& state) {
    static const fixture::TempDir dir;
    const std::string folder = "XDG_RUNTIME_DIR=" + dir.path().string();
    const fs::path anchor = sparse_pdf(dir / "small.dcm", "%PDF-1.4 " + std::string(1014, 'x'), 1024);
    const fs::path ours = state.range(0) == 0 ? sparse_pdf(dir / "not-pdf.dcm", "solid STL", 0x7FFFFFFE)
                                              : sparse_pdf(dir / "zeros.dcm", "%PDF", 256u << 20);
    state.SetLabel(state.range(0) == 0 ? "2 GiB, not a PDF" : "256 MiB, %PDF and zeros");
    double ours_peak = 0, anchor_peak = 0, ours_ms = 0;
    for (auto _ : state) {
        const bench::ProbeRun a = bench::run_probe({"document", anchor.string()}, {folder});
        const bench::ProbeRun o = bench::run_probe({"document", ours.string()}, {folder});
        if (a.exit_status < 0 || o.exit_status < 0) state.SkipWithError("the probe did not run");
        ours_peak = std::max(ours_peak, o.peak_mib), anchor_peak = std::max(anchor_peak, a.peak_mib);
        ours_ms = o.ms;
        state.SetIterationTime(o.ms / 1000.0);
    }
    state.counters["ours_peak_MiB"] = ours_peak;
    state.counters["anchor_peak_MiB"] = anchor_peak;
    state.counters["ours_ms"] = ours_ms;
}
BENCHMARK(BM_document_peak_memory)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
