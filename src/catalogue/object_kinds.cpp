// Object kinds: what the viewer does with an instance, decided from its SOP class,
// transfer syntax, dimensions and pixel data each time it is asked (never stored).
#include <string_view>

#include "catalogue/model.hpp"
#include "dicom/transfer_syntax.hpp"

namespace model {

namespace {

constexpr std::string_view kPdfClass = "1.2.840.10008.5.1.4.1.1.104.1";
constexpr std::string_view kStructuredReportPrefix = "1.2.840.10008.5.1.4.1.1.88.";
constexpr std::string_view kWaveformPrefixes[] = {
    "1.2.840.10008.5.1.4.1.1.9.1.",  // 12-lead, general and ambulatory ECG
    "1.2.840.10008.5.1.4.1.1.9.2.",  // haemodynamic
    "1.2.840.10008.5.1.4.1.1.9.3.",  // basic cardiac electrophysiology
    "1.2.840.10008.5.1.4.1.1.9.5.",  // arterial pulse
    "1.2.840.10008.5.1.4.1.1.9.6.",  // respiratory
    "1.2.840.10008.5.1.4.1.1.9.7.",  // EEG, EMG, EOG, sleep EEG
};

}  // namespace

ObjectKind object_kind(const InstanceRecord& instance) {
    const std::string_view sop_class = dicom::normalise_uid(instance.sop_class_uid);
    if (sop_class == kPdfClass) return ObjectKind::Pdf;
    if (sop_class.starts_with(kStructuredReportPrefix)) return ObjectKind::StructuredReport;
    for (std::string_view prefix : kWaveformPrefixes)
        if (sop_class.starts_with(prefix)) return ObjectKind::Waveform;
    if (dicom::is_video_syntax_number(dicom::normalise_uid(instance.transfer_syntax))) return ObjectKind::Video;
    if (instance.frames != 0 && instance.rows != 0 && instance.columns != 0 && !instance.no_pixel_data)
        return ObjectKind::Image;
    return ObjectKind::Other;
}

bool is_document_kind(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Pdf:
        case ObjectKind::Video:
        case ObjectKind::StructuredReport:
        case ObjectKind::Waveform:
            return true;
        case ObjectKind::Image:
        case ObjectKind::Other:
            return false;
    }
    return false;
}

std::vector<size_t> document_instance_indices(const std::vector<InstanceRecord>& instances) {
    std::vector<size_t> indices;
    for (size_t i = 0; i < instances.size(); ++i)
        if (is_document_kind(object_kind(instances[i]))) indices.push_back(i);
    return indices;
}

InstanceRecord clone_instance_record(const InstanceRecord& instance) {
    // Member-wise copy: texts duplicated, the shared path's count raised.
    return instance;
}

}  // namespace model
