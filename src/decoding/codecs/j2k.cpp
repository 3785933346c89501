#include "decoding/codecs/j2k.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <openjpeg.h>
#include <csetjmp>
#include <csignal>
#include <mutex>

// GCC and clang say "built with AddressSanitizer" each in their own way.
#if defined(__SANITIZE_ADDRESS__)
#define BREVALT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BREVALT_ASAN 1
#endif
#endif
#if defined(BREVALT_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace codecs {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// The start of the contiguous codestream box ("jp2c") of a JP2 file; nothing when the
// boxes do not lead to one.
std::optional<size_t> jp2_codestream(std::span<const uint8_t> s) {
    size_t at = 0;
    while (at + 8 <= s.size()) {
        uint64_t length = be32(s.data() + at);
        const uint32_t type = be32(s.data() + at + 4);
        size_t header = 8;
        if (length == 1) {
            if (at + 16 > s.size()) return std::nullopt;
            length = uint64_t{be32(s.data() + at + 8)} << 32 | be32(s.data() + at + 12);
            header = 16;
        } else if (length == 0) {
            length = s.size() - at;
        }
        if (type == 0x6A703263) return at + header;  // "jp2c"
        if (length < header || length > s.size() - at) return std::nullopt;
        at += static_cast<size_t>(length);
    }
    return std::nullopt;
}

// Where SOC followed by SIZ begins: at the start, inside the JP2 boxes, or, for wrappers
// that do not follow the box rules, wherever the pair first appears.
std::optional<size_t> find_codestream(std::span<const uint8_t> s) {
    const auto is_soc_siz = [&](size_t at) {
        return at + 4 <= s.size() && s[at] == 0xFF && s[at + 1] == 0x4F && s[at + 2] == 0xFF && s[at + 3] == 0x51;
    };
    if (is_soc_siz(0)) return size_t{0};
    if (s.size() >= sizeof kJp2Signature && std::memcmp(s.data(), kJp2Signature, sizeof kJp2Signature) == 0) {
        if (auto at = jp2_codestream(s); at && is_soc_siz(*at)) return at;
    }
    static constexpr uint8_t kSocSiz[4] = {0xFF, 0x4F, 0xFF, 0x51};
    const auto it = std::search(s.begin(), s.end(), std::begin(kSocSiz), std::end(kSocSiz));
    if (it == s.end()) return std::nullopt;
    return static_cast<size_t>(it - s.begin());
}

// Whether marker segments from `at` on announce high-throughput coding (ISO/IEC 15444-15):
// a CAP segment, or a COD or COC segment whose code-block style has the HT bit. Stops at
// SOT, SOD or a segment that does not fit, and leaves `at` there.
bool segments_announce_ht(std::span<const uint8_t> s, size_t& at, uint16_t components) {
    constexpr uint8_t kHtBlocks = 0x40;
    while (at + 4 <= s.size() && s[at] == 0xFF) {
        const uint8_t code = s[at + 1];
        const size_t length = be16(s.data() + at + 2);
        if (code == 0x90 || code == 0x93 || length < 2 || at + 2 + length > s.size()) break;  // SOT, SOD
        const auto payload = s.subspan(at + 4, length - 2);
        if (code == 0x50) return true;                                             // CAP
        if (code == 0x52 && payload.size() > 8 && (payload[8] & kHtBlocks)) return true;  // COD
        const size_t index = components < 257 ? 1 : 2;
        if (code == 0x53 && payload.size() > index + 4 && (payload[index + 4] & kHtBlocks)) return true;  // COC
        at += 2 + length;
    }
    return false;
}

// Whether the main header (after SIZ) or any tile-part header announces high-throughput
// coding: a tile-part may switch its tile's code-blocks to it, and the library then
// decodes them just the same.
bool uses_high_throughput(std::span<const uint8_t> s, uint16_t components) {
    size_t at = 0;
    if (segments_announce_ht(s, at, components)) return true;
    // Tile-parts: SOT (Lsot, Isot, Psot, TPsot, TNsot), header segments, SOD, data. Psot
    // counts from the SOT marker; 0 means the tile-part runs to the end.
    while (at + 12 <= s.size() && s[at] == 0xFF && s[at + 1] == 0x90) {
        const size_t start = at;
        const size_t length = be16(s.data() + at + 2);
        const size_t psot = be32(s.data() + at + 6);
        if (length < 10) return false;
        at += 2 + length;
        if (segments_announce_ht(s, at, components)) return true;
        if (psot == 0 || psot < 14) return false;
        at = start + psot;
    }
    return false;
}

}  // namespace

