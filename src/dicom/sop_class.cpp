// The registry of SOP classes: one row per UID or branch of UIDs.
#include "dicom/sop_class.hpp"

#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace dicom {

namespace {

using K = SopKind;

// Kind, key object selection, dose report, for processing, ECG.
constexpr SopClass kRegistry[] = {
    {"1.2.840.10008.1.3.10", "Media Storage Directory Storage", K::Directory},
    {"1.2.840.10008.5.1.4.1.1.1.1.1", "Digital X-Ray Image Storage - For Processing", K::Image, false, false, true},
    {"1.2.840.10008.5.1.4.1.1.1.2.1", "Digital Mammography X-Ray Image Storage - For Processing", K::Image, false,
     false, true},
    {"1.2.840.10008.5.1.4.1.1.1.3.1", "Digital Intra-Oral X-Ray Image Storage - For Processing", K::Image, false,
     false, true},
    {"1.2.840.10008.5.1.4.1.1.13.1.5", "Breast Projection X-Ray Image Storage - For Processing", K::Image, false,
     false, true},
    {"1.2.840.10008.5.1.4.1.1.11.1", "Grayscale Softcopy Presentation State Storage", K::PresentationState},
    {"1.2.840.10008.5.1.4.1.1.104.1", "Encapsulated PDF Storage", K::Pdf},
    {"1.2.840.10008.5.1.4.1.1.88.", "Structured Report Storage", K::StructuredReport},
    {"1.2.840.10008.5.1.4.1.1.88.59", "Key Object Selection Document Storage", K::StructuredReport, true},
    {"1.2.840.10008.5.1.4.1.1.88.67", "X-Ray Radiation Dose SR Storage", K::StructuredReport, false, true},
    {"1.2.840.10008.5.1.4.1.1.88.68", "Radiopharmaceutical Radiation Dose SR Storage", K::StructuredReport, false,
     true},
    {"1.2.840.10008.5.1.4.1.1.9.1.", "ECG Waveform Storage", K::Waveform, false, false, false, true},
    {"1.2.840.10008.5.1.4.1.1.9.2.", "Haemodynamic Waveform Storage", K::Waveform},
    {"1.2.840.10008.5.1.4.1.1.9.3.", "Basic Cardiac Electrophysiology Waveform Storage", K::Waveform},
    {"1.2.840.10008.5.1.4.1.1.9.5.", "Arterial Pulse Waveform Storage", K::Waveform},
    {"1.2.840.10008.5.1.4.1.1.9.6.", "Respiratory Waveform Storage", K::Waveform},
    {"1.2.840.10008.5.1.4.1.1.9.7.", "Neural Waveform Storage (EEG, EMG, EOG, sleep EEG)", K::Waveform},
};

}  // namespace

// Two passes so that an exact row always beats a branch: "1.2.840.10008.5.1.4.1.1.88.59" finds its
// own key-object-selection row, not the structured-report branch that also begins it. Within each
// pass the first matching row in table order wins.
std::optional<SopClass> find_sop_class(std::string_view uid) {
    for (const SopClass& row : kRegistry)
        if (!row.branch() && row.uid == uid) return row;
    for (const SopClass& row : kRegistry)
        if (row.branch() && uid.starts_with(row.uid)) return row;
    // Reached by any UID that is neither an exact row nor under a listed branch, the empty UID
    // included.
    return std::nullopt;
}

// A UID that is empty or holds an embedded NUL is answered false before DCMTK sees it.
bool is_image_storage_class(std::string_view uid) {
    // Whole, as the rows are: DCMTK reads a C string, which a NUL inside would cut short.
    if (uid.empty() || uid.find('\0') != std::string_view::npos) return false;
    // The std::string copy supplies the NUL-terminated text that DCMTK's lookup expects, since a
    // string_view need not end in one.
    return dcmIsImageStorageSOPClassUID(std::string(uid).c_str());
}

}  // namespace dicom
