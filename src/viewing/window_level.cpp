// Window/level of grey samples to bytes, and the box reduction of 8-bit pictures.
//
// The window loops run once per texture rebuild over every pixel of a frame, and for
// every cell of a linked grid during a window drag, so they are written for speed: the
// VOI function is chosen once per call (a template per function), every per-window term
// is computed once, and integer-valued samples (most CT, MR and radiography frames) are
// looked up in a table over the frame's value range. The table holds exactly what the
// direct computation gives for that value, so both paths produce the same bytes.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/parallel.hpp"
#include "viewing/window_level.hpp"

namespace pixel {

namespace {

using parallel::for_blocks;

// The terms of one window that do not depend on the sample.
struct VoiParams {
    double centre = 0;
    double width = 1;             // after the floor
    double c1 = 0, w1 = 0;        // Linear: c' = centre − 0.5, w' = width − 1
    double lower = 0, upper = 0;  // Linear: c' − w'/2, c' + w'/2
    double exact_lower = 0, exact_upper = 0;  // LinearExact: centre − width/2, centre + width/2
    bool unit_width = false;                  // Linear with w' = 0
    bool invert = false;
};

VoiParams make_params(const Window& window, VoiFunction function, bool invert) {
    const double centre = window.centre, width = window.width;
    const double floor = function == VoiFunction::Linear ? 1.0 : DBL_MIN;
    VoiParams p;
    p.centre = centre;
    p.width = std::isnan(width) ? floor : std::max(width, floor);
    p.c1 = centre - 0.5;
    p.w1 = p.width - 1.0;
    p.lower = p.c1 - p.w1 / 2;
    p.upper = p.c1 + p.w1 / 2;
    p.unit_width = p.w1 == 0.0;
    p.exact_lower = centre - p.width / 2;
    p.exact_upper = centre + p.width / 2;
    p.invert = invert;
    return p;
}

// y rounded half away from zero and clamped to 0 … 255. A result that is not finite
// (an infinite window makes NaN) is 0: converting it would be undefined.
inline uint8_t to_byte(double y) {
    if (!(y > 0.0) || y == HUGE_VAL) return 0;
    if (y >= 255.0) return 255;
    const int whole = static_cast<int>(y);
    return static_cast<uint8_t>(whole + (y - whole >= 0.5 ? 1 : 0));  // y − trunc(y) is exact here
}

template <VoiFunction F>
inline uint8_t window_value(double x, const VoiParams& p) {
    uint8_t v = 0;
    if (std::isfinite(x)) {
        double y;
        if constexpr (F == VoiFunction::Linear) {
            if (x <= p.lower)
                y = 0.0;
            else if (p.unit_width || x > p.upper)
                y = 255.0;
            else
                y = ((x - p.c1) / p.w1 + 0.5) * 255.0;
        } else if constexpr (F == VoiFunction::LinearExact) {
            if (x <= p.exact_lower)
                y = 0.0;
            else if (x > p.exact_upper)
                y = 255.0;
            else
                y = ((x - p.centre) / p.width + 0.5) * 255.0;
        } else {
            y = 255.0 / (1.0 + std::exp(-4.0 * (x - p.centre) / p.width));
        }
        v = to_byte(y);
    }
    return p.invert ? static_cast<uint8_t>(255 - v) : v;
}

// Where the outputs go: one byte per sample, or one opaque grey RGBA pixel per sample.
// A table entry is what one sample writes.
struct ByteStore {
    using Entry = uint8_t;
    uint8_t* out;
    static Entry entry(uint8_t v) { return v; }
    void put(size_t i, Entry e) const { out[i] = e; }
};

struct RgbaStore {
    using Entry = uint32_t;
    uint8_t* out;
    static Entry entry(uint8_t v) {
        const uint8_t pixel[4] = {v, v, v, 255};
        Entry e;
        std::memcpy(&e, pixel, 4);
        return e;
    }
    void put(size_t i, Entry e) const { std::memcpy(out + 4 * i, &e, 4); }
};

// The entries of every integer value in [lo, lo + table size).
template <typename Entry>
struct Lut {
    int32_t lo = 0;
    float lo_f = 0, hi_f = 0;
    std::vector<Entry> table;
};

// Worth building when the range is small next to the sample count; bounded to ±2^30 so
// that the float bounds and the int conversion of a sample inside them are exact and safe.
template <VoiFunction F, typename Store>
std::optional<Lut<typename Store::Entry>> make_lut(const std::optional<std::pair<float, float>>& range, size_t count,
                                                   const VoiParams& p) {
    if (!range) return std::nullopt;
    const double lo = std::ceil(static_cast<double>(range->first));
    const double hi = std::floor(static_cast<double>(range->second));
    constexpr double kBound = 1073741824.0;
    if (!(lo >= -kBound && hi <= kBound && hi >= lo)) return std::nullopt;
    const double span = hi - lo + 1;
    const double limit = std::min(4194304.0, std::max(static_cast<double>(count) / 4, 4096.0));
    if (span > limit) return std::nullopt;
    Lut<typename Store::Entry> lut;
    lut.lo = static_cast<int32_t>(lo);
    lut.lo_f = static_cast<float>(lo);
    lut.hi_f = static_cast<float>(hi);
    lut.table.resize(static_cast<size_t>(span));
    for (size_t k = 0; k < lut.table.size(); ++k)
        lut.table[k] = Store::entry(window_value<F>(static_cast<double>(lut.lo + static_cast<int64_t>(k)), p));
    return lut;
}

// One sample through the table when it is an integer inside it, else computed.
template <VoiFunction F, typename Store>
inline void lut_one(float x, size_t i, const Lut<typename Store::Entry>& lut, const VoiParams& p, const Store& store) {
    if (x >= lut.lo_f && x <= lut.hi_f) {  // false for NaN
        const int32_t k = static_cast<int32_t>(x);
        const uint32_t index = static_cast<uint32_t>(k - lut.lo);
        if (index < lut.table.size() && static_cast<float>(k) == x) {
            store.put(i, lut.table[index]);
            return;
        }
    }
    store.put(i, Store::entry(window_value<F>(x, p)));
}

template <VoiFunction F, typename Store>
void lut_block(const float* src, size_t begin, size_t end, const Lut<typename Store::Entry>& lut, const VoiParams& p,
               const Store& store) {
    size_t i = begin;
#if defined(__SSE2__)
    // Four samples at a time: truncate, convert back, and look them up when all four are
    // integers inside the table (x == float(int(x)) is false for NaN and the infinities).
    const __m128i lo = _mm_set1_epi32(lut.lo);
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    const __m128i limit = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(lut.table.size()) ^ 0x80000000u));
    const auto* table = lut.table.data();
    for (; i + 4 <= end; i += 4) {
        const __m128 x = _mm_loadu_ps(src + i);
        const __m128i whole = _mm_cvttps_epi32(x);
        const __m128i exact = _mm_castps_si128(_mm_cmpeq_ps(_mm_cvtepi32_ps(whole), x));
        const __m128i index = _mm_sub_epi32(whole, lo);
        const __m128i inside = _mm_cmplt_epi32(_mm_xor_si128(index, sign), limit);  // unsigned index < size
        if (_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(exact, inside))) == 0xF) {
            alignas(16) uint32_t k[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(k), index);
            store.put(i, table[k[0]]);
            store.put(i + 1, table[k[1]]);
            store.put(i + 2, table[k[2]]);
            store.put(i + 3, table[k[3]]);
        } else {
            for (size_t j = i; j < i + 4; ++j) lut_one<F>(src[j], j, lut, p, store);
        }
    }
