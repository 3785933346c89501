/*
 * Runs fuzz harnesses over one input each and aborts through fault when an outcome breaks a rule
 * the harness checks, so the fuzzer records it as a crash. Whole-file harnesses (header, scan,
 * decode, documents, syntax) first write the input into a per-process work folder. Route harnesses
 * instead build a data set in memory from a small route header followed by a frame body. The
 * volume and graphics harnesses read their parameters straight from the bytes, with zeros past the
 * end. kHarnesses maps names to functions for find_harness, while route_input, graphics_input and
 * volume_input write inputs in the layouts those harnesses read.
 */
#include "fuzz/harnesses.hpp"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "catalogue/model.hpp"
#include "catalogue/scan.hpp"
#include "decoding/codecs/j2k_work.hpp"
#include "decoding/codecs/jpeg.hpp"
#include "decoding/decode.hpp"
#include "decoding/loader.hpp"
#include "dicom/attrs.hpp"
#include "dicom/parse.hpp"
#include "dicom/reader.hpp"
#include "dicom/survey.hpp"
#include "documents/documents.hpp"
#include "documents/report.hpp"
#include "documents/waveform.hpp"
#include "decoding/pixel.hpp"
#include "support/memory_dicom.hpp"
#include "viewing/graphics.hpp"
#include "viewing/window_level.hpp"
#include "volume/mpr.hpp"
#include "volume/render3d.hpp"

