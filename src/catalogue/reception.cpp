// The receiving end of a folder scan: merging its batches into the catalogue, ordering
// the series that changed and the end-of-scan problems.
#include "catalogue/reception.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "catalogue/scan_texts.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "dicom/attrs.hpp"

namespace scan {

namespace {

// Takes one event; true when it merged a batch.
bool take(ScanEvent&& event, StudyModel& model, std::vector<ScanProblem>& problems, Drain& drain) {
    if (auto* batch = std::get_if<scan_event::Batch>(&event)) {
        model::merge_scan_batch(model, std::move(batch->items));
        return true;
    }
    if (auto* progress = std::get_if<scan_event::Progress>(&event)) {
        drain.progress = *progress;
    } else if (auto* problem = std::get_if<scan_event::Problem>(&event)) {
        problems.push_back(std::move(problem->problem));
    } else if (auto* end = std::get_if<scan_event::Done>(&event)) {
        drain.done = *end;
    }
    return false;
}

}  // namespace

Drain receive_events(chan::Receiver<ScanEvent>& events, StudyModel& model, std::vector<ScanProblem>& problems,
                     Wait wait) {
    Drain drain;
    bool merged = false;
    if (wait == Wait::ForFirstEvent) {
        auto first = events.recv();
        if (!first) {
            drain.closed = true;
            return drain;
        }
        merged |= take(std::move(*first), model, problems, drain);
    }
    ScanEvent event;
    for (;;) {
        const chan::Status status = events.try_recv(event);
        if (status != chan::Status::Value) {
            drain.closed = status == chan::Status::Closed;
            break;
        }
        merged |= take(std::move(event), model, problems, drain);
    }
    drain.changed = merged || drain.done;
    if (!drain.changed) return drain;
    model::order_changed_series(model);
    if (drain.done) {
        model::sort_tree(model);
        std::ranges::move(scan_end_problems(model), std::back_inserter(problems));
    }
    return drain;
}

std::string patient_text(const PatientKey& patient) {
    const std::string_view name =
        patient.patient_name.empty() ? std::string_view(text_of(Text::NoName)) : std::string_view(patient.patient_name);
    if (patient.patient_id.empty()) return std::string(name);
    return fmt::format(text_of(Text::NameAndId), name, patient.patient_id);
}

namespace {

// "A", "A and B", "A; B and C": names hold commas themselves.
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += text_of(i + 1 == names.size() ? Text::ListLast : Text::ListNext);
        out += names[i];
    }
    return out;
}

SharedPath first_file(const StudyRecord& study) {
    for (const SeriesRecord& series : study.series)
        for (const InstanceRecord& instance : series.instances)
            if (instance.file) return instance.file;
    return nullptr;
}

SharedPath first_file(const PatientRecord& patient) {
    for (const StudyRecord& study : patient.studies)
        if (SharedPath file = first_file(study)) return file;
    return nullptr;
}

std::filesystem::path path_of(const SharedPath& file) { return file ? *file : std::filesystem::path(); }

// The folder of a file, where a problem that names the file stands, and the file's name.
std::pair<std::filesystem::path, std::string> folder_and_name(const SharedPath& example) {
    const std::filesystem::path file = path_of(example);
    return {file.parent_path(), text::lossy_utf8(file.filename().native())};
}

// The files of a series that are of an image class but hold no pixel data, and the one of
// them whose path comes first.
std::pair<uint64_t, SharedPath> imageless_files(const SeriesRecord& series) {
    uint64_t n = 0;
    SharedPath example;
    for (const InstanceRecord& instance : series.instances) {
        if (!model::is_image_without_pixels(instance)) continue;
        ++n;
        if (instance.file && (!example || paths::less(*instance.file, *example))) example = instance.file;
    }
    return {n, example};
}

// A name listed under an ID and again without one: one person split in two, or two people
// of one name; the reader must tell. One entry per ID, at the first file listed without one.
void name_with_and_without_id(const StudyModel& model, std::vector<ScanProblem>& problems) {
    std::unordered_map<std::string_view, std::vector<const PatientRecord*>> with_id;  // by name
    for (const PatientRecord& patient : model.patients)
        if (!patient.patient_id.empty() && !patient.patient_name.empty())
            with_id[patient.patient_name].push_back(&patient);
    for (const PatientRecord& apart : model.patients) {
        if (!apart.patient_id.empty() || apart.patient_name.empty()) continue;
        const auto named = with_id.find(apart.patient_name);
        if (named == with_id.end()) continue;
        for (const PatientRecord* patient : named->second)
            problems.push_back({path_of(first_file(apart)), fmt::format(text_of(Text::NameWithAndWithoutId),
                                                                        apart.patient_name, patient->patient_id)});
    }
}

