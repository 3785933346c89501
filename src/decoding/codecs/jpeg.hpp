// JPEG streams: the frame header read straight from the markers, and the 8-bit decoder
// (libjpeg-turbo) behind a small class whose failures come back as texts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace codecs {

// What a start-of-frame segment says, read before any decoder is created so that a stream
// claiming a size other than the object's is refused before anything is allocated for it.
struct JpegFrameHeader {
    uint8_t marker = 0;        // 0xC0 … 0xCF (not 0xC4, 0xC8, 0xCC)
    uint8_t precision = 0;     // P, bits per sample
    uint16_t lines = 0;        // Y (0: set later by a DNL marker)
    uint16_t samples_per_line = 0;  // X
    uint8_t components = 0;    // Nf
    bool lossless() const { return marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF; }
};

// True for the start-of-frame marker codes.
bool is_sof_marker(uint8_t code);

// The one walk of a stream's markers, as a decoder finds them: calls visit(code, payload)
// for each marker segment (segments skipped by their lengths, entropy-coded data and stray
// bytes passed over up to the next marker: FF 00 stuffed, FF D0 … D7 restart, FF fill), up
// to the end of image or of the bytes; visit returns false to stop. A segment cut short by
// the end of the bytes is visited with what is there. True when the walk met the end of
// image.
template <typename Visit>
bool walk_jpeg_markers(std::span<const uint8_t> s, Visit&& visit) {
    if (s.size() < 2 || s[0] != 0xFF || s[1] != 0xD8) return false;
    for (size_t at = 2; at < s.size();) {
        if (s[at] != 0xFF) {  // entropy-coded data, or bytes the decoder passes over
            ++at;
            continue;
        }
        while (at < s.size() && s[at] == 0xFF) ++at;  // fill bytes
        if (at >= s.size()) break;
        const uint8_t code = s[at++];
        if (code == 0xD9) return true;  // end of image
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;  // no segment
        if (at + 2 > s.size()) break;
        const size_t length = size_t{s[at]} << 8 | s[at + 1];
        if (length < 2) break;
        if (!visit(code, s.subspan(at + 2, std::min(length, s.size() - at) - 2))) break;
        at += length;  // a scan's entropy-coded data follows its header
    }
    return false;
}

// Whether a stream ends as JPEG says, with its end of image.
bool jpeg_has_end_of_image(std::span<const uint8_t> stream);

// The first start-of-frame header of a stream, or the reason why there is none.
std::variant<JpegFrameHeader, std::string> read_jpeg_frame_header(std::span<const uint8_t> stream);

// A stream kept in DICOM items, which are padded to an even length with one zero byte:
// without its end of image (cut short, or written so), that zero is no entropy data, and a
// decoder would take it for eight bits of it. The stream up to the padding, or the whole
// stream where there is none; a zero after 0xFF stays, since the two are one data byte.
std::span<const uint8_t> without_item_padding(std::span<const uint8_t> stream);

// Every scan of a progressive stream walks every block of the image again: a few bytes
// each, 1,000 scans ask for the work of 1,000 images. Real encoders write a few dozen at
// most; a stream with more is refused ("more than 64 scans").
inline constexpr uint32_t kMaxJpegScans = 64;

// The scans of a stream, counted as a decoder finds them: marker segments skipped by their
// lengths, entropy-coded data up to the next marker (FF 00 stuffed, FF D0 … D7 restart, FF
// fill), up to the end of image or of the bytes. The count stops once past `limit`.
uint32_t count_jpeg_scans(std::span<const uint8_t> stream, uint32_t limit = kMaxJpegScans);

// Each scan walks every block of the components it names, whatever its data holds:
// arithmetic-coded data may stand for many blocks with a few bits, and an AC scan's
// end-of-band runs for thousands. A progressive frame walks every block once more for its
// output, and holds them all until then. A stream's scans are found as for
// count_jpeg_scans, up to kMaxJpegScans + 1; a lossless frame counts its samples in 8 × 8
// blocks too.
struct JpegWork {
    uint32_t scans = 0;
    uint64_t blocks = 0;  // the blocks of every scan (and of a progressive frame's output), added up
};
JpegWork estimate_jpeg_work(std::span<const uint8_t> stream);

// A stream gets the blocks of an 8192 × 8192 colour image walked once for free, and 4 more
// a byte: a Huffman-coded block costs at least two bits in a sequential scan, a lossless
// one at least 64.
inline constexpr uint64_t kJpegFreeBlocks = uint64_t{3} << 20;
inline constexpr uint64_t kJpegBlocksPerByte = 4;

// The refusal of a stream of more than kMaxJpegScans scans, or whose scans walk more blocks
// than its bytes may carry, before anything is decoded.
std::optional<std::string> refuse_jpeg_work(std::span<const uint8_t> stream);

// Output colour of the 8-bit decoder.
enum class JpegOutput : uint8_t {
    Grey,       // one sample per pixel
    Rgb,        // three, converted from YCbCr where the stream is YCbCr
    StreamOwn,  // the stream's own colour space, unconverted
};

// One stream through libjpeg-turbo: read_header, then decode. Errors of the library
// come back as its texts, except running out of memory, which throws std::bad_alloc;
// nothing is printed. One object per stream and thread.
class Jpeg8Decoder {
public:
    explicit Jpeg8Decoder(std::span<const uint8_t> stream);
    ~Jpeg8Decoder();
    Jpeg8Decoder(const Jpeg8Decoder&) = delete;
    Jpeg8Decoder& operator=(const Jpeg8Decoder&) = delete;

    // Reads the headers and sets the output colour. A stream larger than max_width ×
    // max_height, or refused by refuse_jpeg_work, is refused here. StreamOwn fails "no
    // colour space" when the stream's colour space is unknown.
    std::optional<std::string> read_header(JpegOutput output, uint32_t max_width, uint32_t max_height);

    // After read_header: the stream's size and the output's samples per pixel.
    uint32_t width() const;
    uint32_t height() const;
    int output_components() const;

    // Decodes the image: width × height × output_components bytes, or the failure text.
    // A stream whose data ends before the image is complete fails ("stream ends before
    // the image is complete", "scan data runs out before the image is complete", "restart
    // marker missing"), and so does one in which the library meets more scans than
    // kMaxJpegScans; corrupt data the library works around gives warnings.
    std::variant<std::vector<uint8_t>, std::string> decode();
    // The library's warnings so far (corrupt data it worked around), each text once.
    const std::vector<std::string>& warnings() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace codecs
