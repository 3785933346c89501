// Command-line probe over the real code, for tests and for checks on real data.
//   probe header FILE      outcome of reading one file's header
//   probe catalogue DIR    scans DIR and prints the sorted catalogue and the problems
//   probe write-stack DIR COUNT SIDE [PIXEL_SPACING SLICE_SPACING]
//                          writes COUNT synthetic CT slices of SIDE × SIDE into DIR (spacings
//                          in mm; 0.5 and 1 when not given)
//   probe decode FILE FRAME [OUT]
//                          decodes one frame (from 0) and prints one line; OUT receives the
//                          raw pixels (grey: 32-bit float little endian, colour: RGB bytes)
//   probe document FILE    writes the file's document (PDF, video, report, waveform) into the
//                          document folder as the viewer does, and prints its path
//
// Each command prints plain "key=value" lines so that tests and people can read them.
// With BREVALT_PROBE_PEAK set to a file name, the probe writes its peak resident memory in
// KiB there when the command ends (its own address space's high-water mark: the figure a
// parent's rusage would also count the parent's memory in, from before the exec).
// An absent optional value prints as "-"; texts print with control characters escaped
// so that every field stays on its own line.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/model.hpp"
#include "catalogue/reception.hpp"
#include "catalogue/scan.hpp"
#include "common/worker.hpp"
#include "decoding/decode.hpp"
#include "decoding/decode_texts.hpp"
#include "dicom/dicom_texts.hpp"
#include "dicom/reader.hpp"
#include "documents/documents.hpp"
#include "support/fixtures.hpp"

namespace {

// ---------------------------------------------------------------------------------------
// Field printing
// ---------------------------------------------------------------------------------------

std::string escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
        else
            out.push_back(c);
    }
    return out;
}

void field(std::string_view key, std::string_view value) { fmt::print("{}={}\n", key, escaped(value)); }
void field(std::string_view key, bool value) { fmt::print("{}={}\n", key, value ? "true" : "false"); }

template <typename T>
void field(std::string_view key, const std::optional<T>& value) {
    if (value)
        fmt::print("{}={}\n", key, *value);
    else
        fmt::print("{}=-\n", key);
}

template <typename T, size_t N>
void field(std::string_view key, const std::optional<std::array<T, N>>& value) {
    if (value)
        fmt::print("{}={}\n", key, fmt::join(*value, "\\"));
    else
        fmt::print("{}=-\n", key);
}

void print_scan_item(const ScanItem& item) {
    const InstanceRecord& r = item.instance;
    field("series_number", item.series_number);
    field("instance_number", r.instance_number);
    field("position", r.position);
    field("orientation", r.orientation);
    field("slice_location", r.slice_location);
    field("acquisition_number", r.acquisition_number);
    field("echo_number", r.echo_number);
    field("echo_time", r.echo_time);
    field("repetition_time", r.repetition_time);
    field("inversion_time", r.inversion_time);
    field("b_value", r.b_value);
    field("diffusion_direction", r.diffusion_direction);
    field("trigger_time", r.trigger_time);
    field("slice_thickness", r.slice_thickness);
    field("frame_time_ms", r.frame_time_ms);
    field("temporal_position", r.temporal_position);
    field("sop_instance_uid", r.sop_instance_uid);
    field("sop_class_uid", r.sop_class_uid);
    field("transfer_syntax", r.transfer_syntax);
    field("image_type", r.image_type);
    field("laterality", r.laterality);
    field("view_position", r.view_position);
    field("patient_orientation", r.patient_orientation);
    field("body_part", r.body_part);
    field("protocol_name", r.protocol_name);
    field("sequence_name", r.sequence_name);
    field("scanning_sequence", r.scanning_sequence);
    field("content_date", r.content_date);
    field("content_time", r.content_time);
    field("file", r.file ? r.file->string() : std::string());
    fmt::print("frames={}\nrows={}\ncolumns={}\n", r.frames, r.rows, r.columns);
    field("has_dose_report", r.has_dose_report);
    field("no_pixel_data", r.no_pixel_data);
    field("lossy_compression", r.lossy_compression);
    field("patient_id", item.patient_id);
    field("patient_name", item.patient_name);
    field("birth_date", item.birth_date);
    field("sex", item.sex);
    field("study_key", item.study_key);
    field("study_date", item.study_date);
    field("study_time", item.study_time);
    field("study_description", item.study_description);
    field("accession_number", item.accession_number);
    field("series_key", item.series_key);
    field("series_description", item.series_description);
    field("modality", item.modality);
    fmt::print("key_image_refs={}\ngsps_graphics={}\n", item.key_image_refs.size(), item.gsps_graphics.size());
}

// ---------------------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------------------

