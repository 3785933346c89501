// The registry of transfer syntaxes: one row per UID.
#include "dicom/transfer_syntax.hpp"

#include <charconv>
#include <cstdint>

namespace dicom {

namespace {

using K = SyntaxKind;
using F = SyntaxFamily;

// Kind, family, lossy, big endian.
constexpr TransferSyntax kRegistry[] = {
    {"1.2.840.10008.1.2", "Implicit VR Little Endian", K::Native, F::Uncompressed},
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian", K::Native, F::Uncompressed},
    {"1.2.840.10008.1.2.1.98", "Encapsulated Uncompressed Explicit VR Little Endian", K::EncapsulatedDecodable,
     F::EncapsulatedUncompressed},
    {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian", K::DataSetCodec, F::Deflated},
    {"1.2.840.10008.1.2.2", "Explicit VR Big Endian", K::Native, F::Uncompressed, false, true},
    {"1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)", K::EncapsulatedDecodable, F::JpegBaseline, true},
    {"1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 & 4)", K::EncapsulatedDecodable, F::JpegBaseline, true},
    {"1.2.840.10008.1.2.4.57", "JPEG Lossless, Non-Hierarchical (Process 14)", K::EncapsulatedDecodable,
     F::JpegLossless},
    {"1.2.840.10008.1.2.4.70",
     "JPEG Lossless, Non-Hierarchical, First-Order Prediction (Process 14 [Selection Value 1])",
     K::EncapsulatedDecodable, F::JpegLossless},
    // JPEG-LS has a decoder of its own, outside this registry's decoders.
    {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless Image Compression", K::EncapsulatedNoDecoder, F::JpegLs},
    {"1.2.840.10008.1.2.4.81", "JPEG-LS Lossy (Near-Lossless) Image Compression", K::EncapsulatedNoDecoder,
     F::JpegLs, true},
    {"1.2.840.10008.1.2.4.90", "JPEG 2000 Image Compression (Lossless Only)", K::EncapsulatedDecodable,
     F::Jpeg2000},
    {"1.2.840.10008.1.2.4.91", "JPEG 2000 Image Compression", K::EncapsulatedDecodable, F::Jpeg2000, true},
    {"1.2.840.10008.1.2.4.92", "JPEG 2000 Part 2 Multi-component Image Compression (Lossless Only)",
     K::EncapsulatedDecodable, F::Jpeg2000},
    {"1.2.840.10008.1.2.4.93", "JPEG 2000 Part 2 Multi-component Image Compression", K::EncapsulatedDecodable,
     F::Jpeg2000, true},
    {"1.2.840.10008.1.2.4.94", "JPIP Referenced", K::EncapsulatedNoDecoder, F::Jpip},
    {"1.2.840.10008.1.2.4.95", "JPIP Referenced Deflate", K::DataSetCodec, F::Jpip},
    {"1.2.840.10008.1.2.4.100", "MPEG2 Main Profile / Main Level", K::EncapsulatedNoDecoder, F::Mpeg2, true},
    {"1.2.840.10008.1.2.4.100.1", "Fragmentable MPEG2 Main Profile / Main Level", K::EncapsulatedNoDecoder,
     F::Mpeg2, true},
    {"1.2.840.10008.1.2.4.101", "MPEG2 Main Profile / High Level", K::EncapsulatedNoDecoder, F::Mpeg2, true},
    {"1.2.840.10008.1.2.4.101.1", "Fragmentable MPEG2 Main Profile / High Level", K::EncapsulatedNoDecoder,
     F::Mpeg2, true},
    {"1.2.840.10008.1.2.4.102", "MPEG-4 AVC/H.264 High Profile / Level 4.1", K::EncapsulatedNoDecoder, F::Mpeg4,
     true},
    {"1.2.840.10008.1.2.4.102.1", "Fragmentable MPEG-4 AVC/H.264 High Profile / Level 4.1",
     K::EncapsulatedNoDecoder, F::Mpeg4, true},
    {"1.2.840.10008.1.2.4.103", "MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1",
     K::EncapsulatedNoDecoder, F::Mpeg4, true},
    {"1.2.840.10008.1.2.4.103.1", "Fragmentable MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1",
     K::EncapsulatedNoDecoder, F::Mpeg4, true},
    {"1.2.840.10008.1.2.4.104", "MPEG-4 AVC/H.264 High Profile / Level 4.2 For 2D Video", K::EncapsulatedNoDecoder,
     F::Mpeg4, true},
    {"1.2.840.10008.1.2.4.104.1", "Fragmentable MPEG-4 AVC/H.264 High Profile / Level 4.2 For 2D Video",
     K::EncapsulatedNoDecoder, F::Mpeg4, true},
    {"1.2.840.10008.1.2.4.105", "MPEG-4 AVC/H.264 High Profile / Level 4.2 For 3D Video", K::EncapsulatedNoDecoder,
     F::Mpeg4, true},
    {"1.2.840.10008.1.2.4.105.1", "Fragmentable MPEG-4 AVC/H.264 High Profile / Level 4.2 For 3D Video",
     K::EncapsulatedNoDecoder, F::Mpeg4, true},
    {"1.2.840.10008.1.2.4.106", "MPEG-4 AVC/H.264 Stereo High Profile / Level 4.2", K::EncapsulatedNoDecoder,
     F::Mpeg4, true},
    {"1.2.840.10008.1.2.4.106.1", "Fragmentable MPEG-4 AVC/H.264 Stereo High Profile / Level 4.2",
     K::EncapsulatedNoDecoder, F::Mpeg4, true},
    {"1.2.840.10008.1.2.4.107", "HEVC/H.265 Main Profile / Level 5.1", K::EncapsulatedNoDecoder, F::Hevc, true},
    {"1.2.840.10008.1.2.4.107.1", "Fragmentable HEVC/H.265 Main Profile / Level 5.1", K::EncapsulatedNoDecoder,
     F::Hevc, true},
    {"1.2.840.10008.1.2.4.108", "HEVC/H.265 Main 10 Profile / Level 5.1", K::EncapsulatedNoDecoder, F::Hevc, true},
    {"1.2.840.10008.1.2.4.108.1", "Fragmentable HEVC/H.265 Main 10 Profile / Level 5.1", K::EncapsulatedNoDecoder,
     F::Hevc, true},
    {"1.2.840.10008.1.2.4.110", "JPEG XL Lossless", K::EncapsulatedNoDecoder, F::JpegXl},
    {"1.2.840.10008.1.2.4.111", "JPEG XL JPEG Recompression", K::EncapsulatedNoDecoder, F::JpegXl},
    {"1.2.840.10008.1.2.4.112", "JPEG XL", K::EncapsulatedNoDecoder, F::JpegXl},
    {"1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Image Compression (Lossless Only)",
     K::EncapsulatedDecodable, F::Jpeg2000},
    {"1.2.840.10008.1.2.4.202", "High-Throughput JPEG 2000 with RPCL Options Image Compression (Lossless Only)",
     K::EncapsulatedDecodable, F::Jpeg2000},
    {"1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000 Image Compression", K::EncapsulatedDecodable,
     F::Jpeg2000, true},
    {"1.2.840.10008.1.2.4.204", "JPIP HTJ2K Referenced", K::EncapsulatedNoDecoder, F::Jpip},
    {"1.2.840.10008.1.2.4.205", "JPIP HTJ2K Referenced Deflate", K::DataSetCodec, F::Jpip},
    {"1.2.840.10008.1.2.5", "RLE Lossless", K::EncapsulatedDecodable, F::Rle},
    {"1.2.840.10008.1.2.7.1", "SMPTE ST 2110-20 Uncompressed Progressive Active Video", K::EncapsulatedNoDecoder,
     F::Smpte},
    {"1.2.840.10008.1.2.7.2", "SMPTE ST 2110-20 Uncompressed Interlaced Active Video", K::EncapsulatedNoDecoder,
     F::Smpte},
    {"1.2.840.10008.1.2.7.3", "SMPTE ST 2110-30 PCM Digital Audio", K::EncapsulatedNoDecoder, F::Smpte},
    {"1.2.840.10008.1.2.8.1", "Deflated Image Frame Compression", K::EncapsulatedDecodable, F::DeflatedFrame},
};

// The JPEG branch, and the part of it that the video syntaxes share.
constexpr std::string_view kJpegBranch = "1.2.840.10008.1.2.4.";
// As a plain string prefix this matches every UID whose number on the JPEG branch begins with the
// digits "10", so ….4.100.1, ….4.109 and ….4.1000 all fall under it.
constexpr std::string_view kVideoBranch = "1.2.840.10008.1.2.4.10";

}  // namespace

// Scans the registry in table order and returns a copy of the first row whose UID equals the
// argument byte for byte. The row's string views point into string literals, which have static
// storage, so the copy stays valid after the call. An empty UID, or one with a trailing space or
// NUL pad, matches no row and yields nothing.
std::optional<TransferSyntax> find_transfer_syntax(std::string_view uid) {
    for (const auto& ts : kRegistry)
        if (ts.uid == uid) return ts;
    return std::nullopt;
}

// Only a lookup through find_transfer_syntax, so the same whole-UID comparison and trimming rule
// apply.
std::optional<SyntaxFamily> syntax_family(std::string_view uid) {
    if (const auto ts = find_transfer_syntax(uid)) return ts->family;
    return std::nullopt;
}

// The registry row takes precedence over the prefix test. Every listed row under the video branch
// (….4.100 to ….4.108.1) already says lossy, so the prefix decides only for unlisted UIDs.
bool is_lossy_syntax(std::string_view uid) {
    if (const auto ts = find_transfer_syntax(uid)) return ts->lossy;
    // Reached only for unlisted UIDs. For example, "1.2.840.10008.1.2.4.109" counts as lossy by
    // the prefix, while an unlisted "1.2.840.10008.1.2.4.99" does not.
    return uid.starts_with(kVideoBranch);
}

bool is_video_syntax_number(std::string_view uid) {
    // The JPEG branch is 20 characters long, so the size test rejects nothing that the prefix test
    // would let through. A UID that is exactly the branch gets past both and is rejected below as
    // empty.
    if (uid.size() < 20 || !uid.starts_with(kJpegBranch)) return false;
    std::string_view rest = uid.substr(kJpegBranch.size());
    // std::from_chars accepts no leading plus sign, so one "+" is stripped here. "++108" still
    // leaves a "+" in front of the digits, and the parse then fails.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return false;
    // from_chars parses in base 10 and skips no whitespace. Leading zeros are read as part of the
    // number: "0100" gives 100. A run of digits too large for 32 bits sets an out-of-range error
    // code, and the UID is then rejected.
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // from_chars takes digits only; anything left over (a dot, a sign) makes it no number.
    if (ec != std::errc() || end != rest.data() + rest.size()) return false;
    // The range is inclusive at both ends. "….4.108" gives true, "….4.109" and "….4.50" give
    // false, and "….4.100.1" never gets here because its parse stops at the dot.
    return value >= 100 && value <= 108;
}

}  // namespace dicom
