// The texts of the catalogue: why the scan cannot use a file, what the catalogue as a
// whole tells in the Problems window once the scan has ended, and what a volume lacks. The reader's own reasons
// (dicom/dicom_texts.hpp) arrive inside NotReadable.
#pragma once

#include <cstdint>

#include "common/text_table.hpp"

namespace scan {

enum class Text : uint8_t {
    // A file the scan cannot use
    NotReadable,
    NoFileMeta,
    NoTransferSyntax,

    // Patients as the patient list names them
    NoName,
    NameAndId,
    ListNext,
    ListLast,

    // The catalogue as a whole, once the scan has ended
    BirthDatesDisagree,
    SexesDisagree,
    IdUnderNames,
    NameWithAndWithoutId,
    AnonymousStudies,
    SharedStudy,
    RepeatedFiles,
    RepeatedFile,
    SharedUidImages,
    SharedUidImage,
    ImagelessFiles,
    ImagelessFile,

    // A volume of a series that lacks images at some of the series' positions
    MissingPositions,

    Count
};

constexpr const char* text_of(Text id) {
    switch (id) {
        case Text::NotReadable: return "not readable as DICOM: {}";
        case Text::NoFileMeta: return "no file meta information";
        case Text::NoTransferSyntax: return "no transfer syntax in the file meta information";

        case Text::NoName: return "(no name)";
        case Text::NameAndId: return "{}  [{}]";
        case Text::ListNext: return "; ";
        case Text::ListLast: return " and ";

        case Text::BirthDatesDisagree: return "patient {}: files disagree on birth date ({} / {})";
        case Text::SexesDisagree: return "patient {}: files disagree on sex ({} / {})";
        case Text::IdUnderNames: return "patient ID {} under {} names: {}";
        case Text::NameWithAndWithoutId: return "patient {} listed with ID {} and without one";
        case Text::AnonymousStudies: return "{} studies have no patient name or ID and are listed as one patient";
        case Text::SharedStudy: return "study {} under {} patients: {}";
        case Text::RepeatedFiles: return "{} files repeat images already listed, e.g. {}";
        case Text::RepeatedFile: return "1 file repeats an image already listed, e.g. {}";
        case Text::SharedUidImages: return "{} images share a SOP Instance UID with another image, e.g. {}";
        case Text::SharedUidImage: return "1 image shares a SOP Instance UID with another image, e.g. {}";
        case Text::ImagelessFiles: return "{} image files hold no pixel data, e.g. {}";
        case Text::ImagelessFile: return "1 image file holds no pixel data, e.g. {}";

        case Text::MissingPositions: return "{} ({} of {} positions missing)";

        case Text::Count: break;
    }
    return "";
}

static_assert(text_table::well_formed<Text>(text_of));

}  // namespace scan