int run_header(std::span<char*> args) {
    if (args.size() != 1) return 2;
    const HeaderOutcome outcome = scan::read_instance_header(args[0]);
    switch (outcome.kind) {
        case HeaderOutcome::Kind::Item:
            fmt::print("item\n");
            print_scan_item(outcome.item);
            break;
        case HeaderOutcome::Kind::Skip:
            fmt::print("skip\n");
            break;
        case HeaderOutcome::Kind::Problem:
            fmt::print("problem: {}\n", escaped(outcome.problem));
            break;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// The catalogue of a folder
// ---------------------------------------------------------------------------------------

std::string number_text(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : "-"; }

// The path below the scanned folder, as the catalogue lines show it.
std::string shown_path(const std::filesystem::path& p, const std::filesystem::path& root) {
    const std::string& s = p.native();
    const std::string& r = root.native();
    if (s.size() > r.size() && s.compare(0, r.size(), r) == 0 && s[r.size()] == '/') return s.substr(r.size() + 1);
    return s;
}

// Runs a scan the way the application drives it: a "dicom-scan" thread, and the
// application's receiving end of it.
int run_catalogue(std::span<char*> args) {
    if (args.size() != 1) return 2;
    const std::filesystem::path root(args[0]);
    auto [sender, receiver] = chan::channel<ScanEvent>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    worker::Started started = worker::start("dicom-scan", cancel, [root, sender = std::move(sender), cancel]() mutable {
        scan::scan_folder(root, sender, cancel, [] {});
        sender.reset();
    });
    if (std::holds_alternative<worker::StartFailure>(started)) return 1;

    StudyModel model = model::new_study_model();
    std::vector<ScanProblem> problems;
    scan_event::Progress progress;
    bool done = false;
    while (!done) {
        const scan::Drain drain = scan::receive_events(receiver, model, problems, scan::Wait::ForFirstEvent);
        if (drain.progress) progress = *drain.progress;
        done = drain.done.has_value();
        if (drain.closed) break;
    }
    std::get<worker::Thread>(started).join();

    for (const auto& patient : model.patients) {
        fmt::print("patient id=\"{}\" name=\"{}\" studies={}\n", escaped(patient.patient_id),
                   escaped(patient.patient_name), patient.studies.size());
        for (const auto& study : patient.studies) {
            fmt::print("  study key={} date={} time={} series={} description=\"{}\"\n", escaped(study.study_key),
                       escaped(study.study_date), escaped(study.study_time), study.series.size(),
                       escaped(study.study_description));
            for (const auto& series : study.series) {
                fmt::print("    series number={} modality={} instances={} frames={} key={} description=\"{}\"\n",
                           number_text(series.series_number), escaped(series.modality), series.instances.size(),
                           series.frames.size(), escaped(series.series_key), escaped(series.series_description));
                for (const auto& instance : series.instances) {
                    fmt::print("      instance file={} frames={} number={}\n",
                               instance.file ? escaped(shown_path(*instance.file, root)) : "-", instance.frames,
                               number_text(instance.instance_number));
                }
            }
        }
    }
    for (const auto& problem : problems) {
        fmt::print("problem {}: {}\n", escaped(shown_path(problem.path, root)), escaped(problem.message));
    }
    fmt::print("files_seen={} dicom_found={} problems={}\n", progress.files_seen, progress.instances_found,
               problems.size());
    return done ? 0 : 1;
}

// ---------------------------------------------------------------------------------------
// One decoded frame
// ---------------------------------------------------------------------------------------

std::string_view voi_name(decode::VoiFunction f) {
    switch (f) {
        case decode::VoiFunction::LinearExact: return "linear_exact";
        case decode::VoiFunction::Sigmoid: return "sigmoid";
        case decode::VoiFunction::Linear: break;
    }
    return "linear";
}

// ok 512×512 grey "Explicit VR Little Endian" window=40/400 voi=linear spacing=0.5/0.5
//    rescale=HU lossy=0 monochrome1=0 range=-1024/3071 warnings=["…"]   (one line)
std::string describe(const decode::DecodedFrame& f) {
    std::string line = fmt::format("ok {}×{} {} \"{}\"", f.columns, f.rows, f.is_grey() ? "grey" : "RGB",
                                   f.transfer_syntax);
    line += f.window ? fmt::format(" window={}/{}", f.window->centre, f.window->width) : " window=none";
    line += fmt::format(" voi={}", voi_name(f.voi_function));
    line += f.spacing ? fmt::format(" spacing={}/{}", f.spacing->row, f.spacing->column) : " spacing=none";
    if (f.spacing_is_imager) line += "(imager)";
    line += fmt::format(" rescale={}", f.rescale_type ? escaped(*f.rescale_type) : "none");
    line += fmt::format(" lossy={:d} monochrome1={:d}", f.lossy, f.monochrome1);
    line += f.sample_range ? fmt::format(" range={}/{}", f.sample_range->first, f.sample_range->second)
                           : " range=none";
    line += " warnings=[";
    for (size_t i = 0; i < f.warnings.size(); ++i)
        line += fmt::format("{}\"{}\"", i ? ", " : "", escaped(f.warnings[i]));
    line += "]";
    return line;
}

bool write_pixels(const char* path, const decode::DecodedFrame& f) {
    std::ofstream out(path, std::ios::binary);
    if (const auto* grey = f.grey())
        out.write(reinterpret_cast<const char*>(grey->samples.data()),
                  static_cast<std::streamsize>(grey->samples.size() * sizeof(float)));
    else if (const auto* rgb = f.rgb())
        out.write(reinterpret_cast<const char*>(rgb->bytes.data()), static_cast<std::streamsize>(rgb->bytes.size()));
    return static_cast<bool>(out);
}

// A failure prints "error: " and the decode error's text and ends with status 1.
int run_decode(std::span<char*> args) {
    if (args.size() < 2 || args.size() > 3) return 2;
    uint32_t frame = 0;
    const std::string_view frame_text = args[1];
    if (auto [p, ec] = std::from_chars(frame_text.data(), frame_text.data() + frame_text.size(), frame);
        ec != std::errc() || p != frame_text.data() + frame_text.size())
        return 2;
    auto opened = dicom::open_file(args[0], dicom::ReadMode::Whole);
    if (!opened.file) {
        // The opening texts of the decode workers, which this probe stands in for.
        const auto error =
            opened.parser_failure
                ? decode::DecodeError::invalid(dicom::text_of(dicom::Text::ParserFailure))
                : decode::DecodeError::invalid(fmt::format(decode::text_of(decode::Text::CannotParse), opened.error));
        fmt::print("error: {}\n", escaped(decode::format_decode_error(error)));
        return 1;
    }
    const decode::DecodeResult result = decode::decode_frame(opened.file, frame);
    if (const auto* error = std::get_if<std::shared_ptr<const decode::DecodeError>>(&result)) {
        fmt::print("error: {}\n", escaped(decode::format_decode_error(**error)));
        return 1;
    }
    const auto& decoded = *std::get<decode::DecodedFramePtr>(result);
    fmt::print("{}\n", describe(decoded));
    if (args.size() == 3 && !write_pixels(args[2], decoded)) {
        std::fprintf(stderr, "probe: cannot write %s\n", args[2]);
        return 1;
    }
    return 0;
}

// The document road of one file, from the record its header gives.
int run_document(std::span<char*> args) {
    if (args.size() != 1) return 2;
    const HeaderOutcome header = scan::read_instance_header(args[0]);
    if (header.kind != HeaderOutcome::Kind::Item) {
        fmt::print("error: {}\n", escaped(header.problem));
        return 1;
    }
    const auto written = documents::write_temp_document(header.item.instance);
    if (const auto* error = std::get_if<std::string>(&written)) {
        fmt::print("error: {}\n", escaped(*error));
        return 1;
    }
    field("path", std::get<std::filesystem::path>(written).string());
    return 0;
}

std::optional<int> whole_number(std::string_view text) {
    int value = 0;
    if (auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        ec != std::errc() || p != text.data() + text.size() || value < 1)
        return std::nullopt;
    return value;
}

// Writes a CT stack of synthetic slices (fixture::write_ct_stack) into DIR.
int run_write_stack(std::span<char*> args) {
    if (args.size() != 3 && args.size() != 5) return 2;
    const auto count = whole_number(args[1]), side = whole_number(args[2]);
    if (!count || !side || *side > 65535) return 2;
    double pixel_spacing = 0.5, slice_spacing = 1;
    if (args.size() == 5) {
        char* end = nullptr;
        pixel_spacing = std::strtod(args[3], &end);
        if (*end != 0) return 2;
        slice_spacing = std::strtod(args[4], &end);
        if (*end != 0) return 2;
    }
    fixture::write_ct_stack(args[0], *count, uint16_t(*side), {pixel_spacing, slice_spacing});
    fmt::print("slices={} side={}\n", *count, *side);
    return 0;
}

struct Command {
    const char* name;
    const char* usage;
    int (*run)(std::span<char*> args);  // returns 2 for a usage error
};

constexpr Command kCommands[] = {
    {"header", "header FILE", run_header},
    {"catalogue", "catalogue DIR", run_catalogue},
    {"decode", "decode FILE FRAME [OUT]", run_decode},
    {"document", "document FILE", run_document},
    {"write-stack", "write-stack DIR COUNT SIDE [PIXEL_SPACING SLICE_SPACING]", run_write_stack},
};

int usage() {
    for (const Command& c : kCommands) std::fprintf(stderr, "usage: probe %s\n", c.usage);
    return 2;
}

}  // namespace

namespace {

void write_peak_memory() {
    const char* path = std::getenv("BREVALT_PROBE_PEAK");
    if (path == nullptr) return;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("VmHWM:")) continue;
        std::ofstream(path) << std::strtoull(line.c_str() + 6, nullptr, 10) << '\n';
        return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        const int status = c.run(std::span<char*>(argv + 2, static_cast<size_t>(argc - 2)));
        write_peak_memory();
        return status == 2 ? usage() : status;
    }
    std::fprintf(stderr, "probe: unknown command %s\n", argv[1]);
    return usage();
}
