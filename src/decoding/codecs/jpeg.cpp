// JPEG streams: the frame header from the markers, and libjpeg-turbo's 8-bit decoder.
#include "decoding/codecs/jpeg.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <optional>

#include <fmt/format.h>
#include <jpeglib.h>
#include <jerror.h>

#include "decoding/codecs/codec_texts.hpp"

namespace codecs {

//-----------------------------------------------------------------------------------------
// Frame header
//-----------------------------------------------------------------------------------------

bool is_sof_marker(uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

namespace {

// A start-of-frame segment's payload of at least 6 bytes: P, Y, X, Nf.
JpegFrameHeader frame_header(uint8_t code, std::span<const uint8_t> p) {
    return JpegFrameHeader{code, p[0], static_cast<uint16_t>(p[1] << 8 | p[2]), static_cast<uint16_t>(p[3] << 8 | p[4]),
                           p[5]};
}

}  // namespace

std::variant<JpegFrameHeader, std::string> read_jpeg_frame_header(std::span<const uint8_t> s) {
    if (s.size() < 4 || s[0] != 0xFF || s[1] != 0xD8) return std::string(text_of(Text::NoStartOfImage));
    std::variant<JpegFrameHeader, std::string> found = std::string(text_of(Text::NoFrameHeader));
    walk_jpeg_markers(s, [&](uint8_t code, std::span<const uint8_t> p) {
        if (code == 0xDA) return false;  // a scan before any frame
        if (!is_sof_marker(code)) return true;
        if (p.size() < 6) found = std::string(text_of(Text::FrameHeaderCutShort));
        else found = frame_header(code, p);
        return false;
    });
    return found;
}

namespace {

struct FrameComponent {
    uint8_t id = 0, h = 1, v = 1;
};

// The 8 × 8 blocks (of samples, in a lossless frame) a scan walks, of the components it
// names; all components when `scan` names none. A scan of one component walks that
// component's own grid; one of several walks whole MCUs.
uint64_t scan_blocks(const JpegFrameHeader& frame, const std::vector<FrameComponent>& components,
                     std::span<const uint8_t> scan) {
    uint8_t hmax = 1, vmax = 1;
    for (const auto& c : components) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
    const auto up = [](uint64_t a, uint64_t b) { return (a + b - 1) / b; };
    std::vector<const FrameComponent*> named;
    for (size_t i = 0; scan.size() > 0 && i < scan[0] && 2 + 2 * i <= scan.size(); ++i)
        for (const auto& c : components)
            if (c.id == scan[1 + 2 * i]) named.push_back(&c);
    if (scan.empty())
        for (const auto& c : components) named.push_back(&c);
    if (named.size() == 1) {
        const uint64_t width = up(uint64_t{frame.samples_per_line} * named[0]->h, hmax);
        const uint64_t height = up(uint64_t{frame.lines} * named[0]->v, vmax);
        return up(width, 8) * up(height, 8);
    }
    uint64_t per_mcu = 0;
    for (const auto* c : named) per_mcu += uint64_t{c->h} * c->v;
    return up(frame.samples_per_line, 8 * hmax) * up(frame.lines, 8 * vmax) * per_mcu;
}

bool is_progressive(uint8_t sof) { return sof == 0xC2 || sof == 0xC6 || sof == 0xCA || sof == 0xCE; }

}  // namespace

std::span<const uint8_t> without_item_padding(std::span<const uint8_t> s) {
    const size_t n = s.size();
    if (n < 2 || n % 2 != 0 || s[n - 1] != 0 || s[n - 2] == 0xFF) return s;
    return s.first(n - 1);
}

bool jpeg_has_end_of_image(std::span<const uint8_t> s) {
    return walk_jpeg_markers(s, [](uint8_t, std::span<const uint8_t>) { return true; });
}

uint32_t count_jpeg_scans(std::span<const uint8_t> s, uint32_t limit) {
    uint32_t scans = 0;
    walk_jpeg_markers(s, [&](uint8_t code, std::span<const uint8_t>) {
        if (code == 0xDA) ++scans;
        return scans <= limit;
    });
    return scans;
}

JpegWork estimate_jpeg_work(std::span<const uint8_t> s) {
    JpegWork work;
    std::optional<JpegFrameHeader> frame;
    std::vector<FrameComponent> components;
    walk_jpeg_markers(s, [&](uint8_t code, std::span<const uint8_t> payload) {
        if (is_sof_marker(code) && !frame && payload.size() >= 6) {
            frame = frame_header(code, payload);
            for (size_t at = 6; at + 3 <= payload.size() && components.size() < frame->components; at += 3)
                components.push_back({payload[at], uint8_t(std::max(payload[at + 1] >> 4, 1)),
                                      uint8_t(std::max(payload[at + 1] & 0x0F, 1))});
            // A progressive frame keeps every block until its last scan, then walks them all.
            if (is_progressive(code)) work.blocks += scan_blocks(*frame, components, {});
        }
        if (code != 0xDA) return true;
        ++work.scans;
        if (frame) work.blocks += scan_blocks(*frame, components, payload);
        return work.scans <= kMaxJpegScans;
    });
    return work;
}

std::optional<std::string> refuse_jpeg_work(std::span<const uint8_t> stream) {
    const JpegWork work = estimate_jpeg_work(stream);
    if (work.scans > kMaxJpegScans) return fmt::format(text_of(Text::TooManyScans), kMaxJpegScans);
    if (work.blocks <= kJpegFreeBlocks + kJpegBlocksPerByte * uint64_t{stream.size()}) return std::nullopt;
    return fmt::format(text_of(Text::TooManyBlockScans), stream.size(), work.blocks);
}

//-----------------------------------------------------------------------------------------
// libjpeg-turbo
//
// The library reports fatal errors through error_exit, which must not return: it jumps
// back to the setjmp of the call in progress. Only this file's C-style functions sit
// between the two, and none of them owns anything that needs a destructor.
//-----------------------------------------------------------------------------------------

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    std::vector<std::string>* warnings;  // the library's warnings, each text once
};

// The library's own count of the scans it has begun, checked before it absorbs more input:
// a scan beyond kMaxJpegScans ends the decoding as a failure, whatever our walk of the
// markers counted before.
void limit_scans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= static_cast<int>(kMaxJpegScans)) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->pub.msg_code = 0;
    std::snprintf(err->message, sizeof err->message, "%s",
                  fmt::format(text_of(Text::TooManyScans), kMaxJpegScans).c_str());
    std::longjmp(err->jump, 1);
}

