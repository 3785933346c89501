// The texts of the codecs: why a JPEG, JPEG 2000, RLE or deflated frame could not be
// decoded. Frame decoding puts the syntax's name before them (decoding/decode_texts.hpp).
#pragma once

#include <cstdint>

#include "common/text_table.hpp"

namespace codecs {

// The ids are grouped by codec. Count must stay last, since well_formed checks the ids 0 to
// Count-1, and an id placed after it would go unchecked.
enum class Text : uint8_t {
    // JPEG
    NoStartOfImage,
    NoFrameHeader,
    FrameHeaderCutShort,
    StreamEndsEarly,
    DecoderAlreadyUsed,
    JpegImageTooLarge,
    NoColourSpace,
    HeadersNotRead,
    NoOutputComponents,
    UnexpectedOutputLayout,
    TooManyScans,
    TooManyBlockScans,
    ScanDataEndsEarly,
    RestartMarkerMissing,

    // JPEG 2000
    NoCodestream,
    SizeSegmentCutShort,
    EmptyImageArea,
    TooManyTiles,
    TooManyPackets,
    TooManyCodeBlocks,
    TooManySamples,
    TooManyBitPlanes,
    TooManySamplePasses,
    // Its text takes two values in MB: what the codestream needs, then the limit for one frame.
    TooMuchMemory,
    DecoderNotCreated,
    DecoderSetupFailed,
    DecoderNotOnOneThread,
    HeaderUnreadable,
    CodestreamUndecodable,
    CorruptCodeBlocks,
    SubsampledComponents,
    UnsupportedSampleWidth,
    ComponentCountDiffers,
    ComponentSizeDiffers,

    // RLE
    FrameShorterThanHeader,
    SegmentCount,
    // Kept apart from SegmentCount because its text takes two values (the count found, then the
    // one expected) where SegmentCount takes one.
    SegmentCountExpected,
    SegmentOutsideFrame,
    SegmentTooShort,

    // Deflate
    InflaterNotCreated,
    CorruptDeflateData,

    Count
};

// A switch in a constexpr function, so the static_assert below can call it while the program is
// built. An id without a case falls through to the empty text, which well_formed rejects.
constexpr const char* text_of(Text id) {
    switch (id) {
        // Each text is a lowercase phrase without a closing full stop.
        case Text::NoStartOfImage: return "no start-of-image marker";
        case Text::NoFrameHeader: return "no frame header before the image data";
        case Text::FrameHeaderCutShort: return "frame header cut short";
        case Text::StreamEndsEarly: return "stream ends before the image is complete";
        case Text::DecoderAlreadyUsed: return "decoder already used";
        // Four values, in text order: the image's two sides, then the limit's two.
        case Text::JpegImageTooLarge: return "image {}×{} exceeds the limit of {}×{}";
        case Text::NoColourSpace: return "no colour space";
        case Text::HeadersNotRead: return "headers not read";
        case Text::NoOutputComponents: return "no output components";
        case Text::UnexpectedOutputLayout: return "unexpected output layout";
        case Text::TooManyScans: return "more than {} scans";
        // Two values: the stream's size in bytes, then the block count.
        case Text::TooManyBlockScans: return "stream of {} bytes cannot hold scans over {} blocks";
        case Text::ScanDataEndsEarly: return "scan data runs out before the image is complete";
        case Text::RestartMarkerMissing: return "restart marker missing";

        case Text::NoCodestream: return "no JPEG 2000 codestream";
        case Text::SizeSegmentCutShort: return "image and size segment cut short";
        case Text::EmptyImageArea: return "empty image area";
        // These four texts differ only in the thing counted, which keeps them distinct for
        // well_formed. Each takes the codestream's size in bytes, then the count.
        case Text::TooManyTiles: return "codestream of {} bytes cannot hold {} tiles";
        case Text::TooManyPackets: return "codestream of {} bytes cannot hold {} packets";
        case Text::TooManyCodeBlocks: return "codestream of {} bytes cannot hold {} code-blocks";
        case Text::TooManySamples: return "codestream of {} bytes cannot hold {} samples";
        case Text::TooManyBitPlanes: return "band of {} bit-planes in a component of {} bits";
        case Text::TooManySamplePasses: return "codestream of {} bytes cannot hold {} coding passes of code-block samples";
        case Text::TooMuchMemory:
            return "JPEG 2000 codestream needs {} MB to decode, more than the {} MB one frame may take";
        case Text::DecoderNotCreated: return "decoder cannot be created";
        case Text::DecoderSetupFailed: return "decoder setup failed";
        case Text::DecoderNotOnOneThread: return "decoder cannot be kept on one thread";
        case Text::HeaderUnreadable: return "codestream header cannot be read";
        case Text::CodestreamUndecodable: return "codestream cannot be decoded";
        case Text::CorruptCodeBlocks: return "corrupt code-block data (the decoder's own check failed)";
        case Text::SubsampledComponents: return "sub-sampled components are not supported";
        case Text::UnsupportedSampleWidth: return "unsupported sample width";
        case Text::ComponentCountDiffers: return "decoded component count differs from the codestream header";
        case Text::ComponentSizeDiffers: return "decoded component size differs from the codestream header";

        case Text::FrameShorterThanHeader: return "frame of {} bytes is shorter than its header";
        case Text::SegmentCount: return "header lists {} segments";
        case Text::SegmentCountExpected: return "header lists {} segments, expected {}";
        case Text::SegmentOutsideFrame: return "segment {} offset {} lies outside the frame";
        // Three values: the segment, its decoded size, then the size expected.
        case Text::SegmentTooShort: return "segment {} decodes to {} bytes, expected {}";

        // Neither deflate text takes a value.
        case Text::InflaterNotCreated: return "inflater cannot be created";
        case Text::CorruptDeflateData: return "corrupt deflate data";

        // Count names no text; it breaks out to the empty text, as any unhandled id would.
        case Text::Count: break;
    }
    return "";
}

// Fails the build when an id before Count has no text or two ids share one. Making two texts here
// identical, for example, stops compilation.
static_assert(text_table::well_formed<Text>(text_of));

}  // namespace codecs
