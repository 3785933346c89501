// Catalogue records made in memory from only the fields a test sets: every other field
// keeps its default, however many fields the record gains.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "catalogue/model.hpp"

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

}  // namespace fixture