namespace fuzz {

namespace {

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------------------
// The input as a file
//-----------------------------------------------------------------------------------------

constexpr std::string_view kFolderPrefix = "brevalt-fuzz-";

// A folder of this process that holds the input file; removed at exit, and by the next
// process to start when this one is killed (remove_abandoned_folders).
const fs::path& work_folder() {
    // Runs once per process. It first removes folders left by processes that no longer exist, then
    // names this one by the process id so that concurrent fuzzing processes never share an input
    // file. The atexit handler calls work_folder() again, which returns the already-built path,
    // and takes an error_code so that a failed removal cannot throw during exit.
    static const fs::path folder = [] {
        const fs::path temp = fs::temp_directory_path();
        remove_abandoned_folders(temp);
        fs::path p = temp / (std::string(kFolderPrefix) + std::to_string(::getpid()));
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
    // A static makes the subfolder only once; "|| true" keeps the value true when
    // create_directories returns false because the folder already exists.
    static const bool made = fs::create_directories(path.parent_path()) || true;
    (void)made;
    // trunc is needed because a shorter input would otherwise leave the tail of the previous one
    // in the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    out.close();
    // The stream state is tested after close so that a failed write or close throws, instead of
    // the harness reading a stale file.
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
    // A Problem outcome must carry text; every other outcome is accepted.
    if (outcome.kind == HeaderOutcome::Kind::Problem && outcome.problem.empty()) fault("a problem without text");
}

void scan_one(std::span<const uint8_t> input) {
    const fs::path path = input_file(input);
    auto [sender, receiver] = chan::channel<ScanEvent>();
    // The flag is never set, so the scan runs to its end.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    scan::scan_folder(path.parent_path(), sender, cancel, [] {});
    // This side's sender is dropped before the receive loop, which runs until recv yields no
    // event.
    sender.reset();
    StudyModel model = model::new_study_model();
    bool done = false;
    // Each batch is merged into the model and its series reordered as it arrives; a Problem must
    // have a message, and Done must be seen before the channel ends.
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
    // Every instance in the sorted tree is classified and the result discarded, so object_kind
    // runs on whatever the scan produced.
    for (const auto& patient : model.patients)
        for (const auto& study : patient.studies)
            for (const auto& series : study.series)
                for (const auto& instance : series.instances) (void)model::object_kind(instance);
}

// BREVALT_FUZZ_VERBOSE=1 prints each decode's outcome, to see what an input does.
bool verbose() {
    // The environment is read once; any value, even empty, turns it on.
    static const bool on = std::getenv("BREVALT_FUZZ_VERBOSE") != nullptr;
    return on;
}

// An error must be a non-null pointer with text. A frame must be non-null, and its samples must
// fill rows × columns: a 3×2 grey frame needs 6 samples and an RGB one 18 bytes.
void check_result(const decode::DecodeResult& result) {
    if (const auto* error = std::get_if<std::shared_ptr<const decode::DecodeError>>(&result)) {
        if (!*error || (*error)->text.empty()) fault("a decode error without text");
        if (verbose()) std::fprintf(stderr, "decode: %s\n", decode::format_decode_error(**error).c_str());
        return;
    }
    const auto& frame = std::get<decode::DecodedFramePtr>(result);
    if (!frame) fault("no frame and no error");
    if (verbose()) std::fprintf(stderr, "decode: %u×%u %s\n", frame->columns, frame->rows, frame->is_grey() ? "grey" : "RGB");
    // rows is widened before the multiply so that the product cannot wrap in 32 bits.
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
    // The frame count comes from (0028,0008), with a missing, zero or negative value counting as
    // 1. A file of 5 frames decodes indexes 0, 4 and 5, and the last of these must come back as an
    // error.
    const int64_t frames = std::max<int64_t>(attrs::get_int(&ds, 0x0028, 0x0008).value_or(1), 1);
    check_result(decode::decode_frame(file, 0));
    // The index is clamped to UINT32_MAX so that the cast cannot wrap a huge count to a small
    // index.
    if (frames > 1) check_result(decode::decode_frame(file, uint32_t(std::min<int64_t>(frames - 1, UINT32_MAX))));
    // One past the last: always an error.
    check_result(decode::decode_frame(file, uint32_t(std::min<int64_t>(frames, UINT32_MAX))));
}

// A private folder of the work folder that the document files are written into.
const fs::path& documents_folder() {
    // Built once inside the work folder. owner_all leaves the folder open to the owner alone.
    static const fs::path folder = [] {
        const fs::path p = work_folder() / "documents";
        fs::create_directories(p);
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }();
    return folder;
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first part tries both structured-report and waveform payloads on any parsed data set, and an
// error string must not be empty. The second part streams the PDF value (0042,0011) and the pixel
// data (7FE0,0010) and checks the file written from each.
void documents_file(std::span<const uint8_t> input) {
    const fs::path path = input_file(input);
    // Every document road, whatever the object says it is: a page must never depend on
    // the SOP class being honest.
    if (auto opened = loader::open_dicom_file(path); std::holds_alternative<dicom::FilePtr>(opened)) {
        const dicom::FilePtr file = std::get<dicom::FilePtr>(opened);
        if (file && file->dataset)
            for (const ObjectKind kind : {ObjectKind::StructuredReport, ObjectKind::Waveform}) {
                auto payload = documents::document_payload(kind, *file->dataset);
                if (const auto* error = std::get_if<std::string>(&payload); error && error->empty())
                    fault("a document error without text");
            }
    }
    // A PDF and a video as the viewer writes them: the value left in the file, read
    // through in pieces, and copied into a file of the same bytes (a PDF's without its
    // trailing zero bytes).
    for (const ObjectKind kind : {ObjectKind::Pdf, ObjectKind::Video}) {
        const dicom::Tag tag = kind == ObjectKind::Pdf ? dicom::Tag{0x0042, 0x0011} : dicom::Tag{0x7FE0, 0x0010};
        // The callback is given the parsed data set and a reader positioned on the chosen value.
        loader::open_dicom_file_streaming(path, tag, [&](const dicom::FilePtr& streamed, dicom::ValueReader& value) {
            if (!streamed || !streamed->dataset) fault("a streamed read without a data set");
            std::vector<uint8_t> piece(4096);
            uint64_t delivered = 0;
            // The rewind sits in the loop's increment, so it runs after both passes. The second
            // pass therefore re-reads from the start, and the value is back at its start again
            // when write_streamed_document reads it.
            for (int pass = 0; pass < 2; ++pass, value.rewind()) {
                delivered = 0;
                // A read ends the pass when it returns no value or zero bytes; delivered keeps the
                // second pass's total for the checks below.
                for (std::optional<size_t> got; (got = value.read(piece)) && *got > 0;) delivered += *got;
                if (delivered > value.size()) fault("a streamed value longer than its size");
            }
            InstanceRecord instance;
            // A missing SOP Instance UID becomes an empty string rather than stopping the write.
            instance.sop_instance_uid = attrs::get_string(streamed->dataset.get(), 0x0008, 0x0018).value_or("");
            instance.transfer_syntax = streamed->transfer_syntax;
            const auto written =
                documents::write_streamed_document(kind, instance, *streamed->dataset, value, documents_folder());
            if (const auto* error = std::get_if<std::string>(&written)) {
                if (error->empty()) fault("a document error without text");
                return;
            }
            const fs::path& file = std::get<fs::path>(written);
            // The file must sit directly in documents_folder, not in a subfolder or anywhere else.
            if (file.parent_path() != documents_folder()) fault("a document written outside its folder");
            const std::string bytes = read_whole(file);
            // Removed at once so that the folder does not grow across executions.
            fs::remove(file);
            if (bytes.size() > delivered) fault("a document file longer than its value");
            // For an empty PDF, starts_with fails first, so back() is never reached. A PDF may be
            // shorter than its value, but its last byte must not be zero. A video must match the
            // delivered length exactly.
            if (kind == ObjectKind::Pdf && (!bytes.starts_with("%PDF") || bytes.back() == '\0'))
                fault("a PDF file that does not start with %PDF or ends with a zero byte");
            if (kind == ObjectKind::Video && bytes.size() != delivered) fault("a video file that is not its whole value");
        });
    }
}

// The deepest item nesting that DCMTK parsed (the items of a top-level sequence at 1),
// counted with a stack of our own.
uint32_t parsed_depth(DcmItem& top) {
    // Walks with an explicit stack instead of recursion, following only SQ elements. The top item
    // is depth 0, and each item of a sequence is one deeper than its container, so an item in a
    // sequence inside a top-level sequence's item counts 2.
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
    // The parity of the size picks the mode, so the fuzzer drives both read paths from one corpus.
    const bool header = input.size() % 2 == 0;
    const auto mode = header ? dicom::ReadMode::UpToPixelData : dicom::ReadMode::Whole;
    const dicom::survey::Result found = dicom::survey::run(path, input.size(), header, input);
    // A file the survey refuses is never handed to DCMTK.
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
    // The meta encoding is compared only when the survey found a meta group, and the data-set
    // syntax only when the survey settled on one.
    if (!found.meta.empty() && meta.getOriginalXfer() != found.meta_syntax)
        fault("DCMTK read the meta group in another encoding than the survey walked");
    if (found.data_set_syntax != EXS_Unknown && dataset.getOriginalXfer() != found.data_set_syntax)
        fault("DCMTK read the data set in another transfer syntax than the survey walked");
    // Both the meta group and the data set must stay within the survey's nesting limit.
    if (parsed_depth(meta) > dicom::survey::kMaxNesting || parsed_depth(dataset) > dicom::survey::kMaxNesting)
        fault("DCMTK nested sequences deeper than the survey allows");
}

//-----------------------------------------------------------------------------------------
// Route harnesses
//-----------------------------------------------------------------------------------------

// The transfer syntaxes of a route; the header's variant bits choose one.
std::span<const std::string_view> route_syntaxes(Route route) {
    // Each route has a static table of transfer syntax UIDs; route() picks one with the high
    // nibble of the header flags, modulo the table's length.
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
    // Reached only for a Route value outside the switch.
    return kNative;
}

// Every UID except these three gets its pixel data as fragments. Of kNative's four entries, the
// last therefore takes the fragment path.
bool is_encapsulated_syntax(std::string_view uid) {
    return uid != "1.2.840.10008.1.2.1" && uid != "1.2.840.10008.1.2" && uid != "1.2.840.10008.1.2.2";
}

// Little-endian; the caller must guarantee that at + 1 lies inside b.
uint16_t u16_at(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// Reads the fixed header at the front of a route input: rows and columns as little-endian 16-bit
// values, then eight single bytes. route_input writes the same layout.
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
    // A body too short for the eight header bytes adds no tables and leaves no indices.
    if (frame.size() < 8) return frame.subspan(frame.size());
    const std::vector<uint16_t> descriptor = {u16_at(frame, 0), u16_at(frame, 2), u16_at(frame, 4)};
    // The table length is clamped to a third of what follows the header. For a 20-byte body with a
    // length field of 10, (20 − 8) / 3 = 4, so three 4-byte tables end at byte 20 and no indices
    // remain.
    const size_t length = std::min<size_t>(u16_at(frame, 6), (frame.size() - 8) / 3);
    size_t at = 8;
    for (const uint16_t colour : {0x1101, 0x1102, 0x1103}) {
        ds.us(0x0028, colour, descriptor);
        std::vector<uint8_t> data(frame.begin() + long(at), frame.begin() + long(at + length));
        // The segmented flag moves the data element from colour + 0x100 to colour + 0x120, e.g.
        // 0x1101 gives 0x1201 or 0x1221. All three colours share one descriptor.
        ds.bytes(0x0028, uint16_t(segmented ? colour + 0x120 : colour + 0x100), dicom::Vr::OW, std::move(data));
        at += length;
    }
    return frame.subspan(at);
}

// A frame of more samples than one execution may decode within the time limit under the
// sanitizers (a 4096 × 4096 frame the budgets let through free takes seconds there) is
// decoded only when its decoder's budget refuses it: large images over small bodies stay in
// reach, while one the budgets admit, whose decode takes the time its bytes allow, is
// passed over.
constexpr uint64_t kMaxDecodedSamples = uint64_t{1} << 21;

// Returns true when the codec's budget check would turn the frame away. It also returns true for
// routes without a budget check and for J2K bodies whose header does not read, so those frames are
// decoded whatever their size.
bool refused_by_budget(Route r, std::span<const uint8_t> frame, uint8_t bits_allocated) {
    if (r == Route::Jpeg || r == Route::JpegLossless) return codecs::refuse_jpeg_work(frame).has_value();
    if (r != Route::J2k && r != Route::Htj2k) return true;
    const auto header = codecs::read_j2k_header(frame);
    if (!std::holds_alternative<codecs::J2kHeader>(header)) return true;
    const auto& h = std::get<codecs::J2kHeader>(header);
    // Bytes per sample follow bits allocated: up to 8 gives 1, up to 16 gives 2, anything larger
    // 4.
    const unsigned bytes_per_sample = bits_allocated <= 8 ? 1 : bits_allocated <= 16 ? 2 : 4;
    return codecs::refuse_j2k_work(codecs::estimate_j2k_codestream(frame, h, bytes_per_sample), h.codestream_bytes)
        .has_value();
}

void route(Route r, std::span<const uint8_t> input) {
    // Inputs too short for the header are ignored.
    if (input.size() < kRouteHeaderBytes) return;
    const RouteHeader h = read_route_header(input);
    std::span<const uint8_t> frame = input.subspan(kRouteHeaderBytes);
    // kMaxDecodedSamples is 2,097,152. A 4096 × 4096 single-sample frame, 16,777,216 samples, is
    // decoded only when its budget refuses it; a 1448 × 1448 frame, 2,096,704 samples, always is.
    if (uint64_t{h.rows} * h.columns * h.samples_per_pixel > kMaxDecodedSamples &&
        !refused_by_budget(r, frame, h.bits_allocated))
        return;
    // A frame count of 0 is treated as 1.
    const unsigned frames = std::max<unsigned>(h.frames, 1);

    const auto syntaxes = route_syntaxes(r);
    // With flags 0x35 and the four J2K UIDs, (0x35 >> 4) % 4 = 3 picks the last UID.
    const std::string_view uid = syntaxes[(h.flags >> 4) % syntaxes.size()];
    fixture::MemoryDataSet ds;
    ds.us(0x0028, 0x0010, {h.rows});
    ds.us(0x0028, 0x0011, {h.columns});
    ds.us(0x0028, 0x0100, {h.bits_allocated});
    ds.us(0x0028, 0x0101, {h.bits_stored});
    // The high bit is bits stored − 1, with 0 kept as 0 so that the uint16_t does not wrap.
    ds.us(0x0028, 0x0102, {uint16_t(h.bits_stored == 0 ? 0 : h.bits_stored - 1)});
    ds.us(0x0028, 0x0002, {h.samples_per_pixel});
    ds.us(0x0028, 0x0103, {uint16_t(h.flags & kSigned ? 1 : 0)});
    ds.us(0x0028, 0x0006, {uint16_t(h.flags & kPlanar ? 1 : 0)});
    // The palette route always claims a palette; other routes pick a photometric interpretation
    // with the header byte, modulo the table's size.
    const std::string_view photometric =
        r == Route::Palette ? "PALETTE COLOR" : kPhotometrics[h.photometric % std::size(kPhotometrics)];
    ds.text(0x0028, 0x0004, dicom::Vr::CS, photometric);
    // The frame-count attribute is written only for more than one frame, so single-frame data sets
    // omit it.
    if (frames > 1) ds.text(0x0028, 0x0008, dicom::Vr::IS, std::to_string(frames));
    // The palette tables consume the front of the body, and only the rest becomes pixel data.
    if (r == Route::Palette) frame = add_palette(ds, frame, (h.flags & kSegmentedPalette) != 0);

    if (is_encapsulated_syntax(uid)) {
        // The fragment count is clamped to at least 1 and at most the body's size, so no fragment
        // is empty unless the body is. A 10-byte body in 3 pieces splits at 3 and 6.
        const size_t pieces = std::clamp<size_t>(h.fragments, 1, std::max<size_t>(frame.size(), 1));
        std::vector<std::vector<uint8_t>> fragments;
        for (size_t i = 0; i < pieces; ++i) {
            const size_t from = frame.size() * i / pieces, to = frame.size() * (i + 1) / pieces;
            fragments.emplace_back(frame.begin() + long(from), frame.begin() + long(to));
        }
        ds.fragments(0x7FE0, 0x0010, {}, std::move(fragments));
    } else {
        // A native body is stored whole, as OW when more than 8 bits are allocated and OB
        // otherwise.
        ds.bytes(0x7FE0, 0x0010, h.bits_allocated > 8 ? dicom::Vr::OW : dicom::Vr::OB,
                 std::vector<uint8_t>(frame.begin(), frame.end()));
    }
    const dicom::FilePtr file = ds.file(uid);
    // Only the last frame is decoded, which reaches the frame offsets of multi-frame bodies.
    check_result(decode::decode_frame(file, frames - 1));
}

// One instance per Route, so that each route is a plain function pointer in kHarnesses.
template <Route R>
void route_harness(std::span<const uint8_t> input) {
    route(R, input);
}

//-----------------------------------------------------------------------------------------
// Volume harness
//-----------------------------------------------------------------------------------------

// The input read front to back; zeros once it runs out.
struct InputReader {
    std::span<const uint8_t> input;
    size_t at = 0;

    // Past the end of the input every byte is 0, so short inputs still run.
    uint8_t byte() { return at < input.size() ? input[at++] : 0; }
    // Copies sizeof(T) bytes in input order into T, which makes the value's byte order that of the
    // machine.
    template <typename T>
    T value() {
        uint8_t bytes[sizeof(T)];
        for (uint8_t& b : bytes) b = byte();
        T v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
};

// Row and column directions from three angles (radians): orthonormal, so that the fuzzer
// reaches the assembly's later checks without having to find unit vectors itself.
std::array<double, 6> orientation_from_angles(float a, float b, float c) {
    // Turns three angles into orthonormal row and column direction vectors.
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                 sc = std::sin(c);
    return {ca * cb, sa * cb, -sb, ca * sb * sc - sa * cc, sa * sb * sc + ca * cc, cb * sc};
}

void volume(std::span<const uint8_t> input) {
    InputReader in{input};
    // Slice count, columns and rows each come from one byte and lie in 1..6, so that any input
    // yields a small volume.
    const size_t count = 1 + in.byte() % 6;
    const uint64_t columns = 1 + in.byte() % 6, rows = 1 + in.byte() % 6;
    const uint8_t flags = in.byte();
    // Flag bits: 0x01 CT, 0x02 HU units, 0x04 six raw orientation doubles instead of three angles,
    // 0x08 slices stored in reverse. The high nibble, modulo 8, picks the preset.
    const bool ct = flags & 0x01, hu = flags & 0x02, raw_orientation = flags & 0x04, reversed = flags & 0x08;
    const VolumePreset preset = VolumePreset((flags >> 4) % 8);
    const PixelSpacing spacing{in.value<double>(), in.value<double>()};
    std::array<double, 3> base{}, step{};
    for (double& v : base) v = in.value<double>();
    for (double& v : step) v = in.value<double>();
    std::array<double, 6> orientation{};
    if (raw_orientation) {
        for (double& v : orientation) v = in.value<double>();
    } else {
        const float a = in.value<float>(), b = in.value<float>(), c = in.value<float>();
        orientation = orientation_from_angles(a, b, c);
    }
    render3d::VolumeRenderParams params;
    params.yaw = in.value<float>();
    params.pitch = in.value<float>();
    params.zoom = in.value<float>();
    params.pan_x = in.value<float>();
    params.pan_y = in.value<float>();
    params.opacity = in.value<float>();
    params.shift = in.value<float>();
    params.mode = render3d::preset_mode(preset);

    // The slices: on the grid from the base, each nudged by up to ±1.27 mm per axis, and the
    // samples from what is left of the input.
    std::vector<MprSlice> slices(count);
    for (size_t k = 0; k < count; ++k) {
        // With the reverse flag, slice k is stored at count − 1 − k, so the slices reach assembly
        // in the opposite order to their positions.
        MprSlice& slice = slices[reversed ? count - 1 - k : k];
        for (size_t a = 0; a < 3; ++a)
            slice.position[a] = base[a] + double(k) * step[a] + 0.01 * double(int8_t(in.byte()));
        slice.orientation = orientation;
        slice.columns = columns;
        slice.rows = rows;
        slice.spacing = spacing;
        slice.samples.resize(size_t(columns * rows));
        // Samples are two input bytes each, with zeros once the input runs out.
        for (uint16_t& v : slice.samples) v = in.value<uint16_t>();
    }
    const CapturedFrame captured{std::nullopt, false, decode::VoiFunction::Linear,
                                 hu ? std::optional<std::string>("HU") : std::nullopt};
    // A refusal must carry text; a built volume must then pass the checks below.
    auto assembled = mpr::assemble_volume(std::move(slices), captured, ct ? "CT" : "MR", ct);
    if (const auto* refusal = std::get_if<std::string>(&assembled)) {
        if (refusal->empty()) fault("a volume refusal without text");
        return;
    }
    MprVolume& v = std::get<MprVolume>(assembled);
    // The voxel count must equal nx × ny × nz.
    if (v.voxels.size() != v.nx * v.ny * v.nz) fault("the voxels do not fill the volume");
    // The assembled volume must itself pass geometry_refusal, so that assembly and the later
    // geometry check agree.
    if (mpr::geometry_refusal(v.nx, v.ny, v.nz, v.pixel_spacing, v.slice_spacing))
        fault("a volume of implausible geometry was built");
    // Brick ranges are set after the checks and before the planes and rendering below use the
    // volume.
    v.bricks = std::make_shared<const BrickRanges>(mpr::brick_ranges(v));

    // One small MPR: the three planes through the middle, windowed over their values.
    for (const MprPlane& plane : mpr::plane_definitions(v)) {
        // Each plane is taken through the middle slice of its axis, dim / 2.
        const PlaneImage image = mpr::extract_plane(v, plane, v.dim(plane.slice_axis) / 2);
        if (image.values.size() != image.width * image.height) fault("a plane of the wrong size");
        const auto [lo, hi] = pixel::min_max_parallel(image.values);
        // Values 0..100 give centre 50 and width 100. Equal values 10..10 give width 1 and centre
        // 10.5, and an inverted pair, lo above hi, gets width 1.
        const double width = lo <= hi ? std::max(double(hi) - double(lo), 1.0) : 1.0;
        const Window window{double(lo) + width / 2, width};
        (void)pixel::apply_voi_window(image.values, window, v.voi_function, v.monochrome1);
    }

    // One small 3D rendering from the fuzzed camera.
    const render3d::RayMarch march = render3d::ray_march(v, params.yaw, params.pitch);
    // For a 6 × 6 × 6 volume the diagonal is √108 ≈ 10.39, so a ray may take at most
    // kMaxSamplesPerVoxel × 12.39 + 1 samples.
    const double diagonal = std::sqrt(double(v.nx * v.nx + v.ny * v.ny + v.nz * v.nz));
    if (double(march.max_samples) > double(render3d::kMaxSamplesPerVoxel) * (diagonal + 2) + 1)
        fault("a ray may take more samples than the grid allows");
    const auto [smallest, largest] = mpr::voxel_range(v);
    // The stored voxel range is shifted by value_offset back into the volume's real values before
    // the transfer table is built.
    const float lo = float(int32_t(smallest) + v.value_offset), hi = float(int32_t(largest) + v.value_offset);
    const TransferLut lut = render3d::build_transfer_lut(preset, lo, hi);
    // A 24 × 16 picture at four bytes per pixel must be 1,536 bytes long.
    const std::vector<uint8_t> picture = render3d::render_volume(v, lut, params, 24, 16, lo, hi);
    if (picture.size() != 24 * 16 * 4) fault("a rendering of the wrong size");
    (void)render3d::composite_over_background(picture, render3d::kDefaultBackground, render3d::kNoTint, 0, 1);
}

//-----------------------------------------------------------------------------------------
// Presentation-state graphics into draw records
//-----------------------------------------------------------------------------------------

// Reads the input front to back; past the end every number is 0.
struct ByteReader {
    std::span<const uint8_t> b;
    size_t at = 0;
    // The count of unread bytes; at never passes b.size(), so this cannot underflow.
    size_t left() const { return b.size() - at; }
    uint8_t u8() { return at < b.size() ? b[at++] : 0; }
    uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
    // Builds the float's bit pattern from four bytes, the first being the lowest.
    float f32() {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= uint32_t(u8()) << (8 * i);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

// A view takes 14 bytes: six 16-bit fields, then the zoom and mirror bytes. The pan values are
// read as signed.
GraphicsView read_graphics_view(ByteReader& in) {
    GraphicsView v;
    v.columns = in.u16();
    v.rows = in.u16();
    v.cell_width = in.u16();
    v.cell_height = in.u16();
    v.pan_x = int16_t(in.u16());
    v.pan_y = int16_t(in.u16());
    v.zoom = in.u8();
    v.mirror = in.u8();
    return v;
}

// The view as the viewport lays it out: a cell at (300, 60), the image fitted into it,
// zoomed about and panned from its centre.
void place(const GraphicsView& v, annot::ImagePlacement& image, viewing::ScreenRect& cell) {
    // Cell and image sizes are kept at least 1 so that the fit below never divides by zero.
    const float width = float(std::max<uint16_t>(v.cell_width, 1)), height = float(std::max<uint16_t>(v.cell_height, 1));
    cell = {300, 60, 300 + width, 60 + height};
    const float columns = std::max<uint16_t>(v.columns, 1), rows = std::max<uint16_t>(v.rows, 1);
    // Zoom byte 0 gives 0.05 and 255 gives 0.05 × 1280 = 64, scaling geometrically between them.
    const float zoom = 0.05f * std::pow(1280.0f, float(v.zoom) / 255.0f);
    // The scale fits the image to the cell and then zooms. A 512 × 256 cell with a 256 × 256 image
    // gives min(2, 1) = 1 before zoom.
    const float k = std::min(width / columns, height / rows) * zoom;
    // The image centre is the cell centre moved by the pan; only bit 0 of the mirror byte mirrors.
    const float cx = cell.left + width / 2 + v.pan_x, cy = cell.top + height / 2 + v.pan_y;
    image = {{cx - columns * k / 2, cy - rows * k / 2, cx + columns * k / 2, cy + rows * k / 2}, (v.mirror & 1) != 0,
             columns, rows};
}

// Checks what the painter will be given: every point finite; lines of at least two
// points within the disk around the cell grown by the clip margin; texts cut and anchored
// within their reach; no more points than a graphic may have. A line that lies wholly
// inside the cell must come back whole.
void check_records(const GspsGraphic& g, const annot::ImagePlacement& image, const viewing::ScreenRect& cell,
                   const std::vector<annot::DrawRecord>& records) {
    using Kind = annot::DrawRecord::Kind;
    // reach is half the diagonal of the cell grown by the margin on every side, plus 1. Line
    // points are tested against it as a circle, and text anchors as a square widened by
    // kTextReach.
    const double m = annot::kClipMargin;
    const double cx = (cell.left + cell.right) / 2.0, cy = (cell.top + cell.bottom) / 2.0;
    const double reach = std::hypot(cell.right - cell.left + 2 * m, cell.bottom - cell.top + 2 * m) / 2 + 1;
    size_t points = 0;
    for (const annot::DrawRecord& r : records) {
        points += r.points.size();
        for (const annot::ScreenPoint& p : r.points)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) fault("a record point that is not finite");
        // A text record needs exactly one anchor and a non-empty prefix of the graphic's text no
        // longer than kMaxTextBytes.
        if (r.kind == Kind::Text) {
            if (r.points.size() != 1) fault("a text record without exactly one anchor");
            if (r.text.empty() || r.text.size() > annot::kMaxTextBytes || !g.shape.text.starts_with(r.text))
                fault("a text record that is not a short prefix of the text");
            const annot::ScreenPoint a = r.points[0];
            if (std::max(std::abs(a.x - cx), std::abs(a.y - cy)) > annot::kTextReach + reach)
                fault("a text anchored out of reach");
            continue;
        }
        // An open line needs at least two points and a closed one at least three.
        if (r.points.size() < (r.kind == Kind::ClosedLine ? 3u : 2u)) fault("a line record with too few points");
        for (const annot::ScreenPoint& p : r.points)
            if (std::hypot(p.x - cx, p.y - cy) > reach) fault("a line point out of reach of the cell");
    }
    // The limit applies to the points of all records of one graphic together.
    if (points > annot::kMaxRecordPoints) fault("more record points than a graphic may have");

    // The whole-line test applies only to polylines of 2 to kMaxRecordPoints points.
    if (g.shape.kind != GspsShapeKind::Polyline || g.points.size() < 2 || g.points.size() > annot::kMaxRecordPoints)
        return;
    std::vector<annot::ScreenPoint> whole;
    for (const GspsPoint& p : g.points) {
        const annot::ScreenPointD s = annot::graphic_to_screen(image, p, g.display_units);
        // If any point maps outside the cell, edges included, the line may be clipped and the test
        // is skipped.
        if (!(s.x >= cell.left && s.x <= cell.right && s.y >= cell.top && s.y <= cell.bottom)) return;
        whole.push_back({float(s.x), float(s.y)});
    }
    // A line wholly inside must come back as exactly one record holding the same points converted
    // to float.
    if (records.size() != 1 || records[0].points != whole) fault("a line inside the cell did not come back whole");
}

// Reads one view, then graphics until the input is used up. Each graphic reads at least its kind
// byte while bytes remain, so the loop ends.
void graphics(std::span<const uint8_t> input) {
    ByteReader in{input};
    annot::ImagePlacement image;
    viewing::ScreenRect cell;
    place(read_graphics_view(in), image, cell);
    while (in.left() > 0) {
        GspsGraphic g;
        // The kind byte is taken modulo 5, so any byte names a kind.
        g.shape.kind = GspsShapeKind(in.u8() % 5);
        g.display_units = (in.u8() & 1) != 0;
        // The point count is clamped to left() / 8, the eight bytes per point, so that points
        // never run past the input.
        const size_t count = std::min<size_t>(in.u16(), in.left() / 8);
        for (size_t i = 0; i < count; ++i) {
            const float x = in.f32();
            g.points.push_back({x, in.f32()});
        }
        // Only text graphics carry a length and bytes; the text is copied straight from the input
        // and the reader advanced past it.
        if (g.shape.kind == GspsShapeKind::Text) {
            const size_t length = std::min<size_t>(in.u16(), in.left());
            g.shape.text.assign(reinterpret_cast<const char*>(input.data() + in.at), length);
            in.at += length;
        }
        check_records(g, image, cell, annot::gsps_draw_records(g, image, cell));
    }
}

// Names are what BREVALT_FUZZ_HARNESS selects. The route entries must stay at indexes 4 onward in
// Route's order, because route_harness_name indexes them by 4 + route.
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
    {"graphics", graphics},
    {"volume", volume},
    {"syntax", syntax_choice},
};

}  // namespace

std::span<const HarnessEntry> harnesses() { return kHarnesses; }

// Returns nullptr for an unknown name, and the fuzz entry then exits.
Harness find_harness(std::string_view name) {
    for (const auto& h : kHarnesses)
        if (h.name == name) return h.run;
    return nullptr;
}

// Depends on the route entries of kHarnesses starting at index 4 in Route's order.
std::string_view route_harness_name(Route route) { return kHarnesses[4 + size_t(route)].name; }

// Writes the header in read_route_header's layout, rows and columns low byte first, followed by
// the frame body.
std::vector<uint8_t> route_input(const RouteHeader& h, std::span<const uint8_t> frame) {
    const uint8_t header[kRouteHeaderBytes] = {
        uint8_t(h.rows),  uint8_t(h.rows >> 8), uint8_t(h.columns), uint8_t(h.columns >> 8), h.bits_allocated, h.bits_stored,
        h.samples_per_pixel, h.photometric, h.flags, h.frames, h.fragments, h.reserved};
    std::vector<uint8_t> out(kRouteHeaderBytes + frame.size());
    std::copy(std::begin(header), std::end(header), out.begin());
    std::copy(frame.begin(), frame.end(), out.begin() + kRouteHeaderBytes);
    return out;
}

// Writes a view and its graphics in the field order read_graphics_view and graphics() read them,
// with 16-bit values low byte first and floats as four bytes, lowest first.
std::vector<uint8_t> graphics_input(const GraphicsView& v, std::span<const GspsGraphic> graphics) {
    std::vector<uint8_t> out;
    const auto u16 = [&](uint16_t x) {
        out.push_back(uint8_t(x));
        out.push_back(uint8_t(x >> 8));
    };
    const auto f32 = [&](float x) {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(bits >> (8 * i)));
    };
    u16(v.columns);
    u16(v.rows);
    u16(v.cell_width);
    u16(v.cell_height);
    u16(uint16_t(v.pan_x));
    u16(uint16_t(v.pan_y));
    out.push_back(v.zoom);
    out.push_back(v.mirror);
    for (const GspsGraphic& g : graphics) {
        out.push_back(uint8_t(g.shape.kind));
        out.push_back(g.display_units ? 1 : 0);
        // The count and text length are capped at 65,535 so that they fit the 16-bit fields.
        const size_t count = std::min<size_t>(g.points.size(), 65535);
        u16(uint16_t(count));
        for (size_t i = 0; i < count; ++i) {
            f32(g.points[i].x);
            f32(g.points[i].y);
        }
        if (g.shape.kind == GspsShapeKind::Text) {
            const size_t length = std::min<size_t>(g.shape.text.size(), 65535);
            u16(uint16_t(length));
            out.insert(out.end(), g.shape.text.begin(), g.shape.text.begin() + long(length));
        }
    }
    return out;
}

// Removes folders named with the prefix and a process id of digits only, when that process is
// gone. The current process is skipped.
void remove_abandoned_folders(const fs::path& temp) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kFolderPrefix)) continue;
        const std::string digits = name.substr(kFolderPrefix.size());
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        // A folder is removed only when kill(pid, 0) fails with ESRCH. A process that exists but
        // cannot be signalled fails with another errno and keeps its folder.
        if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

// Writes the layout volume() reads. Count, columns and rows are clamped to 1..6 and written less
// one, so that byte % 6 + 1 gives them back: 6 is written as 5, and 5 % 6 + 1 = 6.
std::vector<uint8_t> volume_input(const VolumeInput& v, std::span<const uint16_t> samples) {
    std::vector<uint8_t> out;
    auto put = [&](const auto& value) {
        uint8_t bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        out.insert(out.end(), std::begin(bytes), std::end(bytes));
    };
    const size_t count = std::clamp<size_t>(v.count, 1, 6), columns = std::clamp<size_t>(v.columns, 1, 6),
                 rows = std::clamp<size_t>(v.rows, 1, 6);
    out.push_back(uint8_t(count - 1));
    out.push_back(uint8_t(columns - 1));
    out.push_back(uint8_t(rows - 1));
    // Bit 0x04 is cleared so that volume() reads the three angles written below rather than six
    // orientation doubles.
    out.push_back(uint8_t(v.flags & ~0x04));  // the angles stand for the orientation
    put(v.pixel_spacing.row);
    put(v.pixel_spacing.column);
    for (double d : v.base) put(d);
    for (double d : v.step) put(d);
    for (float a : v.angles) put(a);
    for (float f : v.camera) put(f);
    size_t next = 0;
    for (size_t k = 0; k < count; ++k) {
        // Each slice gets three zero nudge bytes, then columns × rows samples drawn from samples
        // in order, with zeros once it runs out.
        out.insert(out.end(), 3, uint8_t{0});
        for (size_t i = 0; i < columns * rows; ++i) put(next < samples.size() ? samples[next++] : uint16_t{0});
    }
    return out;
}

}  // namespace fuzz
