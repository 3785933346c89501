// The texts of frame decoding: the forms of a DecodeError, the reasons it names and the
// warnings a frame carries. The JPEG-LS decoder and the codecs keep tables of their own
// (decoding/jpegls/error.hpp, decoding/codecs/codec_texts.hpp); their texts arrive here
// inside a reason's template.
#pragma once

#include <cstdint>

#include "common/text_table.hpp"

namespace decode {

// Each enumerator names one template of text_of. uint8_t limits the table to 255 entries before
// Count.
enum class Text : uint8_t {
    // The forms of a DecodeError, and the decoder that failed
    NotSupportedForm,
    // The four forms wrap a reason. For example, InvalidImageDataForm with "JPEG-LS: invalid
    // BitsStored" gives "Invalid image data: JPEG-LS: invalid BitsStored".
    InvalidImageDataForm,
    ReadErrorForm,
    NotEnoughMemoryForm,
    // Both take the decoder's name from JpegDecoder or JpegLsDecoder. For example, DecoderCrash
    // with "JPEG-LS" gives "JPEG-LS decoder failure (corrupt data)".
    DecoderOutOfMemory,
    DecoderCrash,
    JpegDecoder,
    JpegLsDecoder,

    // Reading the file
    FileTooLarge,
    ReadingTheFile,
    CannotParse,
    DecoderFailure,
    DecodingTheFrame,

    // The pixel module
    MissingRows,
    MissingColumns,
    ImageSize,
    ImageTooLarge,
    MissingBitsAllocated,
    // The requested frame comes before the object's frame count in the template. A request for
    // frame 5 of an object with 3 frames reads "frame 5 requested, object has 3".
    FrameOutOfRange,
    UnsupportedBitsAllocated,
    InvalidBitsStored,
    InvalidHighBit,
    PhotometricUnsupported,
    OneBitColour,
    NoPixelData,
    FloatPixelData,
    PixelDataNotBytes,

    // Transfer syntaxes
    UnknownSyntax,
    NoDecoder,
    VideoObject,
    // Two placeholders, filled in the order the caller passes them. The template's wording gives
    // the transfer syntax first and the reason after it.
    SyntaxPrefixed,

    // Native pixel data and samples
    TruncatedOneBit,
    Ybr422Depth,
    TruncatedYbr422,
    Ybr422OddColumns,
    TruncatedFrame,
    TruncatedSamples,
    TruncatedColour,

    // Encapsulated frames and the codecs behind them
    NoFragments,
    BasicOffsetTableMiss,
    ExtendedOffsetTableMiss,
    FrameBoundariesNotFound,
    // Prefixed forms put a codec's own text behind a label. For example, JpegPrefixed with
    // JpegNoDimensions gives "JPEG: no dimensions".
    JpegPrefixed,
    JpegNoDimensions,
    JpegSizeMismatch,
    JpegShortOutput,
    JpegStreamTooShort,
    GeometryDiffers,
    CodecShortOutput,

    // JPEG-LS frames
    JpegLsPrefixed,
    // JpegLsZeroDimensions through JpegLsSignedColour are the refusals of decode_jpeg_ls_frame, in
    // the order it checks them. Each reaches the user through jpeg_ls_error, so it is printed
    // behind "JPEG-LS: ".
    JpegLsPhotometric,
    JpegLsShortOutput,
    JpegLsZeroDimensions,
    JpegLsDimensionsLimit,
    JpegLsBitsAllocated,
    JpegLsBitsStoredOverflow,
    JpegLsInvalidBitsStored,
    JpegLsSamplesOverflow,
    JpegLsPixelLayout,
    JpegLsPhotometricUnsupported,
    JpegLsSignedColour,

    // Palette colour
    MissingPaletteDescriptor,
    UnreadablePaletteDescriptor,
    PaletteDescriptorValues,
    InvalidPaletteSize,
    PaletteEntrySize,
    PalettesDiffer,
    UnreadablePaletteData,
    UnreadableSegmentedPaletteData,
    MissingPaletteData,
    TruncatedSegmentedPalette,
    TruncatedDiscreteSegment,
    TruncatedLinearSegment,
    LinearSegmentWithoutValue,
    IndirectSegments,

