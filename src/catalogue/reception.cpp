#include "catalogue/reception.hpp"

#include <iterator>
#include <utility>
#include <variant>

#include <fmt/format.h>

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
    const std::string_view name = patient.patient_name.empty() ? std::string_view("(no name)") : patient.patient_name;
    const std::string id = patient.patient_id.empty() ? std::string() : fmt::format("  [{}]", patient.patient_id);
    return fmt::format("{}{}", name, id);
}

std::string shared_study_text(const model::SharedStudy& study) {
    std::string names;
    for (size_t i = 0; i < study.patients.size(); ++i) {
        // Display names hold commas themselves.
        if (i > 0) names += i + 1 == study.patients.size() ? " and " : "; ";
        names += patient_text(study.patients[i]);
    }
    return fmt::format("study {} under {} patients: {}", study.study_key, study.patients.size(), names);
}

std::vector<ScanProblem> scan_end_problems(const StudyModel& model) {
    std::vector<ScanProblem> problems;
    for (const model::SharedStudy& shared : model::shared_studies(model))
        problems.push_back(ScanProblem{shared.file ? *shared.file : std::filesystem::path(), shared_study_text(shared)});
    std::ranges::move(repeated_file_problems(model), std::back_inserter(problems));
    return problems;
}

}  // namespace scan
