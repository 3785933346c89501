#include "fuzz/harnesses.hpp"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "catalogue/model.hpp"
#include "catalogue/scan.hpp"
#include "decoding/decode.hpp"
#include "decoding/loader.hpp"
#include "dicom/attrs.hpp"
#include "dicom/parse.hpp"
#include "dicom/reader.hpp"
#include "dicom/survey.hpp"
#include "documents/documents.hpp"
#include "documents/report.hpp"
#include "documents/waveform.hpp"
#include "support/memory_dicom.hpp"

namespace fuzz {

namespace {

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------------------
// The input as a file
//-----------------------------------------------------------------------------------------

// A folder of this process that holds the input file; removed at exit.
const fs::path& work_folder() {
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("brevalt-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(p);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(work_folder(), ec);
        });
        return p;
    }();
    return folder;
}

// Writes the input into the work folder's one file and returns its path.
fs::path input_file(std::span<const uint8_t> input) {
    const fs::path path = work_folder() / "input" / "instance.dcm";
    static const bool made = fs::create_directories(path.parent_path()) || true;
    (void)made;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write the fuzz input file");
    return path;
}

// A fault the harness itself detects: reported like a crash.
[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz harness: %s\n", what);
    std::abort();
}

//-----------------------------------------------------------------------------------------
// Whole-file harnesses
//-----------------------------------------------------------------------------------------

void header(std::span<const uint8_t> input) {
    const fs::path path = input_file(input);
    const HeaderOutcome outcome = scan::read_instance_header(path);
    if (outcome.kind == HeaderOutcome::Kind::Problem && outcome.problem.empty()) fault("a problem without text");
}

void scan_one(std::span<const uint8_t> input) {
    const fs::path path = input_file(input);
    auto [sender, receiver] = chan::channel<ScanEvent>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    scan::scan_folder(path.parent_path(), sender, cancel, [] {});
    sender.reset();
    StudyModel model = model::new_study_model();
    bool done = false;
    while (auto event = receiver.recv()) {
        if (auto* batch = std::get_if<scan_event::Batch>(&*event)) {
            model::merge_scan_batch(model, std::move(batch->items));
            model::order_changed_series(model);
        } else if (auto* problem = std::get_if<scan_event::Problem>(&*event)) {
            if (problem->problem.message.empty()) fault("a problem without text");
        } else if (std::holds_alternative<scan_event::Done>(*event)) {
            done = true;
        }
    }
    if (!done) fault("the scan ended without Done");
    model::sort_tree(model);
    for (const auto& patient : model.patients)
        for (const auto& study : patient.studies)
            for (const auto& series : study.series)
                for (const auto& instance : series.instances) (void)model::object_kind(instance);
}

// BREVALT_FUZZ_VERBOSE=1 prints each decode's outcome, to see what an input does.
bool verbose() {
    static const bool on = std::getenv("BREVALT_FUZZ_VERBOSE") != nullptr;
    return on;
}

void check_result(const decode::DecodeResult& result) {
    if (const auto* error = std::get_if<std::shared_ptr<const decode::DecodeError>>(&result)) {
        if (!*error || (*error)->text.empty()) fault("a decode error without text");
        if (verbose()) std::fprintf(stderr, "decode: %s\n", decode::format_decode_error(**error).c_str());
        return;
    }
    const auto& frame = std::get<decode::DecodedFramePtr>(result);
    if (!frame) fault("no frame and no error");
    if (verbose()) std::fprintf(stderr, "decode: %u×%u %s\n", frame->columns, frame->rows, frame->is_grey() ? "grey" : "RGB");
    const size_t pixels = size_t{frame->rows} * frame->columns;
    if (const auto* grey = frame->grey(); grey && grey->samples.size() != pixels) fault("grey samples do not fill the frame");
    if (const auto* rgb = frame->rgb(); rgb && rgb->bytes.size() != pixels * 3) fault("RGB bytes do not fill the frame");
}

