// Sample traits and coding parameters of a JPEG-LS scan.
//
// The scan decoder is one template over these traits. DefaultTraits carries MAXVAL and
// NEAR at run time and handles every scan; LosslessTraits<8>, <12> and <16> fix them at
// compile time for the common lossless scans (MAXVAL 2^n − 1, NEAR 0,
// RESET 64), where the modulo reduction becomes a mask and the constants fold away.
//
// Names follow the coding standard's symbols:
//   MAXVAL maxval   NEAR near   RANGE range   qbpp qbpp   bpp bpp   LIMIT limit
//   RESET reset     T1…T3 t1…t3  Ra/Rb/Rc/Rd ra/rb/rc/rd (left, above, above-left,
//   above-right neighbours)   Px predicted   Rx reconstructed   Errval error
//   MErrval mapped_error   EMErrval mapped_error (run interruption)   Q context number
//   A/B/C/N/Nn a/b/c/n/nn   RUNindex run_index   RItype ritype   J[] run_order
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace jpegls {

// J: the order of the run length chunk for each RUNindex.
inline constexpr uint8_t run_order[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2,  2,  3,  3,  3,  3,
                                          4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The values a scan derives from MAXVAL, NEAR and its preset.
struct CodingParameters {
    int32_t maxval = 0;
    int32_t near = 0;
    int32_t range = 0;  // ⌊(MAXVAL + 2·NEAR) / (2·NEAR + 1)⌋ + 1
    int32_t qbpp = 0;   // ⌈log2 RANGE⌉
    int32_t bpp = 0;    // max(2, ⌈log2(MAXVAL + 1)⌉)
    int32_t limit = 0;  // 2 · (bpp + max(8, bpp))
    int32_t t1 = 0, t2 = 0, t3 = 0;
    int32_t reset = 0;
};

inline int32_t ceil_log2(int64_t value) {
    int32_t bits = 0;
    while ((int64_t{1} << bits) < value) ++bits;
    return bits;
}

inline CodingParameters coding_parameters(int32_t maxval, int32_t near, int32_t t1, int32_t t2, int32_t t3,
                                          int32_t reset) {
    CodingParameters p;
    p.maxval = maxval;
    p.near = near;
    p.range = (maxval + 2 * near) / (2 * near + 1) + 1;
    p.qbpp = ceil_log2(p.range);
    p.bpp = std::max(2, ceil_log2(int64_t{maxval} + 1));
    p.limit = 2 * (p.bpp + std::max(8, p.bpp));
    p.t1 = t1;
    p.t2 = t2;
    p.t3 = t3;
    p.reset = reset;
    return p;
}

// Gradient quantisation into −4 … 4, the plain formula.
constexpr int quantize_gradient(int32_t d, int32_t t1, int32_t t2, int32_t t3, int32_t near) {
    if (d <= -t3) return -4;
    if (d <= -t2) return -3;
    if (d <= -t1) return -2;
    if (d < -near) return -1;
    if (d <= near) return 0;
    if (d < t1) return 1;
    if (d < t2) return 2;
    if (d < t3) return 3;
    return 4;
}

// quantize_gradient for every gradient −MAXVAL … MAXVAL; entry d + MAXVAL holds d's.
// Filled range by range: a 16-bit scan needs 131071 entries.
inline std::vector<int8_t> quantization_table(const CodingParameters& p) {
    const int64_t size = 2 * int64_t{p.maxval} + 1;
    std::vector<int8_t> table(static_cast<size_t>(size));
    if (!(p.near < p.t1 && p.t1 <= p.t2 && p.t2 <= p.t3)) {
        // Thresholds out of order (never after the preset checks): entry by entry.
        for (int64_t d = -int64_t{p.maxval}; d <= p.maxval; ++d)
            table[static_cast<size_t>(d + p.maxval)] =
                static_cast<int8_t>(quantize_gradient(static_cast<int32_t>(d), p.t1, p.t2, p.t3, p.near));
        return table;
    }
    // Upper bounds (inclusive) of the classes −4 … 3; class 4 takes the rest.
    const int64_t upper[8] = {-int64_t{p.t3}, -int64_t{p.t2}, -int64_t{p.t1}, -int64_t{p.near} - 1,
                              int64_t{p.near}, int64_t{p.t1} - 1, int64_t{p.t2} - 1, int64_t{p.t3} - 1};
    int64_t from = -int64_t{p.maxval};
    for (int q = -4; q <= 4 && from <= p.maxval; ++q) {
        int64_t to = q < 4 ? std::min<int64_t>(upper[q + 4], p.maxval) : p.maxval;
        if (to >= from) {
            std::fill(table.begin() + (from + p.maxval), table.begin() + (to + p.maxval + 1), static_cast<int8_t>(q));
            from = to + 1;
        }
    }
    return table;
}

// Run-time MAXVAL and NEAR: any scan.
struct DefaultTraits {
    static constexpr bool fixed = false;
    int32_t maxval, near, range, qbpp, limit, reset;
    int32_t step;  // 2·NEAR + 1

    explicit DefaultTraits(const CodingParameters& p)
        : maxval(p.maxval), near(p.near), range(p.range), qbpp(p.qbpp), limit(p.limit), reset(p.reset),
          step(2 * p.near + 1) {}

    // Rx from Px and the signed error, with the modulo wrap of the RANGE.
    int32_t reconstruct(int32_t predicted, int32_t error) const {
        int32_t rx = predicted + error * step;
        if (rx < -near)
            rx += range * step;
        else if (rx > maxval + near)
            rx -= range * step;
        return std::clamp(rx, 0, maxval);
    }
};

// MAXVAL 2^Bits − 1, NEAR 0, RESET 64, fixed at compile time.
template <int Bits>
struct LosslessTraits {
    static constexpr bool fixed = true;
    static constexpr int32_t maxval = (1 << Bits) - 1;
    static constexpr int32_t near = 0;
    static constexpr int32_t range = 1 << Bits;
    static constexpr int32_t qbpp = Bits;
    static constexpr int32_t limit = 2 * (Bits + (Bits > 8 ? Bits : 8));
    static constexpr int32_t reset = 64;
    static constexpr int32_t step = 1;

    static constexpr int32_t reconstruct(int32_t predicted, int32_t error) { return (predicted + error) & maxval; }

    // Whether a scan may use these traits.
    static bool matches(const CodingParameters& p) {
        return p.maxval == maxval && p.near == 0 && p.reset == reset;
    }
};

}  // namespace jpegls
