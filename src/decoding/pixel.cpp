// A frame's stored samples into what the viewer shows: grey samples in modality units,
// colour converted to RGB.
#include "decoding/pixel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/parallel.hpp"
#include "decoding/decode_texts.hpp"
#include "dicom/attrs.hpp"

namespace pixel {

namespace {

using parallel::for_blocks;

// What every sample of one frame shares: where the stored bits sit and how to extend them.
struct SampleBits {
    // The number of bits below the stored ones. With Bits Stored 12 and High Bit 11 the shift is
    // 0, the mask 0xFFF, and the sign bit 0x800 when signed.
    uint32_t shift;
    uint32_t mask;
    uint32_t sign_bit;  // 0 for unsigned samples
};

SampleBits sample_bits(const SampleFormat& f) {
    SampleBits b{};
    b.shift = static_cast<uint32_t>(f.high_bit + 1 - f.bits_stored);
    // A 32-bit shift would be undefined, so 32 stored bits get the full mask directly.
    b.mask = f.bits_stored >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << f.bits_stored) - 1;
    b.sign_bit = f.is_signed ? uint32_t{1} << (f.bits_stored - 1) : 0;
    return b;
}

// Each of the out.size() samples is copied from sizeof(Raw) bytes in host order, shifted, masked,
// sign-extended, then scaled in double and rounded once to float.
template <typename Raw>
void convert_samples(std::span<const uint8_t> bytes, const SampleFormat& format, double slope, double intercept,
                     std::span<float> out) {
    const SampleBits bits = sample_bits(format);
    const uint8_t* src = bytes.data();
    float* dst = out.data();
    auto convert = [=](size_t i) {
        Raw raw;
        std::memcpy(&raw, src + i * sizeof(Raw), sizeof(Raw));
        const uint32_t v = (static_cast<uint32_t>(raw) >> bits.shift) & bits.mask;
        // v − 2^Bits Stored when the sign bit is set.
        const int64_t s = static_cast<int64_t>(v) - (static_cast<int64_t>(v & bits.sign_bit) << 1);
        const double scaled = static_cast<double>(s) * slope;
        dst[i] = static_cast<float>(scaled + intercept);
    };
    // Blocks cover disjoint index ranges, so each output float is written once.
    for_blocks(out.size(), [=](size_t begin, size_t end) {
        size_t i = begin;
#if defined(__SSE2__)
        // Used for 1- and 2-byte samples only; 4-byte samples go straight to the scalar loop.
        if constexpr (sizeof(Raw) <= 2) {
            // Eight samples at a time: stored bits of up to 16 fit 32-bit integers, which
            // convert to double exactly, and each step rounds as the line above does.
            const __m128i zero = _mm_setzero_si128();
            // _mm_srl_epi32 takes its count from the low 64 bits of a register, shifting all lanes
            // by the same amount.
            const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(bits.shift));
            const __m128i mask = _mm_set1_epi32(static_cast<int>(bits.mask));
            const __m128i sign = _mm_set1_epi32(static_cast<int>(bits.sign_bit));
            const __m128d factor = _mm_set1_pd(slope), offset = _mm_set1_pd(intercept);
            const auto four = [&](__m128i words, float* to) {
                const __m128i v = _mm_and_si128(_mm_srl_epi32(words, shift), mask);
                // The same sign extension as the scalar path, in 32-bit lanes.
                const __m128i s = _mm_sub_epi32(v, _mm_slli_epi32(_mm_and_si128(v, sign), 1));
                const __m128d low = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(s), factor), offset);
                const __m128d high =
                    _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(s, 0xEE)), factor), offset);
                _mm_storeu_ps(to, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
            };
            for (; i + 8 <= end; i += 8) {
                __m128i x;
                if constexpr (sizeof(Raw) == 2)
                    x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 2));
                else
                    x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)), zero);
                // The low and high four 16-bit values are widened to 32 bits and written as two
                // groups of four floats.
                four(_mm_unpacklo_epi16(x, zero), dst + i);
                four(_mm_unpackhi_epi16(x, zero), dst + i + 4);
            }
        }
#endif
        // Handles the tail of each block, the whole block for 4-byte samples, and every sample
        // when SSE2 is absent.
        for (; i < end; ++i) convert(i);
    });
}

std::optional<double> first_f64(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    // get_f64s never returns an empty list, so front() always has a value.
    auto values = attrs::get_f64s(ds, group, element);
    if (!values) return std::nullopt;
    return values->front();
}

struct RescaleValues {
    std::optional<double> slope;
    std::optional<double> intercept;
    bool any() const { return slope || intercept; }
};

RescaleValues rescale_values(const dicom::DataSet* ds) {
    // The first tag fills the slope and the second the intercept, following the field order of
    // RescaleValues.
    return {first_f64(ds, 0x0028, 0x1053), first_f64(ds, 0x0028, 0x1052)};
}

// Rescale values in the first Pixel Value Transformation item of a functional group item.
RescaleValues transformation_item_values(const dicom::DataSet* group_item) {
    const dicom::Element* seq = attrs::find_sequence(group_item, 0x0028, 0x9145);
    // Only the first item is consulted.
    if (!seq || seq->items.empty()) return {};
    return rescale_values(seq->items.front().get());
}

