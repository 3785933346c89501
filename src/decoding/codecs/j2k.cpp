// JPEG 2000 frames decoded by OpenJPEG from memory, once the codestream has been read and
// its work held to its length.
#include "decoding/codecs/j2k.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <memory>
#include <optional>
#include <string>

#include <openjpeg.h>
#include <csetjmp>
#include <csignal>
#include <mutex>

#include "common/memory_budget.hpp"
#include "common/worker.hpp"
#include "decoding/codecs/codec_texts.hpp"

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
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#else
    LeakCheckPause() = default;
#endif
    LeakCheckPause(const LeakCheckPause&) = delete;
    LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};

// One codec reading one codestream from memory; the error handler writes to `error`, so the
// object stays where it was made.
struct Decoder {
    MemoryStream memory;
    std::string error;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec;
    std::unique_ptr<opj_image_t, ImageDeleter> image;

    explicit Decoder(std::span<const uint8_t> codestream) : memory{codestream.data(), codestream.size()} {}
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    std::string failure(const std::string& otherwise) const { return error.empty() ? otherwise : error; }

    // The library's first error, else `otherwise`. The library says when an allocation
    // failed ("Not enough memory to decode tile", "Cannot decode tile, memory error",
    // "Error allocating tile component data.", "Size of tile data exceeds system limits"):
    // that is no fault of the stream, and leaves as std::bad_alloc.
    J2kFailure failed(const std::string& otherwise) const {
        std::string lower = error;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* sign : {"memory", "allocat", "exceeds system limits"})
            if (lower.find(sign) != std::string::npos) throw std::bad_alloc();
        return J2kFailure{failure(otherwise)};
    }

    // A new codec from the codestream's start up to its main header read: on this thread
    // alone when guarded, else with decoder threads. Nothing on success, else the failure.
    std::optional<std::string> open(bool guarded) {
        image.reset();
        codec.reset();
        stream.reset();
        error.clear();
        memory.position = 0;
        stream.reset(opj_stream_create(64 * 1024, OPJ_TRUE));
        codec.reset(opj_create_decompress(OPJ_CODEC_J2K));
        if (!stream || !codec) return text_of(Text::DecoderNotCreated);
        opj_stream_set_user_data(stream.get(), &memory, nullptr);
        opj_stream_set_user_data_length(stream.get(), memory.size);
        opj_stream_set_read_function(stream.get(), read_fn);
        opj_stream_set_skip_function(stream.get(), skip_fn);
        opj_stream_set_seek_function(stream.get(), seek_fn);
        opj_set_error_handler(codec.get(), keep_error, &error);
        opj_set_warning_handler(codec.get(), ignore_message, nullptr);
        opj_set_info_handler(codec.get(), ignore_message, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!opj_setup_decoder(codec.get(), &parameters)) return failure(text_of(Text::DecoderSetupFailed));
        if (opj_has_thread_support()) {
            // Code blocks decode in parallel: a large mammogram otherwise takes most of a
            // second. A guarded decode asks for no threads at all, since the library also
            // starts them by itself when OPJ_NUM_THREADS is set.
            const unsigned cores = std::clamp(worker::processors(), 1u, 8u);
            if (!opj_codec_set_threads(codec.get(), guarded ? 0 : static_cast<int>(cores)) && guarded)
                return text_of(Text::DecoderNotOnOneThread);
        }
        opj_image_t* raw_image = nullptr;
        const bool header_ok = opj_read_header(stream.get(), codec.get(), &raw_image);
        image.reset(raw_image);
        if (!header_ok || !image) return failure(text_of(Text::HeaderUnreadable));
        return std::nullopt;
    }

    // Whether the library, having read the main header, gives some component HT
    // code-blocks. When it cannot say, it counts as yes.
    bool library_sees_high_throughput() const {
        constexpr OPJ_UINT32 kHtBlocks = 0x40;
        opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get());
        if (info == nullptr) return true;
        bool ht = info->m_default_tile_info.tccp_info == nullptr;
        for (OPJ_UINT32 c = 0; !ht && c < info->nbcomps; ++c)
            ht = (info->m_default_tile_info.tccp_info[c].cblksty & kHtBlocks) != 0;
        opj_destroy_cstr_info(&info);
        return ht;
    }
};

}  // namespace

std::variant<std::vector<uint8_t>, J2kFailure> decode_j2k(std::span<const uint8_t> frame, const J2kHeader& header,
                                                          unsigned bytes_per_sample) {
    using Result = std::variant<std::vector<uint8_t>, J2kFailure>;
    const auto fail = [](std::string text) { return Result{J2kFailure{std::move(text)}}; };
    const size_t pixels = size_t{header.width} * header.height;
    if (header.subsampled) return fail(text_of(Text::SubsampledComponents));
    if (bytes_per_sample != 1 && bytes_per_sample != 2 && bytes_per_sample != 4)
        return fail(text_of(Text::UnsupportedSampleWidth));
    // The main header and each tile-part header as the library may read them: the work is
    // refused, or its memory waited for, before the library sets up a single tile.
    const auto codestream = frame.subspan(header.codestream_offset);
    J2kWork work = estimate_j2k_codestream(frame, header, bytes_per_sample);
    if (auto refusal = refuse_j2k_work(work, header.codestream_bytes)) return *refusal;
    const memory_budget::Lease lease = memory_budget::decoding(kJ2kMemoryCap).acquire(work.memory_bytes);

    // HT codestreams decode on this thread, where an assertion can be caught. Our walk of
    // the headers decides first; the library's own reading of the main header has the last
    // word, and a codestream it reads as HT starts again on the guarded path, its work held
    // to what one thread may take.
    bool guarded = header.high_throughput;
    std::optional<LeakCheckPause> pause;  // outlives the decoder
    Decoder decoder(codestream);
    for (;;) {
        if (guarded) {
            pause.emplace();
            install_abort_guard();
        }
        if (auto failure = decoder.open(guarded)) return decoder.failed(*failure);
        if (guarded || !decoder.library_sees_high_throughput()) break;
        guarded = true;
        work.one_thread = true;
        if (auto refusal = refuse_j2k_work(work, header.codestream_bytes)) return *refusal;
    }

    opj_codec_t* codec = decoder.codec.get();
    opj_stream_t* stream = decoder.stream.get();
    const auto& image = decoder.image;
    if (guarded) {
        switch (decode_guarded(codec, stream, image.get())) {
            case GuardedResult::Decoded: break;
            case GuardedResult::Failed: return decoder.failed(text_of(Text::CodestreamUndecodable));
            case GuardedResult::Aborted: return fail(text_of(Text::CorruptCodeBlocks));
        }
    } else if (!opj_decode(codec, stream, image.get()) || !opj_end_decompress(codec, stream)) {
        return decoder.failed(text_of(Text::CodestreamUndecodable));
    }

    if (image->numcomps != header.components) return fail(text_of(Text::ComponentCountDiffers));
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.data == nullptr || comp.w != header.width || comp.h != header.height)
            return fail(text_of(Text::ComponentSizeDiffers));
    }
    std::vector<uint8_t> out(pixels * header.components * bytes_per_sample);
    switch (bytes_per_sample) {
        case 1: interleave<uint8_t>(*image, pixels, out.data()); break;
        case 2: interleave<uint16_t>(*image, pixels, out.data()); break;
        default: interleave<uint32_t>(*image, pixels, out.data()); break;
    }
    return Result{std::move(out)};
}

}  // namespace codecs