    // Warnings
    VoiLutNotApplied,
    ModalityLutNotApplied,
    NoColourMarker,
    JpegNoEndOfImage,
    DeflateNoEnd,

    // Count is not a text. Because the enumerators start at 0 and run without gaps, its value is
    // the number of texts.
    Count
};

// Every enumerator has its own case, so the empty string after the switch is reached only for
// Count or for a value outside the enumeration. It must stay constexpr, because the static_assert
// below calls it at compile time.
constexpr const char* text_of(Text id) {
    switch (id) {
        // The braces are fmt placeholders, filled by fmt::format in argument order, as
        // jpeg_ls_error does with JpegLsPrefixed.
        case Text::NotSupportedForm: return "Not supported: {}";
        case Text::InvalidImageDataForm: return "Invalid image data: {}";
        case Text::ReadErrorForm: return "Read error: {}";
        case Text::NotEnoughMemoryForm: return "Not enough memory: {}";
        case Text::DecoderOutOfMemory: return "{} decoder";
        case Text::DecoderCrash: return "{} decoder failure (corrupt data)";
        case Text::JpegDecoder: return "JPEG";
        case Text::JpegLsDecoder: return "JPEG-LS";

        case Text::FileTooLarge: return "file is too large for this build ({} MB)";
        case Text::ReadingTheFile: return "reading the file";
        case Text::CannotParse: return "cannot parse file: {}";
        case Text::DecoderFailure: return "decoder failure (corrupt data)";
        case Text::DecodingTheFrame: return "decoding the frame";

        case Text::MissingRows: return "missing Rows";
        case Text::MissingColumns: return "missing Columns";
        // Two placeholders, columns then rows, as the template reads "image size {}×{}".
        case Text::ImageSize: return "image size {}×{}";
        case Text::ImageTooLarge: return "image of {}×{} pixels exceeds the size limit";
        case Text::MissingBitsAllocated: return "missing Bits Allocated";
        case Text::FrameOutOfRange: return "frame {} requested, object has {}";
        case Text::UnsupportedBitsAllocated: return "unsupported Bits Allocated {}";
        case Text::InvalidBitsStored: return "invalid Bits Stored {} (Bits Allocated {})";
        case Text::InvalidHighBit: return "invalid High Bit {} (Bits Stored {}, Bits Allocated {})";
        case Text::PhotometricUnsupported: return "Photometric Interpretation {} with {} samples/pixel";
        case Text::OneBitColour: return "1-bit colour image";
        case Text::NoPixelData: return "no Pixel Data";
        case Text::FloatPixelData: return "Float/Double Float Pixel Data (parametric maps)";
        case Text::PixelDataNotBytes: return "Pixel Data is not a byte stream";

        case Text::UnknownSyntax: return "unknown transfer syntax {}";
        case Text::NoDecoder: return "{}: no decoder for this transfer syntax in this build";
        case Text::VideoObject: return "{}: video object (opening in the system video player is planned for Phase 4)";
        case Text::SyntaxPrefixed: return "{}: {}";

        case Text::TruncatedOneBit: return "pixel data truncated (1-bit)";
        case Text::Ybr422Depth: return "YBR_FULL_422 with more than 8 bits";
        case Text::TruncatedYbr422: return "pixel data truncated (YBR_FULL_422)";
        case Text::Ybr422OddColumns: return "YBR_FULL_422 requires an even number of columns";
        // Four placeholders: the bytes available, the frame number, then the first and last byte
        // the frame needs. For example: "pixel data truncated: 1000 bytes available, frame 1 needs
        // bytes 512..1023".
        case Text::TruncatedFrame: return "pixel data truncated: {} bytes available, frame {} needs bytes {}..{}";
        case Text::TruncatedSamples: return "pixel data truncated: {} bytes available, {} required";
        case Text::TruncatedColour: return "pixel data truncated (colour)";

        case Text::NoFragments: return "no pixel data fragments";
        case Text::BasicOffsetTableMiss: return "Basic Offset Table does not locate frame {}";
        case Text::ExtendedOffsetTableMiss: return "Extended Offset Table does not locate frame {}";
        case Text::FrameBoundariesNotFound:
            return "frame boundaries not found: {} fragments for {} frames and no offset table";
        case Text::JpegPrefixed: return "JPEG: {}";
        case Text::JpegNoDimensions: return "no dimensions";
        case Text::JpegSizeMismatch: return "JPEG stream is {}×{} with {} components, header says {}×{} with {}";
        case Text::JpegShortOutput: return "decoded data too short";
        case Text::JpegStreamTooShort: return "stream of {} bytes cannot hold a {}×{} image";
        case Text::GeometryDiffers: return "decoded image geometry ({}×{}, {} samples, {} bits) differs from header";
        // The first placeholder names the codec, and the other two are the byte counts, decoded
        // before expected.
        case Text::CodecShortOutput: return "{}: decoded {} bytes, expected {}";

        case Text::JpegLsPrefixed: return "JPEG-LS: {}";
        case Text::JpegLsPhotometric: return "JPEG-LS with Photometric Interpretation {}";
        // The decoded count comes before the expected one. It carries its own "JPEG-LS: " label,
        // so it is not wrapped by JpegLsPrefixed.
        case Text::JpegLsShortOutput: return "JPEG-LS: decoded {} bytes, expected {}";
        case Text::JpegLsZeroDimensions: return "dimensions must be non-zero";
        case Text::JpegLsDimensionsLimit: return "dimensions exceed JPEG-LS limit";
        case Text::JpegLsBitsAllocated: return "BitsAllocated must be 8 or 16";
        case Text::JpegLsBitsStoredOverflow: return "BitsStored overflow";
        case Text::JpegLsInvalidBitsStored: return "invalid BitsStored";
        case Text::JpegLsSamplesOverflow: return "SamplesPerPixel overflow";
        case Text::JpegLsPixelLayout: return "unsupported pixel layout";
        case Text::JpegLsPhotometricUnsupported: return "unsupported PhotometricInterpretation";
        case Text::JpegLsSignedColour: return "signed YBR_FULL and PALETTE COLOR samples are unsupported";

        case Text::MissingPaletteDescriptor: return "missing Palette Color Lookup Table Descriptor";
        case Text::UnreadablePaletteDescriptor: return "unreadable Palette Color Lookup Table Descriptor";
        case Text::PaletteDescriptorValues: return "Palette Color Lookup Table Descriptor must have 3 values";
        case Text::InvalidPaletteSize: return "invalid palette size";
        // Takes a single placeholder, the entry size in bits.
        case Text::PaletteEntrySize: return "unsupported palette entry size of {} bits";
        case Text::PalettesDiffer: return "red, green and blue palettes differ in size or first value";
        case Text::UnreadablePaletteData: return "unreadable palette data";
        case Text::UnreadableSegmentedPaletteData: return "unreadable segmented palette data";
        case Text::MissingPaletteData: return "missing Palette Color Lookup Table Data";
        case Text::TruncatedSegmentedPalette: return "truncated segmented palette";
        case Text::TruncatedDiscreteSegment: return "truncated discrete segment";
        case Text::TruncatedLinearSegment: return "truncated linear segment";
        case Text::LinearSegmentWithoutValue: return "linear segment without a preceding value";
        case Text::IndirectSegments: return "indirect segments in segmented palettes are not supported";

        case Text::VoiLutNotApplied: return "VOI LUT Sequence present but not applied (planned for Phase 2)";
        case Text::ModalityLutNotApplied: return "Modality LUT Sequence present but not applied (planned for Phase 2)";
        case Text::NoColourMarker: return "JPEG stream has no colour-space marker; Photometric Interpretation used";
        // libjpeg-turbo's own words for a stream without its end of image.
        case Text::JpegNoEndOfImage: return "Premature end of JPEG file";
        case Text::DeflateNoEnd: return "deflate stream never reaches its end";

        // Count has a case that only breaks, so the switch still lists every enumerator. With no
        // default case, a compiler switch-coverage check can report an enumerator that was added
        // without a text.
        case Text::Count: break;
    }
    return "";
}

// Runs text_table::well_formed over the whole table at compile time, so a table it rejects stops
// the build.
static_assert(text_table::well_formed<Text>(text_of));

}  // namespace decode
