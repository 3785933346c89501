// The receiving end of a folder scan: what the per-frame update, and the probe that stands
// in for it, do with the events the "dicom-scan" thread sends. One drain merges every
// batch into the model, orders the series that received instances once, and at Done
// sorts the tree and adds what the catalogue as a whole has to tell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalogue/model.hpp"
#include "catalogue/scan.hpp"
#include "common/chan.hpp"

namespace scan {

// What one drain of the scan channel brought besides the model and the problems.
struct Drain {
    bool changed = false;                          // a batch was merged, or Done came
    std::optional<scan_event::Progress> progress;  // the latest counters
    std::optional<scan_event::Done> done;          // the scan has ended
    bool closed = false;                           // no sender left and nothing queued
};

enum class Wait { No, ForFirstEvent };

// Takes every event the channel holds (with ForFirstEvent, waiting for the first: for
// helper threads and tests, never the GUI thread): batches are merged into the model in
// arrival order and problems appended. Then, once, the series that received instances
// are ordered; at Done the tree is sorted and the end-of-scan problems follow the scan's
// own.
Drain receive_events(chan::Receiver<ScanEvent>& events, StudyModel& model, std::vector<ScanProblem>& problems,
                     Wait wait = Wait::No);

// A patient as the patient list names it: "Doe, Jane  [12345]", "(no name)" without a
// name, no brackets without an ID.
std::string patient_text(const PatientKey& patient);

// The Problems entry of one Study Instance UID under several patients, each named as the
// patient list names them: "study 1.2.3 under 3 patients: Doe, Jane  [1]; Roe, Ann  [2] and
// Poe, Al  [3]".
std::string shared_study_text(const model::SharedStudy& study);

// One entry per series that left out copies of images already listed ("N files repeat
// images already listed, e.g. NAME", naming the left-out copy whose path comes first),
// one per series listing images whose SOP Instance UID an image listed before carries
// too, and one per series holding files of an image class without pixel data ("N image
// files hold no pixel data, e.g. NAME", naming the one whose path comes first), in
// catalogue order, each at the folder of the file it names.
std::vector<ScanProblem> series_problems(const StudyModel& model);

// What the catalogue as a whole tells once the scan has ended, each at a file it is about:
// a patient's files that disagree on the birth date or the sex, a Patient ID under several
// names, a name listed with an ID and without one, studies of no named patient listed as
// one patient, studies under several patients (at a file of the study under the second),
// then the series' copies, shared SOP Instance UIDs and image files without pixel data.
// Each is a data error, or an anonymisation that merged or split people, or a file left
// unshown: the reader must know.
std::vector<ScanProblem> scan_end_problems(const StudyModel& model);

}  // namespace scan
