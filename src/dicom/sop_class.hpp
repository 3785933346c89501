// The registry of SOP classes: every fact the program uses about a class, one row per UID
// or per branch of UIDs (what kind of object it is, and the flags that decide what the
// program does with it). Nobody else keeps a list of SOP Class UIDs: they ask the row.
// UIDs are compared whole; a caller that trims one trims it with dicom/uid.hpp.
#pragma once

#include <optional>
#include <string_view>

namespace dicom {

// What an object of the class is, as far as its class tells.
enum class SopKind {
    Image,              // an image class; whether the object shows as one is decided by its pixels
    Pdf,                // Encapsulated PDF
    StructuredReport,   // every class under the structured-report branch
    Waveform,           // ECG, haemodynamic, electrophysiology, pulse, respiratory and neural waveforms
    PresentationState,  // Grayscale Softcopy Presentation State
    Directory,          // the media's DICOMDIR: an index, not an object
};

struct SopClass {
    std::string_view uid;   // the whole UID, or a branch ending in "." that stands for every UID under it
    std::string_view name;
    SopKind kind;
    bool key_object_selection = false;  // names the key images of its study
    bool dose_report = false;           // a radiation dose report, summarised on its page
    bool for_processing = false;        // raw data of a digital X-ray detector, before processing
    bool ecg = false;                   // an ECG waveform (12-lead, general or ambulatory)

    bool branch() const { return uid.ends_with('.'); }
};

// The row of a UID: the class of that exact UID, else the branch it begins with; nothing
// for an unlisted UID. The UID is compared as it is given.
std::optional<SopClass> find_sop_class(std::string_view uid);

// The class is one of the standard's image storage classes (CT, CR, secondary capture,
// for-processing X-ray ...): an object of it is meant to be shown. Raw data, spectroscopy,
// documents and the like are not. Asked of DCMTK's own list, compared as given.
bool is_image_storage_class(std::string_view uid);

}  // namespace dicom