[[noreturn]] void error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

constexpr size_t kMaxWarnings = 4;
constexpr int kEndOfImage = 0xD9;
constexpr int kRestart0 = 0xD0, kRestart7 = 0xD7;

// The library works around corrupt data with a warning and goes on; where its data ran
// out it decodes on over nothing, filling the rest with mid-grey. Data that runs out ends
// the decoding as a failure: a Huffman scan meets a marker where its data should go on
// (the end of image, or of the bytes, where the source inserts one; the next scan; a
// restart marker before its interval is complete), or a restart marker never comes (another
// marker stands where it should). Any other warning is kept for the frame. Trace messages
// are not printed.
void emit_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    ++err->pub.num_warnings;
    const auto fail = [&](Text text) {
        std::snprintf(err->message, sizeof err->message, "%s", text_of(text));
        std::longjmp(err->jump, 1);
    };
    if (err->pub.msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor)
        fail(reinterpret_cast<j_decompress_ptr>(cinfo)->unread_marker == kEndOfImage ? Text::StreamEndsEarly
                                                                                      : Text::ScanDataEndsEarly);
    const int found = err->pub.msg_parm.i[0];
    if (err->pub.msg_code == JWRN_MUST_RESYNC && (found < kRestart0 || found > kRestart7))
        fail(Text::RestartMarkerMissing);
    if (err->warnings == nullptr || err->warnings->size() >= kMaxWarnings) return;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    if (std::find(err->warnings->begin(), err->warnings->end(), text) == err->warnings->end())
        err->warnings->emplace_back(text);
}

int colour_space_components(J_COLOR_SPACE space) {
    switch (space) {
        case JCS_GRAYSCALE: return 1;
        case JCS_RGB: case JCS_YCbCr: case JCS_EXT_RGB: case JCS_EXT_BGR: case JCS_RGB565: return 3;
        case JCS_CMYK: case JCS_YCCK: case JCS_EXT_RGBX: case JCS_EXT_BGRX: case JCS_EXT_XBGR:
        case JCS_EXT_XRGB: case JCS_EXT_RGBA: case JCS_EXT_BGRA: case JCS_EXT_ABGR: case JCS_EXT_ARGB:
            return 4;
        default: return 0;
    }
}

}  // namespace

struct Jpeg8Decoder::State {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    std::vector<std::string> warnings;
    std::span<const uint8_t> stream;
    bool created = false;
    bool header_read = false;
};

Jpeg8Decoder::Jpeg8Decoder(std::span<const uint8_t> stream) : state_(std::make_unique<State>()) {
    state_->stream = stream;
    state_->err.warnings = &state_->warnings;
}

