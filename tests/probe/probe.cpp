// Command-line probe over the real code, for tests and for checks on real data.
//   probe header FILE      outcome of reading one file's header
//
// Each command prints plain "key=value" lines so that tests and people can read them.
// An absent optional value prints as "-"; texts print with control characters escaped
// so that every field stays on its own line.
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan.hpp"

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
    field("echo_time", r.echo_time);
    field("repetition_time", r.repetition_time);
    field("inversion_time", r.inversion_time);
    field("b_value", r.b_value);
    field("slice_thickness", r.slice_thickness);
    field("frame_time_ms", r.frame_time_ms);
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

struct Command {
    const char* name;
    const char* usage;
    int (*run)(std::span<char*> args);  // returns 2 for a usage error
};

constexpr Command kCommands[] = {
    {"header", "header FILE", run_header},
};

int usage() {
    for (const Command& c : kCommands) std::fprintf(stderr, "usage: probe %s\n", c.usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        const int status = c.run(std::span<char*>(argv + 2, static_cast<size_t>(argc - 2)));
        return status == 2 ? usage() : status;
    }
    std::fprintf(stderr, "probe: unknown command %s\n", argv[1]);
    return usage();
}
