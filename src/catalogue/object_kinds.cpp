// Object kinds: what the viewer does with an instance, decided from its SOP class,
// transfer syntax, dimensions and pixel data each time it is asked (never stored).
#include "catalogue/model.hpp"
#include "dicom/sop_class.hpp"
#include "dicom/transfer_syntax.hpp"
#include "dicom/uid.hpp"

namespace model {

ObjectKind object_kind(const InstanceRecord& instance) {
    if (const auto sop_class = dicom::find_sop_class(dicom::normalise_uid(instance.sop_class_uid))) {
        switch (sop_class->kind) {
            case dicom::SopKind::Pdf: return ObjectKind::Pdf;
            case dicom::SopKind::StructuredReport: return ObjectKind::StructuredReport;
            case dicom::SopKind::Waveform: return ObjectKind::Waveform;
            case dicom::SopKind::Image:
            case dicom::SopKind::PresentationState:
            case dicom::SopKind::Directory: break;
        }
    }
    if (dicom::is_video_syntax_number(dicom::normalise_uid(instance.transfer_syntax))) return ObjectKind::Video;
    if (instance.frames != 0 && instance.rows != 0 && instance.columns != 0 && !instance.no_pixel_data)
        return ObjectKind::Image;
    return ObjectKind::Other;
}

bool is_image_without_pixels(const InstanceRecord& instance) {
    return instance.no_pixel_data && dicom::is_image_storage_class(dicom::normalise_uid(instance.sop_class_uid));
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
