// JPEG-LS test helpers: synthetic images, a byte builder for codestreams, and CharLS
// as the independent encoder and decoder (tests and benchmarks only).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "decoding/jpegls/error.hpp"

namespace jls {

// The text of the jpegls::Error that f throws, or "(no error)".
template <class F>
std::string failure_of(F&& f) {
    try {
        f();
    } catch (const jpegls::Error& error) {
        return error.message();
    }
    return "(no error)";
}

// Entropy-coded bytes from a string of '0' and '1' (other characters ignored), most
// significant bit first; a byte after 0xFF takes only 7 bits. The last byte is padded with 0.
std::vector<uint8_t> bits_to_bytes(std::string_view bits);

// Samples, pixel-interleaved, one uint16_t each.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 1;
    int bits = 8;
    std::vector<uint16_t> samples;
};

enum class Content {
    Smooth,     // gradients with mild noise: regular mode, small errors
    Noise,      // uniform noise over the whole range: escape codes
    Flat,       // constant blocks whose runs end at line ends
    Extremes,   // 0 next to MAXVAL: errors that wrap modulo the range
    Mixed,      // a band of each of the above
    CtLike,     // a disc of tissue-like values on air, with noise (12 bits in 16)
};

// A deterministic image for a seed; values never exceed maxval (default 2^bits − 1).
Image make_image(uint32_t width, uint32_t height, int components, int bits, Content content, uint32_t seed,
                 uint32_t maxval = 0);

// Little-endian packing as DICOM stores samples: one byte each up to 8 bits, else two.
std::vector<uint8_t> pack_samples(const Image& image);

// A codestream written marker by marker, broken on purpose where a test needs it.
class StreamBuilder {
public:
    StreamBuilder& soi();
    StreamBuilder& eoi();
    StreamBuilder& marker(uint8_t code);  // 0xFF and the code, no segment
    StreamBuilder& segment(uint8_t code, std::initializer_list<uint8_t> payload);
    StreamBuilder& segment(uint8_t code, std::span<const uint8_t> payload);
    // SOF55 with precision, lines, columns and (id, HV byte) per component.
    StreamBuilder& sof55(int precision, int lines, int columns, std::initializer_list<std::pair<int, int>> components);
    // SOS for the given component ids (mapping table 0), NEAR, ILV and point transform.
    StreamBuilder& sos(std::initializer_list<int> ids, int near, int ilv, int point_transform = 0);
    StreamBuilder& lse(int maxval, int t1, int t2, int t3, int reset);
    StreamBuilder& dri(uint32_t interval, int bytes = 2);
    StreamBuilder& app8_mrfx(int transform);
    StreamBuilder& raw(std::initializer_list<uint8_t> bytes);
    StreamBuilder& raw(std::span<const uint8_t> bytes);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A codestream cut into its header (SOI up to the first SOS marker), its scans (SOS
// segment and entropy-coded data each) and the rest (EOI).
struct ScanPart {
    std::vector<uint8_t> sos;
    std::vector<uint8_t> data;
};
struct StreamParts {
    std::vector<uint8_t> header;
    std::vector<ScanPart> scans;
    std::vector<uint8_t> trailer;
};
StreamParts split_scans(std::span<const uint8_t> codestream);

// --- A small reference encoder ----------------------------------------------------------

// One component of a line-interleaved scan as the encoder takes it.
struct EncoderPlane {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t lines_per_row = 1;  // V
    std::vector<uint16_t> samples;  // width × height
};

// Entropy-coded data of a scan whose components are coded line by line: per interleaving
// row, V lines of each component in turn (lines past a component's height repeat its
// last line). One plane is an ordinary one-component scan. Written for the cases CharLS
// cannot produce (sub-sampled line interleaving, an LSE MAXVAL below 2^P − 1); the coding
// follows the standard's encoder procedures.
std::vector<uint8_t> reference_encode(const std::vector<EncoderPlane>& planes, int maxval, int near, int t1, int t2,
                                      int t3, int reset);

// --- CharLS (only when BREVALT_HAVE_CHARLS) ---------------------------------------------

struct EncodeOptions {
    int near = 0;
    int interleave = 0;         // 0 none, 1 line, 2 sample
    int maxval = 0, t1 = 0, t2 = 0, t3 = 0, reset = 0;  // LSE values; all 0: none written
    int colour_transform = 0;   // HP1 … HP3
};

bool have_charls();
// Encodes pixel-interleaved samples; throws std::runtime_error with CharLS's text.
std::vector<uint8_t> charls_encode(const Image& image, const EncodeOptions& options);
// Decodes into pixel-interleaved samples (components of a pixel adjacent).
Image charls_decode(std::span<const uint8_t> codestream);

// A codestream with a DRI segment and RST0…RST7 markers: the image is cut into bands of
// `interval` lines, each encoded alone (so each starts afresh, as after a restart), and
// their entropy data spliced behind one header.
// DRI is written with dri_bytes bytes (2, 3 or 4).
std::vector<uint8_t> charls_encode_with_restarts(const Image& image, const EncodeOptions& options, uint32_t interval,
                                                 int dri_bytes = 2);

}  // namespace jls
