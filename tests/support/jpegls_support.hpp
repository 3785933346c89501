// JPEG-LS test helpers: synthetic images, a byte builder for codestreams, and CharLS
// as the independent encoder and decoder (tests and benchmarks only).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace jls {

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

// The parts of a one-scan codestream: everything up to and including the SOS segment,
// the entropy-coded data, and what follows (EOI).
struct StreamParts {
    std::vector<uint8_t> header;
    std::vector<uint8_t> data;
    std::vector<uint8_t> trailer;
};
StreamParts split_single_scan(std::span<const uint8_t> codestream);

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
std::vector<uint8_t> charls_encode_with_restarts(const Image& image, const EncodeOptions& options, uint32_t interval);

}  // namespace jls