#endif
    for (; i < end; ++i) lut_one<F>(src[i], i, lut, p, store);
}

template <VoiFunction F, typename Store>
void window_loop(std::span<const float> samples, const VoiParams& p,
                 const std::optional<std::pair<float, float>>& range, const Store& store) {
    const auto lut = make_lut<F, Store>(range, samples.size(), p);
    const float* src = samples.data();
    if (!lut) {
        for_blocks(samples.size(), [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) store.put(i, Store::entry(window_value<F>(src[i], p)));
        });
        return;
    }
    for_blocks(samples.size(), [&](size_t begin, size_t end) { lut_block<F>(src, begin, end, *lut, p, store); });
}

template <typename Store>
void run_window(std::span<const float> samples, const Window& window, VoiFunction function, bool invert,
                const std::optional<std::pair<float, float>>& range, const Store& store) {
    const VoiParams p = make_params(window, function, invert);
    switch (function) {
        case VoiFunction::LinearExact: window_loop<VoiFunction::LinearExact>(samples, p, range, store); break;
        case VoiFunction::Sigmoid: window_loop<VoiFunction::Sigmoid>(samples, p, range, store); break;
        default: window_loop<VoiFunction::Linear>(samples, p, range, store); break;
    }
}

}  // namespace

uint8_t voi_byte(double sample, const Window& window, VoiFunction function, bool invert) {
    const VoiParams p = make_params(window, function, invert);
    switch (function) {
        case VoiFunction::LinearExact: return window_value<VoiFunction::LinearExact>(sample, p);
        case VoiFunction::Sigmoid: return window_value<VoiFunction::Sigmoid>(sample, p);
        default: return window_value<VoiFunction::Linear>(sample, p);
    }
}