std::variant<J2kHeader, std::string> read_j2k_header(std::span<const uint8_t> frame) {
    const auto start = find_codestream(frame);
    if (!start) return std::string("no JPEG 2000 codestream");
    const auto s = frame.subspan(*start + 4);  // past SOC and the SIZ marker
    if (s.size() < 38) return std::string("image and size segment cut short");
    const uint16_t length = be16(s.data());
    const uint16_t components = be16(s.data() + 36);
    if (components == 0 || length != 38 + 3u * components || s.size() < length)
        return std::string("image and size segment cut short");
    const uint32_t xsiz = be32(s.data() + 4), ysiz = be32(s.data() + 8);
    const uint32_t xosiz = be32(s.data() + 12), yosiz = be32(s.data() + 16);
    if (xosiz >= xsiz || yosiz >= ysiz) return std::string("empty image area");
    J2kHeader h;
    h.high_throughput = uses_high_throughput(s.subspan(length), components);
    h.codestream_offset = *start;
    h.width = xsiz - xosiz;
    h.height = ysiz - yosiz;
    h.components = components;
    for (uint16_t c = 0; c < components; ++c) {
        const uint8_t* p = s.data() + 38 + 3 * c;
        const uint8_t precision = static_cast<uint8_t>((p[0] & 0x7F) + 1);
        h.precision = std::max(h.precision, precision);
        if (c == 0) h.is_signed = (p[0] & 0x80) != 0;
        if (p[1] != 1 || p[2] != 1) h.subsampled = true;
    }
    return h;
}

namespace {

struct MemoryStream {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

OPJ_SIZE_T read_fn(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* m = static_cast<MemoryStream*>(user);
    if (m->position >= m->size) return static_cast<OPJ_SIZE_T>(-1);
    const size_t n = std::min<size_t>(bytes, m->size - m->position);
    std::memcpy(buffer, m->data + m->position, n);
    m->position += n;
    return n;
}

OPJ_OFF_T skip_fn(OPJ_OFF_T bytes, void* user) {
    auto* m = static_cast<MemoryStream*>(user);
    if (bytes < 0) {
        const size_t back = std::min<size_t>(static_cast<size_t>(-bytes), m->position);
        m->position -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    const size_t n = std::min<size_t>(static_cast<size_t>(bytes), m->size - m->position);
    m->position += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL seek_fn(OPJ_OFF_T offset, void* user) {
    auto* m = static_cast<MemoryStream*>(user);
    if (offset < 0 || static_cast<uint64_t>(offset) > m->size) return OPJ_FALSE;
    m->position = static_cast<size_t>(offset);
    return OPJ_TRUE;
}

void keep_error(const char* message, void* user) {
    auto* text = static_cast<std::string*>(user);
    if (!text->empty() || message == nullptr) return;  // the first error is the cause
    *text = message;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
}

void ignore_message(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

template <typename T>
void interleave(const opj_image_t& image, size_t pixels, uint8_t* out) {
    const size_t n = image.numcomps;
    for (size_t c = 0; c < n; ++c) {
        const OPJ_INT32* src = image.comps[c].data;
        uint8_t* dst = out + c * sizeof(T);
        for (size_t p = 0; p < pixels; ++p) {
            const auto value = static_cast<T>(static_cast<uint32_t>(src[p]));
            std::memcpy(dst + p * n * sizeof(T), &value, sizeof(T));
        }
    }
}

}  // namespace

//-----------------------------------------------------------------------------------------
// Assertion guard
//
// libopenjp2 checks some of the data its HT block decoder reads with assert(), and the
// distribution builds it with assertions on: a few changed bytes then abort the process.
// While a thread decodes an HT codestream (on that thread alone, no decoder threads), an
// abort it raises jumps back to the call, which fails. The library's allocations of the
// interrupted call are lost; only OpenJPEG's C frames lie between the jump and its target.
//-----------------------------------------------------------------------------------------

namespace {

thread_local sigjmp_buf* t_abort_target = nullptr;
struct sigaction g_previous_abort {};

void on_abort(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* target = t_abort_target) {
        t_abort_target = nullptr;
        siglongjmp(*target, 1);
    }
    // An abort elsewhere: the handler that was there before ours decides; returning lets
    // abort() end the process.
    if (g_previous_abort.sa_flags & SA_SIGINFO) {
        if (g_previous_abort.sa_sigaction != nullptr) g_previous_abort.sa_sigaction(signal, info, context);
    } else if (g_previous_abort.sa_handler != SIG_DFL && g_previous_abort.sa_handler != SIG_IGN) {
        g_previous_abort.sa_handler(signal);
    }
}

void install_abort_guard() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = on_abort;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGABRT, &action, &g_previous_abort);
    });
}