Jpeg8Decoder::~Jpeg8Decoder() {
    if (state_->created) jpeg_destroy_decompress(&state_->cinfo);
}

namespace {

// The setjmp bodies. They return false with err.message set when the library failed.
bool run_read_header(jpeg_decompress_struct& cinfo, ErrorManager& err, std::span<const uint8_t> stream,
                     bool& created) {
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = error_exit;
    err.pub.emit_message = emit_message;
    if (setjmp(err.jump)) return false;
    jpeg_create_decompress(&cinfo);
    created = true;
    jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&cinfo, TRUE);
    return true;
}

enum class RunResult { Done, Failed, Layout };

// The library's text for a failure; running out of memory is no fault of the stream and
// leaves as std::bad_alloc.
std::string failure(const ErrorManager& err) {
    if (err.pub.msg_code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
    return err.message;
}

// Rows are appended to out as they are decoded: memory the stream cannot fill is never
// touched (a damaged stream that claims a huge image ends after the rows its data holds).
RunResult run_decode(jpeg_decompress_struct& cinfo, ErrorManager& err, std::vector<uint8_t>& out, size_t stride,
                     int components) {
    if (setjmp(err.jump)) return RunResult::Failed;
    jpeg_start_decompress(&cinfo);
    // The rows are laid out for the size and colour asked for; anything else is refused.
    if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
        cinfo.output_components != components) {
        jpeg_abort_decompress(&cinfo);
        return RunResult::Layout;
    }
    // The buffer grows by about a mebibyte of rows at a time.
    const size_t chunk = std::max<size_t>(1, (size_t{1} << 20) / stride) * stride;
    while (cinfo.output_scanline < cinfo.output_height) {
        const size_t at = size_t{cinfo.output_scanline} * stride;
        if (at + stride > out.size()) out.resize(std::min(out.capacity(), at + chunk));
        JSAMPROW row = out.data() + at;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;  // cannot happen with a memory source
    }
    out.resize(size_t{cinfo.output_scanline} * stride);
    jpeg_abort_decompress(&cinfo);
    return RunResult::Done;
}

}  // namespace

std::optional<std::string> Jpeg8Decoder::read_header(JpegOutput output, uint32_t max_width, uint32_t max_height) {
    State& s = *state_;
    if (s.created) return std::string(text_of(Text::DecoderAlreadyUsed));
    if (auto refusal = refuse_jpeg_work(s.stream)) return refusal;
    if (!run_read_header(s.cinfo, s.err, s.stream, s.created)) return failure(s.err);
    if (s.cinfo.image_width > max_width || s.cinfo.image_height > max_height)
        return fmt::format(text_of(Text::JpegImageTooLarge), s.cinfo.image_width, s.cinfo.image_height, max_width,
                           max_height);
    switch (output) {
        case JpegOutput::Grey: s.cinfo.out_color_space = JCS_GRAYSCALE; break;
        case JpegOutput::Rgb: s.cinfo.out_color_space = JCS_RGB; break;
        case JpegOutput::StreamOwn:
            if (s.cinfo.jpeg_color_space == JCS_UNKNOWN) return std::string(text_of(Text::NoColourSpace));
            s.cinfo.out_color_space = s.cinfo.jpeg_color_space;
            break;
    }
    // The slow integer transform: the exact one every other IJG-based decoder uses too.
    s.cinfo.dct_method = JDCT_ISLOW;
    s.progress.progress_monitor = limit_scans;
    s.cinfo.progress = &s.progress;
    s.header_read = true;
    return std::nullopt;
}

uint32_t Jpeg8Decoder::width() const { return state_->cinfo.image_width; }
uint32_t Jpeg8Decoder::height() const { return state_->cinfo.image_height; }
int Jpeg8Decoder::output_components() const { return colour_space_components(state_->cinfo.out_color_space); }

std::variant<std::vector<uint8_t>, std::string> Jpeg8Decoder::decode() {
    State& s = *state_;
    if (!s.header_read) return std::string(text_of(Text::HeadersNotRead));
    const size_t stride = size_t{s.cinfo.image_width} * static_cast<size_t>(output_components());
    if (stride == 0) return std::string(text_of(Text::NoOutputComponents));
    std::vector<uint8_t> out;
    out.reserve(stride * s.cinfo.image_height);
    switch (run_decode(s.cinfo, s.err, out, stride, output_components())) {
        case RunResult::Done: return out;
        case RunResult::Failed: return failure(s.err);
        case RunResult::Layout: break;
    }
    return std::string(text_of(Text::UnexpectedOutputLayout));
}

const std::vector<std::string>& Jpeg8Decoder::warnings() const { return state_->warnings; }

}  // namespace codecs