// One person's files that say different things, one ID under several names, and studies
// of nobody: each is a data error or an anonymisation that the reader must know of.
void patient_problems(const StudyModel& model, std::vector<ScanProblem>& problems) {
    // Studies of nobody: many people, as anonymised media hold them.
    const auto nobody = [](const PatientRecord& p) {
        return p.patient_id.empty() && p.patient_name.empty() && p.studies.size() > 1;
    };
    for (const PatientRecord& patient : model.patients) {
        if (nobody(patient)) continue;  // their files disagree as many people's do; said below
        const std::string who = patient_text(model::patient_key(patient));
        if (!patient.birth_dates.other.empty())
            problems.push_back({path_of(first_file(patient)),
                                fmt::format(text_of(Text::BirthDatesDisagree), who,
                                            attrs::format_date(patient.birth_dates.first),
                                            attrs::format_date(patient.birth_dates.other))});
        if (!patient.sexes.other.empty())
            problems.push_back({path_of(first_file(patient)), fmt::format(text_of(Text::SexesDisagree), who,
                                                                          patient.sexes.first, patient.sexes.other)});
    }
    // Patient IDs in catalogue order, each with the patients (names) it comes under.
    std::vector<std::vector<const PatientRecord*>> ids;
    std::unordered_map<std::string_view, size_t> id_at;
    for (const PatientRecord& patient : model.patients) {
        if (patient.patient_id.empty()) continue;
        const auto [at, added] = id_at.emplace(patient.patient_id, ids.size());
        if (added) ids.emplace_back();
        ids[at->second].push_back(&patient);
    }
    for (const std::vector<const PatientRecord*>& under : ids) {
        if (under.size() < 2) continue;
        std::vector<std::string> names;
        for (const PatientRecord* p : under)
            names.emplace_back(p->patient_name.empty() ? text_of(Text::NoName) : p->patient_name);
        problems.push_back({path_of(first_file(*under[1])), fmt::format(text_of(Text::IdUnderNames),
                                                                        under[0]->patient_id, under.size(), listed(names))});
    }
    name_with_and_without_id(model, problems);
    for (const PatientRecord& patient : model.patients) {
        if (!nobody(patient)) continue;
        problems.push_back(
            {path_of(first_file(patient.studies[1])), fmt::format(text_of(Text::AnonymousStudies), patient.studies.size())});
    }
}

}  // namespace

std::string shared_study_text(const model::SharedStudy& study) {
    std::vector<std::string> names;
    for (const PatientKey& patient : study.patients) names.push_back(patient_text(patient));
    return fmt::format(text_of(Text::SharedStudy), study.study_key, study.patients.size(), listed(names));
}

std::vector<ScanProblem> series_problems(const StudyModel& model) {
    std::vector<ScanProblem> problems;
    for (const PatientRecord& patient : model.patients)
        for (const StudyRecord& study : patient.studies)
            for (const SeriesRecord& series : study.series) {
                if (const uint64_t n = series.repeated_files; n > 0) {
                    auto [folder, name] = folder_and_name(series.repeated_example);
                    problems.push_back({std::move(folder), n == 1 ? fmt::format(text_of(Text::RepeatedFile), name)
                                                                  : fmt::format(text_of(Text::RepeatedFiles), n, name)});
                }
                if (const uint64_t n = series.shared_uid_images; n > 0) {
                    auto [folder, name] = folder_and_name(series.shared_uid_example);
                    problems.push_back({std::move(folder), n == 1 ? fmt::format(text_of(Text::SharedUidImage), name)
                                                                  : fmt::format(text_of(Text::SharedUidImages), n, name)});
                }
                if (const auto [n, example] = imageless_files(series); n > 0) {
                    auto [folder, name] = folder_and_name(example);
                    problems.push_back({std::move(folder), n == 1 ? fmt::format(text_of(Text::ImagelessFile), name)
                                                                  : fmt::format(text_of(Text::ImagelessFiles), n, name)});
                }
            }
    return problems;
}

std::vector<ScanProblem> scan_end_problems(const StudyModel& model) {
    std::vector<ScanProblem> problems;
    patient_problems(model, problems);
    for (const model::SharedStudy& shared : model::shared_studies(model))
        problems.push_back(ScanProblem{path_of(shared.file), shared_study_text(shared)});
    std::ranges::move(series_problems(model), std::back_inserter(problems));
    return problems;
}

}  // namespace scan
