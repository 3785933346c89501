// Catalogue records made in memory from only the fields a test sets: every other field
// keeps its default, however many fields the record gains.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "catalogue/model.hpp"
#include "common/paths.hpp"

namespace fixture {

inline PatientRecord patient_record(std::string id, std::string name, std::string sex = {},
                                    std::vector<StudyRecord> studies = {}) {
    PatientRecord patient;
    patient.patient_id = std::move(id);
    patient.patient_name = std::move(name);
    patient.sex = std::move(sex);
    patient.studies = std::move(studies);
    return patient;
}

// A series of `images` CT images of 64 × 64, one frame each, whose files and SOP Instance
// UIDs are named `key`-0, `key`-1, …
inline SeriesRecord image_series(const std::string& key, size_t images) {
    SeriesRecord s;
    s.series_key = key;
    s.modality = "CT";
    s.needs_ordering = false;
    for (size_t i = 0; i < images; ++i) {
        InstanceRecord r;
        r.file = make_shared_path("/virtual/" + key + "-" + std::to_string(i));
        r.frames = 1;
        r.rows = r.columns = 64;
        r.sop_class_uid = "1.2.840.10008.5.1.4.1.1.2";
        r.sop_instance_uid = key + "-" + std::to_string(i);
        s.instances.push_back(std::move(r));
        s.frames.push_back({i, 0});
    }
    return s;
}

}  // namespace fixture