enum class GuardedResult { Decoded, Failed, Aborted };

GuardedResult decode_guarded(opj_codec_t* codec, opj_stream_t* stream, opj_image_t* image) {
    sigjmp_buf target;
    if (sigsetjmp(target, 1) != 0) return GuardedResult::Aborted;
    t_abort_target = &target;
    const bool ok = opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
    t_abort_target = nullptr;
    return ok ? GuardedResult::Decoded : GuardedResult::Failed;
}

// What a guarded decode loses when it is interrupted is the library's, not a leak of ours:
// the pause spans the codec's whole life on this thread, from its creation on.
struct LeakCheckPause {
#if defined(BREVALT_ASAN)
    bool on = false;
    explicit LeakCheckPause(bool pause) : on(pause) {
        if (on) __lsan_disable();
    }
    ~LeakCheckPause() {
        if (on) __lsan_enable();
    }
#else
    explicit LeakCheckPause(bool) {}
#endif
};

}  // namespace

std::variant<std::vector<uint8_t>, std::string> decode_j2k(std::span<const uint8_t> frame, const J2kHeader& header,
                                                           unsigned bytes_per_sample) {
    using Result = std::variant<std::vector<uint8_t>, std::string>;
    const size_t pixels = size_t{header.width} * header.height;
    if (header.subsampled) return "sub-sampled components are not supported";

    MemoryStream memory{frame.data() + header.codestream_offset, frame.size() - header.codestream_offset};
    [[maybe_unused]] const LeakCheckPause pause(header.high_throughput);
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(64 * 1024, OPJ_TRUE));
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(OPJ_CODEC_J2K));
    if (!stream || !codec) return "decoder cannot be created";
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), memory.size);
    opj_stream_set_read_function(stream.get(), read_fn);
    opj_stream_set_skip_function(stream.get(), skip_fn);
    opj_stream_set_seek_function(stream.get(), seek_fn);

    std::string error;
    opj_set_error_handler(codec.get(), keep_error, &error);
    opj_set_warning_handler(codec.get(), ignore_message, nullptr);
    opj_set_info_handler(codec.get(), ignore_message, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return error.empty() ? "decoder setup failed" : error;
    // Code blocks decode in parallel: a large mammogram otherwise takes most of a second.
    // HT codestreams stay on this thread, where an assertion can be caught.
    if (header.high_throughput) install_abort_guard();
    if (!header.high_throughput && opj_has_thread_support()) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        opj_codec_set_threads(codec.get(), static_cast<int>(std::min(cores, 8u)));
    }

    opj_image_t* raw_image = nullptr;
    const bool header_ok = opj_read_header(stream.get(), codec.get(), &raw_image);
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw_image);
    if (!header_ok || !image) return error.empty() ? "codestream header cannot be read" : error;
    if (header.high_throughput) {
        switch (decode_guarded(codec.get(), stream.get(), image.get())) {
            case GuardedResult::Decoded: break;
            case GuardedResult::Failed: return error.empty() ? "codestream cannot be decoded" : error;
            case GuardedResult::Aborted: return "corrupt code-block data (the decoder's own check failed)";
        }
    } else if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
        return error.empty() ? "codestream cannot be decoded" : error;
    }

    if (image->numcomps != header.components) return "decoded component count differs from the codestream header";
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.data == nullptr || comp.w != header.width || comp.h != header.height)
            return "decoded component size differs from the codestream header";
    }
    if (bytes_per_sample != 1 && bytes_per_sample != 2 && bytes_per_sample != 4) return "unsupported sample width";
    std::vector<uint8_t> out(pixels * header.components * bytes_per_sample);
    switch (bytes_per_sample) {
        case 1: interleave<uint8_t>(*image, pixels, out.data()); break;
        case 2: interleave<uint16_t>(*image, pixels, out.data()); break;
        default: interleave<uint32_t>(*image, pixels, out.data()); break;
    }
    return Result{std::move(out)};
}

}  // namespace codecs