std::vector<uint8_t> apply_voi_window(std::span<const float> samples, const Window& window, VoiFunction function,
                                      bool invert) {
    return apply_voi_window(samples, window, function, invert, std::nullopt);
}

std::vector<uint8_t> apply_voi_window(std::span<const float> samples, const Window& window, VoiFunction function,
                                      bool invert, std::optional<std::pair<float, float>> value_range) {
    std::vector<uint8_t> out(samples.size());
    apply_voi_window(samples, window, function, invert, value_range, out);
    return out;
}

void apply_voi_window(std::span<const float> samples, const Window& window, VoiFunction function, bool invert,
                      std::optional<std::pair<float, float>> value_range, std::span<uint8_t> out) {
    const size_t count = std::min(samples.size(), out.size());
    run_window(samples.first(count), window, function, invert, value_range, ByteStore{out.data()});
}

void apply_voi_window_rgba(std::span<const float> samples, const Window& window, VoiFunction function, bool invert,
                           std::optional<std::pair<float, float>> value_range, std::span<uint8_t> rgba) {
    const size_t count = std::min(samples.size(), rgba.size() / 4);
    run_window(samples.first(count), window, function, invert, value_range, RgbaStore{rgba.data()});
}

uint64_t downscale_factor(uint64_t width, uint64_t height, uint64_t limit) {
    limit = std::max<uint64_t>(limit, 1);
    const uint64_t longest = std::max(width, height);
    return std::max<uint64_t>(1, longest / limit + (longest % limit != 0 ? 1 : 0));
}

namespace {

// One output row: the block sums of source rows y0 … y1 − 1, then their means.
template <unsigned Channels>
void downscale_row(const uint8_t* src, uint64_t width, uint64_t y0, uint64_t y1, uint64_t f, uint64_t out_width,
                   std::vector<uint32_t>& sums, uint8_t* dst) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (uint64_t y = y0; y < y1; ++y) {
        const uint8_t* row = src + y * width * Channels;
        uint32_t* sum = sums.data();
        for (uint64_t x0 = 0; x0 < width; x0 += f, sum += Channels) {
            const uint64_t x1 = std::min(width, x0 + f);
            for (uint64_t x = x0; x < x1; ++x)
                for (unsigned k = 0; k < Channels; ++k) sum[k] += row[x * Channels + k];
        }
    }
    for (uint64_t ox = 0; ox < out_width; ++ox) {
        const uint64_t x0 = ox * f, x1 = std::min(width, x0 + f);
        const uint32_t count = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
        for (unsigned k = 0; k < Channels; ++k)
            dst[ox * Channels + k] = static_cast<uint8_t>(sums[ox * Channels + k] / count);
    }
}

}  // namespace

Picture downscale_box(std::span<const uint8_t> bytes, uint64_t width, uint64_t height, unsigned channels,
                      uint64_t limit) {
    const uint64_t f = downscale_factor(width, height, limit);
    const uint64_t needed = width * height * channels;
    if (bytes.size() < needed || (channels != 1 && channels != 3)) return {};
    if (f == 1)
        return {std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(needed)), width, height,
                channels};

    Picture out;
    out.channels = channels;
    out.width = (width + f - 1) / f;
    out.height = (height + f - 1) / f;
    out.bytes.resize(out.width * out.height * channels);
    // One row of block sums; a block holds at most f × f bytes of 255, well inside 32 bits
    // for any factor a texture limit of 256 or more can produce.
    std::vector<uint32_t> sums(out.width * channels);
    for (uint64_t oy = 0; oy < out.height; ++oy) {
        const uint64_t y0 = oy * f, y1 = std::min(height, y0 + f);
        uint8_t* dst = out.bytes.data() + oy * out.width * channels;
        if (channels == 1)
            downscale_row<1>(bytes.data(), width, y0, y1, f, out.width, sums, dst);
        else
            downscale_row<3>(bytes.data(), width, y0, y1, f, out.width, sums, dst);
    }
    return out;
}

std::optional<std::array<uint8_t, 3>> rgb_pixel_at(const decode::DecodedFrame& frame, uint32_t column, uint32_t row) {
    const auto* rgb = frame.rgb();
    if (!rgb || column >= frame.columns || row >= frame.rows) return std::nullopt;
    const uint64_t at = (static_cast<uint64_t>(row) * frame.columns + column) * 3;
    if (at + 3 > rgb->bytes.size()) return std::nullopt;
    return std::array<uint8_t, 3>{rgb->bytes[at], rgb->bytes[at + 1], rgb->bytes[at + 2]};
}

}  // namespace pixel