// round(v) half away from zero, clamped to 0 … 255; the same result as std::round and a
// clamp, without the library call. For 0 < v < 255.5 the fraction v − trunc(v) is exact.
uint8_t round_to_byte(float v) {
    // Written as !(v > 0) so that NaN also maps to 0.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    const int whole = static_cast<int>(v);
    // 12.5 gives 12 + 1 = 13, and 12.49 gives 12.
    return static_cast<uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

}  // namespace

// --- Grey samples -------------------------------------------------------------------

void convert_samples_8bit(std::span<const uint8_t> bytes, const SampleFormat& format, double slope, double intercept,
                          std::span<float> out) {
    convert_samples<uint8_t>(bytes, format, slope, intercept, out);
}

void convert_samples_16bit(std::span<const uint8_t> bytes, const SampleFormat& format, double slope,
                           double intercept, std::span<float> out) {
    convert_samples<uint16_t>(bytes, format, slope, intercept, out);
}

void convert_samples_32bit(std::span<const uint8_t> bytes, const SampleFormat& format, double slope,
                           double intercept, std::span<float> out) {
    convert_samples<uint32_t>(bytes, format, slope, intercept, out);
}

std::optional<std::string> check_samples(std::span<const uint8_t> bytes, size_t n, const SampleFormat& format) {
    if (auto error = decode::validate_bit_depths(format.bits_allocated, format.bits_stored, format.high_bit))
        return *error;
    // Bytes per sample, rounded up: 12 bits allocated give 2 bytes.
    const size_t width = (format.bits_allocated + 7u) / 8u;
    // n is bounded by the frame size limit, so n × width cannot overflow.
    if (bytes.size() < n * width)
        return fmt::format(decode::text_of(decode::Text::TruncatedSamples), bytes.size(), n * width);
    return std::nullopt;
}

namespace {

// Converts into any buffer type that has resize and data; the checks and texts of
// samples_to_f32.
template <typename Buffer>
Converted<Buffer> samples_into(std::span<const uint8_t> bytes, size_t n, const SampleFormat& format, double slope,
                               double intercept) {
    if (auto error = check_samples(bytes, n, format)) return *error;
    const size_t width = (format.bits_allocated + 7u) / 8u;
    Buffer out;
    // For the pooled frame buffer resize leaves old contents, but every element is overwritten
    // below.
    out.resize(n);
    const std::span<float> to(out.data(), n);
    switch (width) {
        case 1: convert_samples_8bit(bytes, format, slope, intercept, to); break;
        case 2: convert_samples_16bit(bytes, format, slope, intercept, to); break;
        // Any width above 2 reads 4-byte samples.
        default: convert_samples_32bit(bytes, format, slope, intercept, to); break;
    }
    return out;
}

}  // namespace

Converted<std::vector<float>> samples_to_f32(std::span<const uint8_t> bytes, size_t n, const SampleFormat& format,
                                             double slope, double intercept) {
    return samples_into<std::vector<float>>(bytes, n, format, slope, intercept);
}

Converted<decode::PixelVector<float>> samples_to_frame(std::span<const uint8_t> bytes, size_t n,
                                                      const SampleFormat& format, double slope, double intercept) {
    return samples_into<decode::PixelVector<float>>(bytes, n, format, slope, intercept);
}

// The sources are tried in order, and the first one holding either value is used alone. If the
// per-frame item has only an intercept, the slope stays 1 and the shared item is not consulted.
Rescale frame_rescale(const dicom::DataSet& dataset, uint32_t frame) {
    RescaleValues found;
    if (const auto* per_frame = attrs::find_sequence(&dataset, 0x5200, 0x9230);
        per_frame && per_frame->items.size() > frame)
        found = transformation_item_values(per_frame->items[frame].get());
    if (!found.any()) {
        if (const auto* shared = attrs::find_sequence(&dataset, 0x5200, 0x9229); shared && !shared->items.empty())
            found = transformation_item_values(shared->items.front().get());
    }
    if (!found.any()) found = rescale_values(&dataset);
    Rescale r;
    // A zero slope would collapse every sample to the intercept, so it keeps the default of 1.
    if (found.slope && *found.slope != 0.0) r.slope = *found.slope;
    if (found.intercept) r.intercept = *found.intercept;
    return r;
}

