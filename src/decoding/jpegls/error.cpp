// The JPEG-LS decoder's failures: their texts and the one way out of the decoder.
#include "decoding/jpegls/error.hpp"

#include <fmt/format.h>

namespace jpegls {

// Each code maps to one fixed text. Only four codes use the extra arguments. SampleLimit prints
// max_samples. UnsupportedMarker and UnexpectedMarkerInScan print arg0 as two lower-case hex
// digits after "ff". UnexpectedRestartMarker prints both arguments. Every other code ignores arg0
// and arg1, which is why callers may leave them at their default of zero.
std::string error_text(Errc code, uint8_t arg0, uint8_t arg1) {
    // Every enumerator of Errc has its own case that returns. The switch therefore has no default,
    // so an enumerator added without a case ends at the generic text below.
    switch (code) {
        case Errc::SignedYbr: return "signed YBR_FULL samples are unsupported";
        case Errc::DimensionsOverflow: return "image dimensions overflow";
        // max_samples is 1 << 28, so the text reads "image dimensions exceed the 268435456 sample
        // limit".
        case Errc::SampleLimit: return fmt::format("image dimensions exceed the {} sample limit", max_samples);
        case Errc::MissingSoi: return "missing SOI";
        case Errc::ExpectedMarker: return "expected marker";
        case Errc::TruncatedMarkerCode: return "truncated marker code";
        case Errc::MissingSos: return "missing SOS";
        case Errc::TruncatedSegment: return "truncated segment";
        case Errc::InvalidSegmentLength: return "invalid segment length";
        case Errc::TruncatedSegmentPayload: return "truncated segment payload";
        case Errc::InvalidDri: return "invalid DRI segment";
        case Errc::UnknownColourTransform: return "unknown JPEG-LS color transformation";
        case Errc::ConflictingColourTransform: return "conflicting JPEG-LS color transformation";
        case Errc::InvalidLse: return "invalid LSE";
        // arg0 is the marker code byte, printed with two digits: with arg0 = 0xc3 the text is
        // "unsupported marker ffc3".
        case Errc::UnsupportedMarker: return fmt::format("unsupported marker ff{:02x}", arg0);
        case Errc::ShortSof55: return "short SOF55";
        case Errc::InvalidSof55: return "invalid SOF55";
        case Errc::DuplicateSof55ComponentId: return "duplicate SOF55 component id";
        case Errc::UnsupportedSamplingFactors: return "unsupported SOF55 sampling factors";
        case Errc::DuplicateSof55: return "duplicate SOF55";
        case Errc::MissingSof55: return "missing SOF55";
        case Errc::TransformNeedsThreeComponents: return "color transformation requires three components";
        case Errc::TransformNeedsPrecision: return "color transformation requires 8 or 16 bit precision";
        case Errc::TruncatedSos: return "truncated SOS";
        case Errc::InvalidSosLength: return "invalid SOS segment length";
        case Errc::TruncatedSosPayload: return "truncated SOS payload";
        case Errc::ShortSos: return "short SOS";
        case Errc::InvalidSosComponents: return "invalid SOS components";
        case Errc::DuplicateSosComponentId: return "duplicate SOS component id";
        case Errc::MappingTablesUnsupported: return "JPEG-LS mapping tables are unsupported";
        case Errc::UnsupportedSosInterleave: return "unsupported JPEG-LS interleave mode";
        case Errc::NearExceedsMaximum: return "NEAR exceeds JPEG-LS maximum";
        case Errc::InvalidPreset: return "invalid JPEG-LS preset";
        case Errc::LseMaxvalExceedsPrecision: return "LSE MAXVAL exceeds sample precision";
        case Errc::LseT1NotAboveNear: return "LSE threshold T1 must exceed NEAR";
        // decode_frame never throws this code; it only adds its text to the warnings when a
        // codestream ends without EOI.
        case Errc::MissingEoi: return "missing EOI";
        case Errc::ScanParametersMismatch: return "scan parameters must match across the image";
        case Errc::PlaneScanComponents: return "plane-interleaved scans must hold one component";
        case Errc::SosComponentIdMismatch: return "SOS component id does not match SOF55";
        case Errc::DuplicateComponentScan: return "duplicate component scan";
        case Errc::MissingComponentScan: return "missing component scan";
        case Errc::InterleavedSingleScan: return "interleaved scans must be a single scan";
        case Errc::SosComponentCountMismatch: return "SOS component count does not match SOF55";
        case Errc::SosComponentIdsMismatch: return "SOS component ids do not match SOF55";
        case Errc::UnequalComponentDimensions: return "sample interleaving requires equal component dimensions";
        case Errc::LayoutMismatch: return "codestream layout does not match destination";
        case Errc::UnsupportedScanParameters: return "unsupported JPEG-LS scan parameters";
        case Errc::NearMismatch: return "decode NEAR parameter does not match codestream";
        case Errc::InvalidInterleaveMode: return "invalid JPEG-LS interleave mode";
        case Errc::PlanesLayoutMismatch: return "decoded planes do not match the layout";
        case Errc::PlaneSizeMismatch: return "decoded plane size does not match the sampling factors";
        case Errc::UnsupportedInterleaveMode: return "unsupported interleave mode";
        case Errc::NonInterleavedComponents: return "non-interleaved scan requires one component";
        case Errc::InvalidScanGeometry: return "invalid scan geometry";
        case Errc::TruncatedScanMarker: return "truncated scan marker";
        // Same formatting as UnsupportedMarker, for a marker byte found inside entropy-coded data.
        case Errc::UnexpectedMarkerInScan: return fmt::format("unexpected marker ff{:02x} in scan", arg0);
        case Errc::RestartWithoutInterval: return "restart marker without a DRI restart interval";
        case Errc::TooManyRestartMarkers: return "too many restart markers for the restart interval";
        // arg0 is the restart marker found and arg1 the one expected. With arg0 = 0xd3 and arg1 =
        // 0xd2 the text is "unexpected restart marker ffd3, expected ffd2".
        case Errc::UnexpectedRestartMarker:
            return fmt::format("unexpected restart marker ff{:02x}, expected ff{:02x}", arg0, arg1);
        case Errc::RestartCountMismatch: return "restart marker count does not match the restart interval";
        case Errc::MissingRestartMarker: return "missing JPEG-LS restart marker";
        case Errc::TruncatedScan: return "truncated scan";
        case Errc::InvalidStuffedBit: return "invalid JPEG-LS stuffed bit";
        case Errc::InvalidBitWidth: return "invalid bit width";
        case Errc::GolombUnaryLimit: return "Golomb unary exceeds limit";
        case Errc::MappedErrorRange: return "mapped prediction error exceeds RANGE";
        case Errc::ErrorRange: return "prediction error exceeds RANGE";
        case Errc::MappedRunErrorRange: return "mapped run interruption error exceeds RANGE";
        case Errc::RunErrorRange: return "run interruption error exceeds RANGE";
        case Errc::RunExceedsLine: return "run exceeds line";
        case Errc::NonZeroPadding: return "non-zero JPEG-LS padding bits";
        case Errc::TrailingEntropyData: return "trailing JPEG-LS entropy data";
    }
    // Reached only for an Errc value outside the declared enumerators, such as an integer cast to
    // Errc.
    return "JPEG-LS decoding failed";
}

// The text is built only when asked for, at the catch site. what() returns just the generic text,
// so code that needs the specific failure must call message(), as decode does.
std::string Error::message() const { return error_text(code_, arg0_, arg1_); }

// The only place an Error is created. The header defaults arg0 and arg1 to zero, so most callers
// pass only the code.
void fail(Errc code, uint8_t arg0, uint8_t arg1) { throw Error(code, arg0, arg1); }

}  // namespace jpegls
