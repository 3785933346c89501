// The registry of transfer syntaxes: every fact the program uses about a syntax, one row
// per UID (standard name, kind, family, lossiness, byte order). Nobody else keeps a list
// of syntax UIDs: they ask the row. UIDs are compared whole; a caller that trims one
// trims it with dicom/uid.hpp.
#pragma once

#include <optional>
#include <string_view>

namespace dicom {

enum class SyntaxKind {
    Native,                  // plain pixel data
    DataSetCodec,            // the whole data set is compressed (deflate); pixel data is plain once inflated
    EncapsulatedDecodable,   // fragments that a decoder of this build turns into pixels
    EncapsulatedNoDecoder,   // fragments that no decoder of this build handles
};

// Which coding a syntax uses: what chooses a decoder, and where a frame's codestream starts.
enum class SyntaxFamily {
    Uncompressed,              // implicit and explicit VR, little and big endian
    Deflated,                  // the data set deflated
    EncapsulatedUncompressed,  // native frames in fragments
    JpegBaseline,              // JPEG Baseline and Extended (DCT, 8 and 12 bits)
    JpegLossless,              // JPEG Lossless, Process 14, any predictor or the first
    JpegLs,                    // JPEG-LS lossless and near-lossless (decoded by our own decoder)
    Jpeg2000,                  // JPEG 2000 Part 1 and Part 2, and High-Throughput JPEG 2000
    Jpip,                      // JPIP references: the pixels are elsewhere
    Mpeg2,                     // MPEG-2 video
    Mpeg4,                     // MPEG-4 AVC/H.264 video
    Hevc,                      // HEVC/H.265 video
    JpegXl,
    Rle,                       // RLE Lossless
    Smpte,                     // SMPTE ST 2110 video and audio
    DeflatedFrame,             // Deflated Image Frame Compression
};

struct TransferSyntax {
    std::string_view uid;
    std::string_view name;
    SyntaxKind kind;
    SyntaxFamily family;
    bool lossy = false;       // the coding may lose information
    bool big_endian = false;  // values are stored most significant byte first

    bool encapsulated() const {
        return kind == SyntaxKind::EncapsulatedDecodable || kind == SyntaxKind::EncapsulatedNoDecoder;
    }
    // The JPEG codings whose streams open with a start-of-image marker (FF D8).
    bool jpeg_family() const {
        return family == SyntaxFamily::JpegBaseline || family == SyntaxFamily::JpegLossless ||
               family == SyntaxFamily::JpegLs;
    }
    bool video() const {
        return family == SyntaxFamily::Mpeg2 || family == SyntaxFamily::Mpeg4 || family == SyntaxFamily::Hevc;
    }
};

// The registry row of a UID (compared whole, so trim it first), or nothing for an unlisted UID.
std::optional<TransferSyntax> find_transfer_syntax(std::string_view uid);
// The row's family, or nothing for an unlisted UID.
std::optional<SyntaxFamily> syntax_family(std::string_view uid);

// Whether frames of this syntax count as lossy: the row says; an unlisted UID under the
// video branch (1.2.840.10008.1.2.4.10…) counts as lossy like the listed videos.
bool is_lossy_syntax(std::string_view uid);

// Whether a UID names a video syntax by its number on the JPEG branch, as the object kinds
// read it: "1.2.840.10008.1.2.4." and a whole number from 100 to 108 (MPEG-2, H.264, HEVC),
// with an optional "+" and leading zeros (….4.+108 and ….4.0100 do; ….4.100.1 does not).
bool is_video_syntax_number(std::string_view uid);

}  // namespace dicom