std::pair<float, float> min_max_parallel(std::span<const float> values) {
    using Range = std::pair<float, float>;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The identity for the fold: any finite value replaces both ends.
    const Range empty{kInf, -kInf};
    auto fold = [&](size_t begin, size_t end, Range acc) {
        const float* v = values.data();
        size_t i = begin;
#if defined(__SSE2__)
        // Sixteen at a time in vector registers (the plain loop below runs branch by branch,
        // a millisecond for a 512² frame); a value that is not finite counts as no value.
        const __m128 max_finite = _mm_set1_ps(std::numeric_limits<float>::max());
        // Clearing the sign bit gives |x| for the finiteness test.
        const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const __m128 pos_inf = _mm_set1_ps(kInf), neg_inf = _mm_set1_ps(-kInf);
        __m128 lo[4] = {pos_inf, pos_inf, pos_inf, pos_inf};
        __m128 hi[4] = {neg_inf, neg_inf, neg_inf, neg_inf};
        for (; i + 16 <= end; i += 16)
            for (int k = 0; k < 4; ++k) {
                const __m128 x = _mm_loadu_ps(v + i + 4 * k);
                // |x| <= max is false for infinities and NaN.
                const __m128 finite = _mm_cmple_ps(_mm_and_ps(x, abs_mask), max_finite);
                const __m128 kept = _mm_and_ps(finite, x);
                // Non-finite lanes are replaced by +inf for the minimum and by -inf for the
                // maximum, so they never win either side.
                lo[k] = _mm_min_ps(lo[k], _mm_or_ps(kept, _mm_andnot_ps(finite, pos_inf)));
                hi[k] = _mm_max_ps(hi[k], _mm_or_ps(kept, _mm_andnot_ps(finite, neg_inf)));
            }
        alignas(16) float lows[16], highs[16];
        for (int k = 0; k < 4; ++k) {
            _mm_store_ps(lows + 4 * k, lo[k]);
            _mm_store_ps(highs + 4 * k, hi[k]);
        }
        // Merges the sixteen lane results into the block's accumulator before the scalar tail.
        for (int k = 0; k < 16; ++k) acc.first = std::min(acc.first, lows[k]), acc.second = std::max(acc.second, highs[k]);
#endif
        for (; i < end; ++i)
            if (std::isfinite(v[i])) acc.first = std::min(acc.first, v[i]), acc.second = std::max(acc.second, v[i]);
        return acc;
    };
    // Block results are merged by taking min and max; empty input returns the identity (+inf,
    // -inf).
    return parallel::reduce_blocks(values.size(), empty, fold, [](Range a, Range b) {
        return Range{std::min(a.first, b.first), std::max(a.second, b.second)};
    });
}

std::optional<std::pair<float, float>> sample_range(std::span<const float> values) {
    const auto range = min_max_parallel(values);
    // The maximum can reach the minimum only after at least one finite value has been seen.
    if (range.second >= range.first) return range;
    return std::nullopt;
}

// --- Colour samples -----------------------------------------------------------------

Converted<std::vector<uint8_t>> colour_to_rgb8(std::span<const uint8_t> bytes, size_t m,
                                               const SampleFormat& format) {
    if (auto error = decode::validate_bit_depths(format.bits_allocated, format.bits_stored, format.high_bit))
        return *error;
    const size_t width = (format.bits_allocated + 7u) / 8u;
    if (bytes.size() < m * width) return std::string(decode::text_of(decode::Text::TruncatedColour));
    // 8-bit samples are copied exactly as stored, with no masking.
    if (width == 1) return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(m));

    std::vector<uint8_t> out(m);
    const SampleBits bits = sample_bits(format);
    // Keeps the top 8 stored bits: with 12 bits stored the shift is 4, so 0xFFF becomes 0xFF.
    const uint32_t down = format.bits_stored > 8 ? format.bits_stored - 8u : 0u;
    const uint8_t* src = bytes.data();
    uint8_t* dst = out.data();
    // The argument's type only chooses the raw sample width for the loop.
    auto convert = [&](auto raw_type) {
        using Raw = decltype(raw_type);
        for_blocks(m, [=](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                Raw raw;
                std::memcpy(&raw, src + i * sizeof(Raw), sizeof(Raw));
                uint32_t v = (static_cast<uint32_t>(raw) >> bits.shift) & bits.mask;
                // A set sign bit means a negative sample, which is shown as 0.
                if (v & bits.sign_bit) v = 0;
                dst[i] = static_cast<uint8_t>(std::min<uint32_t>(v >> down, 255u));
            }
        });
    };
    if (width == 2)
        convert(uint16_t{});
    else
        convert(uint32_t{});
    return out;
}

// Cb and Cr are centred on 128. For the triple (100, 128, 228), cr is 100, giving r = 240.2 → 240,
// g = 28.59 → 29 and b = 100.
void ybr_full_to_rgb_chunks(std::span<uint8_t> triples) {
    uint8_t* p = triples.data();
    for_blocks(triples.size() / 3, [=](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            uint8_t* t = p + 3 * i;
            const float y = t[0];
            const float cb = static_cast<float>(t[1]) - 128.0f;
            const float cr = static_cast<float>(t[2]) - 128.0f;
            const float r = cr * 1.402f + y;
            const float g = (y - cb * 0.344136f) - cr * 0.714136f;
            const float b = cb * 1.772f + y;
            t[0] = round_to_byte(r);
            t[1] = round_to_byte(g);
            t[2] = round_to_byte(b);
        }
    });
}

// Rounds the size down to whole triples, so a trailing partial triple is left untouched.
void ybr_full_to_rgb(std::span<uint8_t> buffer) { ybr_full_to_rgb_chunks(buffer.first(buffer.size() / 3 * 3)); }

}  // namespace pixel
