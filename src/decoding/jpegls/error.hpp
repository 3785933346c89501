// Failures of the JPEG-LS decoder: one code per failure and one table of texts.
//
// Inside the decoder a failure leaves through jpegls::fail (never inlined, so the hot
// loops stay small) as a jpegls::Error; jpegls::decode turns it into its text at the
// boundary. Nothing else in the program sees these exceptions.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace jpegls {

enum class Errc : uint8_t {
    // Codestream (frame and markers)
    SignedYbr,                    // "signed YBR_FULL samples are unsupported"
    DimensionsOverflow,           // "image dimensions overflow"
    SampleLimit,                  // "image dimensions exceed the {} sample limit"
    MissingSoi,                   // "missing SOI"
    ExpectedMarker,               // "expected marker"
    TruncatedMarkerCode,          // "truncated marker code"
    MissingSos,                   // "missing SOS"
    TruncatedSegment,             // "truncated segment"
    InvalidSegmentLength,         // "invalid segment length"
    TruncatedSegmentPayload,      // "truncated segment payload"
    InvalidDri,                   // "invalid DRI segment"
    UnknownColourTransform,       // "unknown JPEG-LS color transformation"
    ConflictingColourTransform,   // "conflicting JPEG-LS color transformation"
    InvalidLse,                   // "invalid LSE"
    UnsupportedMarker,            // "unsupported marker ff{:02x}"
    ShortSof55,                   // "short SOF55"
    InvalidSof55,                 // "invalid SOF55"
    DuplicateSof55ComponentId,    // "duplicate SOF55 component id"
    UnsupportedSamplingFactors,   // "unsupported SOF55 sampling factors"
    DuplicateSof55,               // "duplicate SOF55"
    MissingSof55,                 // "missing SOF55"
    TransformNeedsThreeComponents,  // "color transformation requires three components"
    TransformNeedsPrecision,      // "color transformation requires 8 or 16 bit precision"
    TruncatedSos,                 // "truncated SOS"
    InvalidSosLength,             // "invalid SOS segment length"
    TruncatedSosPayload,          // "truncated SOS payload"
    ShortSos,                     // "short SOS"
    InvalidSosComponents,         // "invalid SOS components"
    DuplicateSosComponentId,      // "duplicate SOS component id"
    MappingTablesUnsupported,     // "JPEG-LS mapping tables are unsupported"
    UnsupportedSosInterleave,     // "unsupported JPEG-LS interleave mode"
    NearExceedsMaximum,           // "NEAR exceeds JPEG-LS maximum"
    InvalidPreset,                // "invalid JPEG-LS preset"
    LseMaxvalExceedsPrecision,    // "LSE MAXVAL exceeds sample precision"
    LseT1NotAboveNear,            // "LSE threshold T1 must exceed NEAR"
    MissingEoi,                   // "missing EOI"
    ScanParametersMismatch,       // "scan parameters must match across the image"
    PlaneScanComponents,          // "plane-interleaved scans must hold one component"
    SosComponentIdMismatch,       // "SOS component id does not match SOF55"
    DuplicateComponentScan,       // "duplicate component scan"
    MissingComponentScan,         // "missing component scan"
    InterleavedSingleScan,        // "interleaved scans must be a single scan"
    SosComponentCountMismatch,    // "SOS component count does not match SOF55"
    SosComponentIdsMismatch,      // "SOS component ids do not match SOF55"
    UnequalComponentDimensions,   // "sample interleaving requires equal component dimensions"
    LayoutMismatch,               // "codestream layout does not match destination"
    UnsupportedScanParameters,    // "unsupported JPEG-LS scan parameters"
    NearMismatch,                 // "decode NEAR parameter does not match codestream"
    InvalidInterleaveMode,        // "invalid JPEG-LS interleave mode"
    PlanesLayoutMismatch,         // "decoded planes do not match the layout"
    PlaneSizeMismatch,            // "decoded plane size does not match the sampling factors"

    // Scans (entropy-coded data)
    UnsupportedInterleaveMode,    // "unsupported interleave mode"
    NonInterleavedComponents,     // "non-interleaved scan requires one component"
    InvalidScanGeometry,          // "invalid scan geometry"
    TruncatedScanMarker,          // "truncated scan marker"
    UnexpectedMarkerInScan,       // "unexpected marker ff{:02x} in scan"
    RestartWithoutInterval,       // "restart marker without a DRI restart interval"
    TooManyRestartMarkers,        // "too many restart markers for the restart interval"
    UnexpectedRestartMarker,      // "unexpected restart marker ff{:02x}, expected ff{:02x}"
    RestartCountMismatch,         // "restart marker count does not match the restart interval"
    MissingRestartMarker,         // "missing JPEG-LS restart marker"
    TruncatedScan,                // "truncated scan"
    InvalidStuffedBit,            // "invalid JPEG-LS stuffed bit"
    InvalidBitWidth,              // "invalid bit width"
    GolombUnaryLimit,             // "Golomb unary exceeds limit"
    MappedErrorRange,             // "mapped prediction error exceeds RANGE"
    ErrorRange,                   // "prediction error exceeds RANGE"
    MappedRunErrorRange,          // "mapped run interruption error exceeds RANGE"
    RunErrorRange,                // "run interruption error exceeds RANGE"
    RunExceedsLine,               // "run exceeds line"
    NonZeroPadding,               // "non-zero JPEG-LS padding bits"
    TrailingEntropyData,          // "trailing JPEG-LS entropy data"
};

// The largest number of samples one scan or frame may hold (512 MiB of 16-bit samples).
inline constexpr uint64_t max_samples = uint64_t{1} << 28;

// A decoder failure: its code and the marker bytes some texts name.
class Error : public std::exception {
public:
    Error(Errc code, uint8_t arg0, uint8_t arg1) : code_(code), arg0_(arg0), arg1_(arg1) {}
    Errc code() const { return code_; }
    std::string message() const;
    const char* what() const noexcept override { return "JPEG-LS decoding failed"; }

private:
    Errc code_;
    uint8_t arg0_;
    uint8_t arg1_;
};

// The user text of a failure; arg0 and arg1 fill the marker placeholders.
std::string error_text(Errc code, uint8_t arg0 = 0, uint8_t arg1 = 0);

// Throws Error. Out of line so the callers' fast paths stay short.
[[noreturn]] [[gnu::noinline, gnu::cold]] void fail(Errc code, uint8_t arg0 = 0, uint8_t arg1 = 0);

}  // namespace jpegls
