// Catalogue records made in memory from only the fields a test sets: every other field
// keeps its default, however many fields the record gains.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "catalogue/model.hpp"
#include "common/paths.hpp"
#include "support/catalogue_scan.hpp"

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

// The record the scan makes of `write_volume_image`'s file of `image`, named `file`.
inline InstanceRecord volume_record(const std::string& file, const VolumeImage& image) {
    InstanceRecord r;
    r.file = make_shared_path(file);
    r.sop_class_uid = image.pixel_data ? "1.2.840.10008.5.1.4.1.1.4" : "1.2.840.10008.5.1.4.1.1.66";
    r.rows = r.columns = 4;
    r.pixel_spacing = PixelSpacing{0.5, 0.5};
    if (image.pixel_data) {
        r.position = std::array<double, 3>{0, 0, 2.0 * image.z};
        r.orientation = std::array<double, 6>{1, 0, 0, 0, 1, 0};
    } else {
        r.no_pixel_data = true;
    }
    r.instance_number = image.number;
    r.temporal_position = image.temporal;
    r.acquisition_number = image.acquisition;
    r.echo_number = image.echo;
    r.image_type = image.image_type;
    r.trigger_time = image.trigger;
    r.b_value = image.b_value;
    r.diffusion_direction = image.direction;
    return r;
}

}  // namespace fixture