void decode_file(std::span<const uint8_t> input) {
    const fs::path path = input_file(input);
    auto opened = loader::open_dicom_file(path);
    if (const auto* error = std::get_if<decode::DecodeError>(&opened)) {
        if (error->text.empty()) fault("an open error without text");
        return;
    }
    const dicom::FilePtr file = std::get<dicom::FilePtr>(opened);
    if (!file || !file->dataset) return;
    const dicom::DataSet& ds = *file->dataset;
    const int64_t frames = std::max<int64_t>(attrs::get_int(&ds, 0x0028, 0x0008).value_or(1), 1);
    check_result(decode::decode_frame(file, 0));
    if (frames > 1) check_result(decode::decode_frame(file, uint32_t(std::min<int64_t>(frames - 1, UINT32_MAX))));
    // One past the last: always an error.
    check_result(decode::decode_frame(file, uint32_t(std::min<int64_t>(frames, UINT32_MAX))));
}

void documents_file(std::span<const uint8_t> input) {
    const fs::path path = input_file(input);
    auto opened = loader::open_dicom_file(path);
    if (!std::holds_alternative<dicom::FilePtr>(opened)) return;
    const dicom::FilePtr file = std::get<dicom::FilePtr>(opened);
    if (!file || !file->dataset) return;
    // Every document road, whatever the object says it is: a page must never depend on
    // the SOP class being honest.
    for (const ObjectKind kind : {ObjectKind::StructuredReport, ObjectKind::Waveform, ObjectKind::Pdf,
                                  ObjectKind::Video}) {
        auto payload = documents::document_payload(kind, *file->dataset, file->transfer_syntax);
        if (const auto* error = std::get_if<std::string>(&payload); error && error->empty())
            fault("a document error without text");
    }
}

// The deepest item nesting that DCMTK parsed (the items of a top-level sequence at 1),
// counted with a stack of our own.
uint32_t parsed_depth(DcmItem& top) {
    uint32_t deepest = 0;
    std::vector<std::pair<DcmItem*, uint32_t>> stack{{&top, 0}};
    while (!stack.empty()) {
        const auto [item, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (DcmObject* o = item->nextInContainer(nullptr); o != nullptr; o = item->nextInContainer(o)) {
            if (o->ident() != EVR_SQ) continue;
            auto* sequence = static_cast<DcmSequenceOfItems*>(o);
            for (DcmObject* c = sequence->nextInContainer(nullptr); c != nullptr; c = sequence->nextInContainer(c))
                stack.emplace_back(static_cast<DcmItem*>(c), depth + 1);
        }
    }
    return deepest;
}

// Whatever the meta group names, or fails to name, DCMTK reads the meta group and the data
// set in the encodings the survey walked them in, nested no deeper than it allows; or the
// file is refused, by the survey or by DCMTK itself. An input of even size is read as the
// scan reads a header (from the bytes at hand), one of odd size whole (from the file).
void syntax_choice(std::span<const uint8_t> input) {
    const fs::path path = input_file(input);
    const bool header = input.size() % 2 == 0;
    const auto mode = header ? dicom::ReadMode::UpToPixelData : dicom::ReadMode::Whole;
    const dicom::survey::Result found = dicom::survey::run(path, input.size(), header, input);
    if (!found.error.empty()) return;
    DcmDataset meta;
    DcmDataset dataset;
    OFCondition status;
    try {
        status = dicom::parse_surveyed(path, found, mode, meta, dataset);
    } catch (...) {
        return;  // the reader reports a parser failure
    }
    if (status.bad()) return;  // refused by DCMTK
    if (!found.meta.empty() && meta.getOriginalXfer() != found.meta_syntax)
        fault("DCMTK read the meta group in another encoding than the survey walked");
    if (found.data_set_syntax != EXS_Unknown && dataset.getOriginalXfer() != found.data_set_syntax)
        fault("DCMTK read the data set in another transfer syntax than the survey walked");
    if (parsed_depth(meta) > dicom::survey::kMaxNesting || parsed_depth(dataset) > dicom::survey::kMaxNesting)
        fault("DCMTK nested sequences deeper than the survey allows");
}

//-----------------------------------------------------------------------------------------
// Route harnesses
//-----------------------------------------------------------------------------------------

// The transfer syntaxes of a route; the header's variant bits choose one.
std::span<const std::string_view> route_syntaxes(Route route) {
    static constexpr std::string_view kNative[] = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.2",
                                                   "1.2.840.10008.1.2.1.98"};
    static constexpr std::string_view kRle[] = {"1.2.840.10008.1.2.5"};
    static constexpr std::string_view kJpeg[] = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51"};
    static constexpr std::string_view kJpegLossless[] = {"1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70"};
    static constexpr std::string_view kJ2k[] = {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91",
                                                "1.2.840.10008.1.2.4.92", "1.2.840.10008.1.2.4.93"};
    static constexpr std::string_view kHtj2k[] = {"1.2.840.10008.1.2.4.201", "1.2.840.10008.1.2.4.202",
                                                  "1.2.840.10008.1.2.4.203"};
    static constexpr std::string_view kJpegLs[] = {"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"};
    static constexpr std::string_view kDeflate[] = {"1.2.840.10008.1.2.8.1"};
    static constexpr std::string_view kPalette[] = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.5"};
    switch (route) {
        case Route::Native: return kNative;
        case Route::Rle: return kRle;
        case Route::Jpeg: return kJpeg;
        case Route::JpegLossless: return kJpegLossless;
        case Route::J2k: return kJ2k;
        case Route::Htj2k: return kHtj2k;
        case Route::JpegLs: return kJpegLs;
        case Route::Deflate: return kDeflate;
        case Route::Palette: return kPalette;
    }
    return kNative;
}

