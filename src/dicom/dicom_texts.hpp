// The texts of the DICOM reader: why a file cannot be read, as the survey and the
// conversion of DCMTK's parse say it. They reach the user inside "not readable as DICOM:
// {}" and "cannot parse file: {}", or alone as the parser failure. Besides, why DCMTK's
// JPEG decoder gave no frame, which reaches the user inside the decoder's error.
#pragma once

#include <cstdint>

#include "common/text_table.hpp"

namespace dicom {

enum class Text : uint8_t {
    // An element named by its tag, "(0010,0010): value cannot be read"
    TagPrefixed,

    // The reader
    ParserFailure,
    NotEnoughMemory,
    ValueCannotBeRead,
    EncapsulatedUnreadable,
    FragmentLengthBeyondFile,
    FragmentUnreadable,
    NestedTooDeeply,

    // Lengths that the data cannot hold
    ValueBeyondFile,
    ValueBeyondInflated,
    FragmentPastFileEnd,
    FragmentPastInflatedEnd,
    ValuePastItem,

    // The survey's walk
    EndsInsideTheElementHeader,
    EndsInsideAnElementHeader,
    EndsInsideSequence,
    EndsInsideMeta,
    TooManyNodes,
    TooManyListSteps,
    NestedDeeperThan,
    NotAnItem,
    ItemOutsideSequence,
    DelimiterInPlaceOfElement,
    UndefinedFragmentLength,
    UndefinedPlainLength,
    MetaTooLong,
    CompressionNotSupported,
    NotEnoughMemoryToRead,

    // Deflated data sets
    InflateCannotStart,
    InflateCorrupt,
    InflateFailed,
    InflatesBeyond,

    // DCMTK's JPEG decoder
    UnsupportedPrecision,
    JpegFrameTooLarge,
    StreamEndsEarly,

    Count
};

constexpr const char* text_of(Text id) {
    switch (id) {
        case Text::TagPrefixed: return "{}: {}";

        case Text::ParserFailure: return "parser failure (malformed file)";
        case Text::NotEnoughMemory: return "not enough memory";
        case Text::ValueCannotBeRead: return "value cannot be read";
        case Text::EncapsulatedUnreadable: return "encapsulated pixel data cannot be read";
        case Text::FragmentLengthBeyondFile: return "fragment length exceeds the file size";
        case Text::FragmentUnreadable: return "pixel data fragment cannot be read";
        case Text::NestedTooDeeply: return "sequences nested too deeply";

        case Text::ValueBeyondFile: return "value length exceeds the file size";
        case Text::ValueBeyondInflated: return "value length exceeds the inflated data set";
        case Text::FragmentPastFileEnd: return "pixel data fragment runs past the end of the file";
        case Text::FragmentPastInflatedEnd: return "pixel data fragment runs past the end of the inflated data set";
        case Text::ValuePastItem: return "value runs past the end of its item";

        case Text::EndsInsideTheElementHeader: return "the data ends inside the element header";
        case Text::EndsInsideAnElementHeader: return "the data ends inside an element header";
        case Text::EndsInsideSequence: return "the data ends inside a sequence";
        case Text::EndsInsideMeta: return "the file ends inside its meta information";
        case Text::TooManyNodes: return "more than {} elements and items";
        case Text::TooManyListSteps: return "too many private or out-of-order elements";
        case Text::NestedDeeperThan: return "sequences nested deeper than {} levels";
        case Text::NotAnItem: return "{} found in a sequence in place of an item";
        case Text::ItemOutsideSequence: return "{} found outside a sequence";
        case Text::DelimiterInPlaceOfElement: return "{} found in place of an element";
        case Text::UndefinedFragmentLength: return "pixel data fragment of undefined length";
        case Text::UndefinedPlainLength: return "undefined length on a plain value";
        case Text::MetaTooLong: return "file meta information longer than {} MiB";
        case Text::CompressionNotSupported: return "{}: data set compression not supported";
        case Text::NotEnoughMemoryToRead: return "not enough memory to read the file";

        case Text::InflateCannotStart: return "inflate cannot start";
        case Text::InflateCorrupt: return "deflated data set is corrupt ({})";
        case Text::InflateFailed: return "inflate failed";
        case Text::InflatesBeyond: return "deflated data set inflates beyond {} MiB";

        case Text::UnsupportedPrecision: return "unsupported sample precision";
        case Text::JpegFrameTooLarge: return "frame too large";
        case Text::StreamEndsEarly: return "stream ends before the image is complete";

        case Text::Count: break;
    }
    return "";
}

static_assert(text_table::well_formed<Text>(text_of));

}  // namespace dicom
