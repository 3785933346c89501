// The texts of the catalogue: why the scan cannot use a file, and what the catalogue as a
// whole tells in the Problems window once the scan has ended. The reader's own reasons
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
    SharedStudy,
    RepeatedFiles,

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

        case Text::SharedStudy: return "study {} under {} patients: {}";
        case Text::RepeatedFiles: return "{} files repeat images already listed, e.g. {}";

        case Text::Count: break;
    }
    return "";
}

static_assert(text_table::well_formed<Text>(text_of));

}  // namespace scan