bool is_encapsulated_syntax(std::string_view uid) {
    return uid != "1.2.840.10008.1.2.1" && uid != "1.2.840.10008.1.2" && uid != "1.2.840.10008.1.2.2";
}

uint16_t u16_at(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

RouteHeader read_route_header(std::span<const uint8_t> b) {
    RouteHeader h;
    h.rows = u16_at(b, 0);
    h.columns = u16_at(b, 2);
    h.bits_allocated = b[4];
    h.bits_stored = b[5];
    h.samples_per_pixel = b[6];
    h.photometric = b[7];
    h.flags = b[8];
    h.frames = b[9];
    h.fragments = b[10];
    h.reserved = b[11];
    return h;
}

// The palette route's lookup tables ahead of the indices: the descriptor shared by the
// three colours (entries, first value, bits), the length L of each table's data, and
// three tables of L bytes. What remains are the indices.
std::span<const uint8_t> add_palette(fixture::MemoryDataSet& ds, std::span<const uint8_t> frame, bool segmented) {
    if (frame.size() < 8) return frame.subspan(frame.size());
    const std::vector<uint16_t> descriptor = {u16_at(frame, 0), u16_at(frame, 2), u16_at(frame, 4)};
    const size_t length = std::min<size_t>(u16_at(frame, 6), (frame.size() - 8) / 3);
    size_t at = 8;
    for (const uint16_t colour : {0x1101, 0x1102, 0x1103}) {
        ds.us(0x0028, colour, descriptor);
        std::vector<uint8_t> data(frame.begin() + long(at), frame.begin() + long(at + length));
        ds.bytes(0x0028, uint16_t(segmented ? colour + 0x120 : colour + 0x100), dicom::Vr::OW, std::move(data));
        at += length;
    }
    return frame.subspan(at);
}

void route(Route r, std::span<const uint8_t> input) {
    if (input.size() < kRouteHeaderBytes) return;
    const RouteHeader h = read_route_header(input);
    std::span<const uint8_t> frame = input.subspan(kRouteHeaderBytes);
    const unsigned frames = std::max<unsigned>(h.frames, 1);

    const auto syntaxes = route_syntaxes(r);
    const std::string_view uid = syntaxes[(h.flags >> 4) % syntaxes.size()];
    fixture::MemoryDataSet ds;
    ds.us(0x0028, 0x0010, {h.rows});
    ds.us(0x0028, 0x0011, {h.columns});
    ds.us(0x0028, 0x0100, {h.bits_allocated});
    ds.us(0x0028, 0x0101, {h.bits_stored});
    ds.us(0x0028, 0x0102, {uint16_t(h.bits_stored == 0 ? 0 : h.bits_stored - 1)});
    ds.us(0x0028, 0x0002, {h.samples_per_pixel});
    ds.us(0x0028, 0x0103, {uint16_t(h.flags & kSigned ? 1 : 0)});
    ds.us(0x0028, 0x0006, {uint16_t(h.flags & kPlanar ? 1 : 0)});
    const std::string_view photometric =
        r == Route::Palette ? "PALETTE COLOR" : kPhotometrics[h.photometric % std::size(kPhotometrics)];
    ds.text(0x0028, 0x0004, dicom::Vr::CS, photometric);
    if (frames > 1) ds.text(0x0028, 0x0008, dicom::Vr::IS, std::to_string(frames));
    if (r == Route::Palette) frame = add_palette(ds, frame, (h.flags & kSegmentedPalette) != 0);

    if (is_encapsulated_syntax(uid)) {
        const size_t pieces = std::clamp<size_t>(h.fragments, 1, std::max<size_t>(frame.size(), 1));
        std::vector<std::vector<uint8_t>> fragments;
        for (size_t i = 0; i < pieces; ++i) {
            const size_t from = frame.size() * i / pieces, to = frame.size() * (i + 1) / pieces;
            fragments.emplace_back(frame.begin() + long(from), frame.begin() + long(to));
        }
        ds.fragments(0x7FE0, 0x0010, {}, std::move(fragments));
    } else {
        ds.bytes(0x7FE0, 0x0010, h.bits_allocated > 8 ? dicom::Vr::OW : dicom::Vr::OB,
                 std::vector<uint8_t>(frame.begin(), frame.end()));
    }
    const dicom::FilePtr file = ds.file(uid);
    check_result(decode::decode_frame(file, frames - 1));
}

template <Route R>
void route_harness(std::span<const uint8_t> input) {
    route(R, input);
}

constexpr HarnessEntry kHarnesses[] = {
    {"header", header},
    {"scan", scan_one},
    {"decode", decode_file},
    {"documents", documents_file},
    {"decode_native", route_harness<Route::Native>},
    {"decode_rle", route_harness<Route::Rle>},
    {"decode_jpeg", route_harness<Route::Jpeg>},
    {"decode_jpeg_lossless", route_harness<Route::JpegLossless>},
    {"decode_j2k", route_harness<Route::J2k>},
    {"decode_htj2k", route_harness<Route::Htj2k>},
    {"decode_jpegls", route_harness<Route::JpegLs>},
    {"decode_deflate", route_harness<Route::Deflate>},
    {"decode_palette", route_harness<Route::Palette>},
    {"syntax", syntax_choice},
};

}  // namespace

std::span<const HarnessEntry> harnesses() { return kHarnesses; }

Harness find_harness(std::string_view name) {
    for (const auto& h : kHarnesses)
        if (h.name == name) return h.run;
    return nullptr;
}

std::string_view route_harness_name(Route route) { return kHarnesses[4 + size_t(route)].name; }

std::vector<uint8_t> route_input(const RouteHeader& h, std::span<const uint8_t> frame) {
    const uint8_t header[kRouteHeaderBytes] = {
        uint8_t(h.rows),  uint8_t(h.rows >> 8), uint8_t(h.columns), uint8_t(h.columns >> 8), h.bits_allocated, h.bits_stored,
        h.samples_per_pixel, h.photometric, h.flags, h.frames, h.fragments, h.reserved};
    std::vector<uint8_t> out(kRouteHeaderBytes + frame.size());
    std::copy(std::begin(header), std::end(header), out.begin());
    std::copy(frame.begin(), frame.end(), out.begin() + kRouteHeaderBytes);
    return out;
}

}  // namespace fuzz
