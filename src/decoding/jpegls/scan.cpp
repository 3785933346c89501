// JPEG-LS scan decoding.
//
// Index of this file
// [SECTION] Restart segments and SOS component lists
// [SECTION] Context statistics
// [SECTION] Scan decoder (templated on sample traits)
// [SECTION] Entry points and the choice of traits

#include "decoding/jpegls/scan.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "decoding/jpegls/bit_reader.hpp"
#include "decoding/jpegls/error.hpp"
#include "decoding/jpegls/traits.hpp"

// Decodes the entropy-coded data of one JPEG-LS scan into 16-bit samples. decode_scan and
// decode_line_interleaved_scan check the geometry, build coding parameters from the scan's preset,
// and pick a traits type once per scan through with_traits. They then drive a ScanDecoder through
// decode_lines (one component or sample-interleaved) or decode_line_interleaved_with
// (line-interleaved). The scan bytes are first split at their RST markers. At each restart
// boundary the decoder moves its bit reader to the next segment and resets its context statistics,
// and the caller clears its LinePairs and run indices so that both sides restart together. Each
// segment's end is checked through check_segment_end, the last one with the scan's unread tail.
#define JPEGLS_INLINE [[gnu::always_inline]] inline

namespace jpegls {

//-----------------------------------------------------------------------------------------
// [SECTION] Restart segments and SOS component lists
//-----------------------------------------------------------------------------------------

std::vector<std::span<const uint8_t>> split_restart_segments(std::span<const uint8_t> scan,
                                                             uint32_t restart_interval, uint64_t line_count) {
    // Expected segment count is ceil(lines / interval), or one when there is no interval: 100
    // lines with interval 30 give 4 segments.
    const uint64_t expected = restart_interval == 0 ? 1 : (line_count + restart_interval - 1) / restart_interval;
    std::vector<std::span<const uint8_t>> segments;
    const uint8_t* const data = scan.data();
    const size_t size = scan.size();
    size_t start = 0;
    size_t pos = 0;
    uint8_t next_rst = 0;  // m of the expected RSTm
    while (pos < size) {
        // Only a 0xFF can start a marker, so memchr jumps straight to the next candidate.
        const void* hit = std::memchr(data + pos, 0xFF, size - pos);
        if (!hit) break;
        const size_t ff = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        size_t c = ff + 1;
        while (c < size && data[c] == 0xFF) ++c;  // fill bytes
        // A run of 0xFF reaching the end of the scan leaves no marker code to read.
        if (c == size) fail(Errc::TruncatedScanMarker);
        const uint8_t code = data[c];
        // After 0xFF a byte below 0x80 is stuffed entropy data, not a marker; scanning resumes
        // after it, and that byte cannot itself be 0xFF.
        if (code < 0x80) {  // stuffed data byte
            pos = c + 1;
            continue;
        }
        // Only RST0…RST7 may appear inside scan data; any other marker code fails here.
        if (code < 0xD0 || code > 0xD7) fail(Errc::UnexpectedMarkerInScan, code);
        if (restart_interval == 0) fail(Errc::RestartWithoutInterval);
        // RST codes must cycle D0, D1, …, D7, D0 in order; next_rst is kept modulo 8.
        if (code != 0xD0 + next_rst) fail(Errc::UnexpectedRestartMarker, code, static_cast<uint8_t>(0xD0 + next_rst));
        // The segment about to be pushed plus the one that still follows must fit: with expected
        // 4, the fourth marker (size 3) would make 5 and fails.
        if (segments.size() + 2 > expected) fail(Errc::TooManyRestartMarkers);
        // The segment ends before the 0xFF and its fill bytes; the next starts right after the RST
        // code.
        segments.push_back(scan.subspan(start, ff - start));
        start = c + 1;
        pos = start;
        next_rst = (next_rst + 1) % 8;
    }
    // The final segment is everything after the last RST, possibly empty.
    segments.push_back(scan.subspan(start));
    // Too few RST markers for the line count fail here; too many failed above.
    if (segments.size() != expected) fail(Errc::RestartCountMismatch);
    return segments;
}

// SOS entries are (Cs, Tm) pairs; ids are the even bytes, and an odd trailing byte is ignored.
std::vector<uint8_t> sos_component_ids(std::span<const uint8_t> entries) {
    std::vector<uint8_t> ids;
    for (size_t i = 0; i + 1 < entries.size(); i += 2) ids.push_back(entries[i]);
    return ids;
}

// Quadratic pairwise comparison over the ids; returns true at the first repeat.
bool has_duplicate_component_id(std::span<const uint8_t> entries) {
    const auto ids = sos_component_ids(entries);
    for (size_t i = 0; i < ids.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (ids[i] == ids[j]) return true;
    return false;
}

// A nonzero Tm byte in any pair selects a mapping table.
bool uses_mapping_table(std::span<const uint8_t> entries) {
    for (size_t i = 1; i < entries.size(); i += 2)
        if (entries[i] != 0) return true;
    return false;
}

// Each plan's v becomes the plane's lines per row.
std::vector<JpegLsLinePlane> allocate_line_planes(std::span<const JpegLsComponentPlan> plans) {
    std::vector<JpegLsLinePlane> planes;
    planes.reserve(plans.size());
    for (const auto& plan : plans) planes.push_back({plan.width, plan.height, plan.v});
    return planes;
}

// Sample i·count + c goes to plane c; when the size is not a multiple, the first size % count
// planes get one extra: 7 samples over 3 planes give sizes 3, 2, 2.
std::vector<std::vector<uint16_t>> scatter_interleaved(std::span<const uint16_t> samples, size_t count) {
    std::vector<std::vector<uint16_t>> planes(count);
    if (count == 0) return planes;
    const size_t positions = samples.size() / count;
    for (size_t c = 0; c < count; ++c) {
        auto& plane = planes[c];
        plane.resize(positions + (c < samples.size() % count ? 1 : 0));
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = samples[i * count + c];
    }
    return planes;
}

//-----------------------------------------------------------------------------------------
// [SECTION] Context statistics
//-----------------------------------------------------------------------------------------

namespace {

// Run-interruption statistics: A, N, and nn counting negative errors.
struct RunContext {  // JpegLsRunContext
    int32_t a = 0;
    int32_t n = 1;
    int32_t nn = 0;
};

// Adds in 64 bits, then clamps to the int32 range instead of wrapping.
JPEGLS_INLINE int32_t add_saturated(int32_t value, int64_t delta) {
    const int64_t sum = int64_t{value} + delta;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Smallest k with n·2^k ≥ a, capped at 16; n = 4, a = 20 gives the bit-length difference 2, then
// 4·4 = 16 < 20 bumps k to 3.
JPEGLS_INLINE int golomb_k(int32_t n, int64_t a) {
    if (a <= n) return 0;
    const auto un = static_cast<uint64_t>(n);
    const auto ua = static_cast<uint64_t>(a);
    int k = std::countl_zero(un) - std::countl_zero(ua);
    k += (un << k) < ua;
    return k < 16 ? k : 16;
}

// Saturation only where the statistics can reach the 32-bit bounds: A grows by up to
// RANGE/2 per sample for RESET samples, which the fixed traits (RESET 64) never near.
template <bool Saturate>
JPEGLS_INLINE void update_regular(JpegLsContext& ctx, int32_t error, int32_t step, int32_t reset) {
    // The saturating path widens to 64 bits before adding, so large RANGE and RESET cannot
    // overflow A or B.
    if constexpr (Saturate) {
        ctx.b = add_saturated(ctx.b, int64_t{error} * step);
        ctx.a = add_saturated(ctx.a, error < 0 ? -int64_t{error} : int64_t{error});
    } else {
        ctx.b += error * step;
        ctx.a += error < 0 ? -error : error;
    }
    // Halving happens when N reaches RESET, before N is incremented.
    if (ctx.n == reset) {
        ctx.a >>= 1;
        ctx.b >>= 1;
        ctx.n >>= 1;
    }
    ++ctx.n;
    // Bias correction keeps B in (−N, 0] while moving C one step, with C held in −128 … 127.
    if (ctx.b + ctx.n <= 0) {
        ctx.b = std::max(ctx.b + ctx.n, 1 - ctx.n);
        if (ctx.c > -128) --ctx.c;
    } else if (ctx.b > 0) {
        ctx.b = std::min(ctx.b - ctx.n, 0);
        if (ctx.c < 127) ++ctx.c;
    }
}

}  // namespace

// Exposes the saturating update with the step 2·NEAR + 1 derived from NEAR.
void update_context(JpegLsContext& context, int32_t error, int32_t near, int32_t reset) {
    update_regular<true>(context, error, 2 * near + 1, reset);
}

int golomb_parameter(int32_t n, int64_t a) { return golomb_k(n, a); }

//-----------------------------------------------------------------------------------------
// [SECTION] Scan decoder (templated on sample traits)
//-----------------------------------------------------------------------------------------

namespace {

// Counts decoders constructed on this thread; read back by scans_begun_on_this_thread.
thread_local uint64_t scans_begun = 0;

// Median edge detector: min(Ra, Rb) when Rc ≥ the max, the max when Rc ≤ the min, else Ra + Rb −
// Rc; Ra 10, Rb 20, Rc 25 predict 10.
JPEGLS_INLINE int32_t median_predictor(int32_t ra, int32_t rb, int32_t rc) {
    const int32_t lo = std::min(ra, rb);
    const int32_t hi = std::max(ra, rb);
    if (rc >= hi) return lo;
    if (rc <= lo) return hi;
    return ra + rb - rc;
}

// The working lines of one component stream: previous and current line with one extra
// position on each side (index −1 holds Ra at x = 0 in the current line and the saved
// first sample in the previous one; index width holds Rd at the last position).
struct LinePair {
    std::vector<int32_t> storage;
    int32_t* prev = nullptr;
    int32_t* cur = nullptr;
    ptrdiff_t stride = 0;  // values per line, border included

    // Two lines of (width + 2)·components values; prev starts one sample group in, so index −1 per
    // component lies inside storage, and zeros serve as the neighbours of the first line.
    LinePair(size_t width, size_t components) {
        stride = static_cast<ptrdiff_t>((width + 2) * components);
        storage.assign(static_cast<size_t>(2 * stride), 0);
        prev = storage.data() + components;
        cur = prev + stride;
    }
    void clear() { std::fill(storage.begin(), storage.end(), 0); }
    // The current line becomes the previous one; the old previous line is overwritten by the next
    // decode.
    void swap() { std::swap(prev, cur); }
};

template <class Traits>
class ScanDecoder {
public:
    ScanDecoder(const Traits& traits, const CodingParameters& params, std::span<const std::span<const uint8_t>> segments,
                uint32_t restart_interval, size_t unread_tail)
        : t_(traits),
          quant_table_(quantization_table(params)),
          segments_(segments),
          restart_interval_(restart_interval),
          unread_tail_(unread_tail) {
        ++scans_begun;
        // quant_ points at the table's middle so a gradient d in −MAXVAL … MAXVAL indexes
        // directly.
        quant_ = quant_table_.data() + params.maxval;
        // Run-interruption samples get a smaller unary limit, LIMIT − J[run_index] − 1,
        // precomputed for each of the 32 run indices.
        max_zeros_ = BitReader::max_unary_zeros(t_.limit, t_.qbpp);
        for (int i = 0; i < 32; ++i)
            max_zeros_run_[i] = BitReader::max_unary_zeros(t_.limit - run_order[i] - 1, t_.qbpp);
        reset_contexts();
        // split_restart_segments always returns at least one segment, so segments_[0] exists.
        reader_.reset(segments_[0]);
    }

    // At the start of line (or interleaving row) `index`: moves to the next restart
    // segment when the interval says so. Returns true when the caller must reset its lines.
    bool restart_due(uint64_t index) {
        if (restart_interval_ == 0 || index == 0 || index % restart_interval_ != 0) return false;
        // The current segment must be consumed before the reader moves on.
        reader_.check_segment_end();
        if (++segment_ >= segments_.size()) fail(Errc::MissingRestartMarker);
        reader_.reset(segments_[segment_]);
        reset_contexts();
        return true;
    }

    void finish() { reader_.check_segment_end(unread_tail_); }

    // One line of one component (a one-component scan, or a line of a line-interleaved scan).
    void decode_line(LinePair& lines, ptrdiff_t width, uint32_t& run_index) {
        int32_t* const prev = lines.prev;
        int32_t* const cur = lines.cur;
        if (width <= 0) return;
        // Ra at x = 0 is the first sample of the line above, and Rd at the last position repeats
        // the last sample above.
        cur[-1] = prev[0];
        prev[width] = prev[width - 1];
        int32_t ra = prev[0];
        int32_t rb = prev[0];
        // prev[−1] holds the value written as cur[−1] when that line was decoded, that is the
        // first sample of the line two above.
        int32_t rc = prev[-1];
        ptrdiff_t x = 0;
        while (x < width) {
            const int32_t rd = prev[x + 1];
            // Context 0 (all three gradients quantize to zero) switches to run mode.
            const int32_t q = context_number(rd - rb, rb - rc, rc - ra);
            if (q != 0) {
                ra = decode_regular(q, median_predictor(ra, rb, rc));
                cur[x] = ra;
                ++x;
                // Neighbours slide right: the old Rb becomes Rc and Rd becomes Rb, with Ra the
                // sample just decoded.
                rc = rb;
                rb = rd;
            } else {
                // A run moves x by an unknown amount, so the neighbours are reloaded from the
                // lines afterwards.
                x = decode_run_1(prev, cur, x, width, run_index);
                ra = cur[x - 1];
                rb = prev[x];
                rc = prev[x - 1];
            }
        }
    }

    // One line of N sample-interleaved components.
    template <int N>
    void decode_line_interleaved(LinePair& lines, ptrdiff_t width, uint32_t& run_index) {
        int32_t* const prev = lines.prev;
        int32_t* const cur = lines.cur;
        if (width <= 0) return;
        for (int c = 0; c < N; ++c) {
            // Same borders as decode_line, repeated per component at stride N.
            cur[c - N] = prev[c];
            prev[width * N + c] = prev[(width - 1) * N + c];
        }
        ptrdiff_t x = 0;
        while (x < width) {
            int32_t q[N];
            int32_t any = 0;
            for (int c = 0; c < N; ++c) {
                const ptrdiff_t i = x * N + c;
                // Per component, d1 = Rd − Rb, d2 = Rb − Rc, d3 = Rc − Ra, taken N values apart.
                q[c] = context_number(prev[i + N] - prev[i], prev[i] - prev[i - N], prev[i - N] - cur[i - N]);
                any |= q[c];
            }
            // Run mode needs every component's context to be zero; otherwise all N samples use
            // regular mode.
            if (any != 0) {
                for (int c = 0; c < N; ++c) {
                    const ptrdiff_t i = x * N + c;
                    cur[i] = decode_regular(q[c], median_predictor(cur[i - N], prev[i], prev[i - N]));
                }
                ++x;
            } else {
                x = decode_run_n<N>(prev, cur, x, width, run_index);
            }
        }
    }

private:
    JPEGLS_INLINE int32_t context_number(int32_t d1, int32_t d2, int32_t d3) const {
        // Q = (9·Q1 + Q2)·9 + Q3, in −364 … 364; decode_regular folds the sign.
        return (quant_[d1] * 9 + quant_[d2]) * 9 + quant_[d3];
    }

    void reset_contexts() {
        // Initial A is max(2, (RANGE + 32) / 64): RANGE 256 gives 4. Every regular and run context
        // restarts from it.
        const int32_t a = std::max(2, (t_.range + 32) / 64);
        for (auto& ctx : contexts_) ctx = JpegLsContext{a, 0, 0, 1};
        for (auto& ctx : run_contexts_) ctx = RunContext{a, 1, 0};
    }

    // Regular mode: Px, the Golomb-coded error, the context update and Rx.
    JPEGLS_INLINE int32_t decode_regular(int32_t q, int32_t predicted) {
        // sign is −1 for negative Q; (q ^ sign) − sign is |Q|, so a negative context shares the
        // positive one with C and the error negated.
        const int32_t sign = q >> 31;  // 0 or −1
        JpegLsContext& ctx = contexts_[(q ^ sign) - sign];
        const int k = golomb_k(ctx.n, ctx.a);
        // The prediction is corrected by C, negated for negative contexts, and clamped to 0 …
        // MAXVAL.
        const int32_t px = std::clamp(predicted + ((ctx.c ^ sign) - sign), 0, t_.maxval);
        const uint32_t mapped = reader_.read_golomb_prefixed(k, max_zeros_, t_.qbpp);
        if (mapped > static_cast<uint32_t>(t_.range)) fail(Errc::MappedErrorRange);
        // Unmapping: even m gives m/2 and odd m gives −(m + 1)/2; 5 gives 2 ^ −1 = −3.
        int32_t error = static_cast<int32_t>(mapped >> 1) ^ -static_cast<int32_t>(mapped & 1);
        // In lossless coding with k = 0 and 2B ≤ −N the mapping is inverted; ~error is −error − 1.
        if (t_.near == 0 && k == 0 && 2 * ctx.b <= -ctx.n) error = ~error;
        // One unsigned compare checks −RANGE/2 ≤ error ≤ (RANGE − 1)/2; RANGE 256 allows −128 …
        // 127.
        if (static_cast<uint32_t>(error + t_.range / 2) > static_cast<uint32_t>(t_.range / 2 + (t_.range - 1) / 2))
            fail(Errc::ErrorRange);
        // Only traits that are not fixed need the saturating update, per the comment above
        // update_regular.
        update_regular<!Traits::fixed>(ctx, error, t_.step, t_.reset);
        return t_.reconstruct(px, (error ^ sign) - sign);
    }

    // Run-interruption sample with run value ra and Rb; RItype 1 is allowed in one-component
    // and line-interleaved scans only.
    JPEGLS_INLINE int32_t decode_run_interruption(int32_t ra, int32_t rb, uint32_t run_index, bool allow_ritype1) {
        int32_t ritype = 0;
        int32_t predicted = rb;
        // RItype 0 predicts Rb, with the error negated when Ra > Rb.
        int32_t sign = ra > rb ? -1 : 1;
        // RItype 1 applies when Ra and Rb differ by at most NEAR and the caller allows it; it
        // predicts Ra with a positive sign.
        if (allow_ritype1 && std::abs(ra - rb) <= t_.near) {
            ritype = 1;
            predicted = ra;
            sign = 1;
        }
        RunContext& ctx = run_contexts_[ritype];
        // TEMP = A + (N >> 1)·RItype feeds the choice of k.
        const int64_t temp = int64_t{ctx.a} + int64_t{ctx.n >> 1} * ritype;
        const int k = golomb_k(ctx.n, temp);
        const uint32_t mapped = reader_.read_golomb_prefixed(k, max_zeros_run_[run_index], t_.qbpp);
        if (mapped > static_cast<uint32_t>(t_.range)) fail(Errc::MappedRunErrorRange);
        // total = EMrun + RItype; its parity selects the sign rule and (total + 1) >> 1 the
        // magnitude: RItype 0 with EMrun 3 gives magnitude 2.
        const int32_t total = static_cast<int32_t>(mapped) + ritype;
        const int32_t magnitude = (total + 1) >> 1;
        const bool map = (total & 1) != 0;
        // The error is negative when the parity bit equals the test (k ≠ 0 or 2·Nn ≥ N).
        const bool negative = (k != 0 || 2 * int64_t{ctx.nn} >= ctx.n) == map;
        const int32_t error = negative ? -magnitude : magnitude;
        if (error < 0) ++ctx.nn;
        // A grows by (EMrun + 1 − RItype) >> 1, saturating; A, N and Nn halve together at RESET.
        ctx.a = add_saturated(ctx.a, (int64_t{mapped} + 1 - ritype) >> 1);
        if (ctx.n == t_.reset) {
            ctx.a >>= 1;
            ctx.n >>= 1;
            ctx.nn >>= 1;
        }
        ++ctx.n;
        // The error is checked after the statistics are updated, with the same bounds as regular
        // mode.
        if (error < -(t_.range / 2) || error > (t_.range - 1) / 2) fail(Errc::RunErrorRange);
        return t_.reconstruct(predicted, sign * error);
    }

    // The length of a run with `remaining` positions left in the line; reached_end says
    // that it ends the line (no interruption sample follows).
    JPEGLS_INLINE ptrdiff_t decode_run_length(ptrdiff_t remaining, uint32_t& run_index, bool& reached_end) {
        // Each 1 bit adds 2^J[run_index], capped at what is left of the line; a 0 bit reads
        // J[run_index] more bits as the remainder, and an interruption sample follows.
        ptrdiff_t count = 0;
        for (;;) {
            if (reader_.read_bit()) {
                const ptrdiff_t chunk = ptrdiff_t{1} << run_order[run_index];
                const ptrdiff_t take = std::min(chunk, remaining - count);
                count += take;
                // run_index advances only for a full chunk, up to 31.
                if (take == chunk && run_index < 31) ++run_index;
                if (count == remaining) {
                    reached_end = true;
                    return count;
                }
            } else {
                if (run_order[run_index] > 0) count += reader_.take(run_order[run_index]);
                // The remainder may not carry the run past the line's end; ending exactly at the
                // end sets reached_end.
                if (count > remaining) fail(Errc::RunExceedsLine);
                reached_end = count == remaining;
                return count;
            }
        }
    }

    ptrdiff_t decode_run_1(const int32_t* prev, int32_t* cur, ptrdiff_t x, ptrdiff_t width, uint32_t& run_index) {
        const int32_t ra = cur[x - 1];
        bool reached_end = false;
        const ptrdiff_t count = decode_run_length(width - x, run_index, reached_end);
        // Run samples repeat Ra, the sample left of the run.
        std::fill(cur + x, cur + x + count, ra);
        x += count;
        if (reached_end) return width;
        // The interruption sample uses run_index before it is decremented.
        cur[x] = decode_run_interruption(ra, prev[x], run_index, true);
        if (run_index > 0) --run_index;
        return x + 1;
    }

    template <int N>
    ptrdiff_t decode_run_n(const int32_t* prev, int32_t* cur, ptrdiff_t x, ptrdiff_t width, uint32_t& run_index) {
        int32_t ra[N];
        for (int c = 0; c < N; ++c) ra[c] = cur[(x - 1) * N + c];
        bool reached_end = false;
        const ptrdiff_t count = decode_run_length(width - x, run_index, reached_end);
        for (ptrdiff_t p = x; p < x + count; ++p)
            for (int c = 0; c < N; ++c) cur[p * N + c] = ra[c];
        x += count;
        if (reached_end) return width;
        for (int c = 0; c < N; ++c)
            cur[x * N + c] = decode_run_interruption(ra[c], prev[x * N + c], run_index, N == 1);
        if (run_index > 0) --run_index;
        return x + 1;
    }

    Traits t_;
    std::vector<int8_t> quant_table_;
    const int8_t* quant_ = nullptr;  // quant_[d] for d in −MAXVAL … MAXVAL
    int max_zeros_ = 0;
    // Per run index, the unary limit for run-interruption samples.
    int max_zeros_run_[32] = {};
    // One context per |Q| in 0 … 364.
    JpegLsContext contexts_[365];
    RunContext run_contexts_[2];  // RItype 0 and 1
    BitReader reader_;
    std::span<const std::span<const uint8_t>> segments_;
    size_t segment_ = 0;
    uint32_t restart_interval_ = 0;
    // Used only by finish, after the last segment.
    size_t unread_tail_ = 0;  // of the last segment
};

// Output planes grow line by line as the scan fills them. Their whole size is reserved
// first, which is address space only: memory is written, and so paid for, only as far as
// the scan decodes. A header that claims far more lines than its scan holds (a few bytes
// can claim 10000 × 10000) then fails at its first missing bits, not after filling the
// claimed frame.
template <class Traits, int N>
void decode_lines(ScanDecoder<Traits>& decoder, const JpegLsScanParams& params, std::vector<uint16_t>& out) {
    // Restart intervals count lines here.
    const auto width = static_cast<ptrdiff_t>(params.width);
    LinePair lines(params.width, N);
    uint32_t run_index = 0;
    const size_t line_samples = params.width * N;
    out.reserve(line_samples * params.height);
    for (uint64_t y = 0; y < params.height; ++y) {
        if (decoder.restart_due(y)) {
            // Zeroed lines make the first line after a restart decode like the scan's first line.
            lines.clear();
            run_index = 0;
        }
        if constexpr (N == 1)
            decoder.decode_line(lines, width, run_index);
        else
            decoder.template decode_line_interleaved<N>(lines, width, run_index);
        const int32_t* src = lines.cur;
        // Growth within the reserved capacity touches memory only for decoded lines.
        out.resize(out.size() + line_samples);
        uint16_t* dst = out.data() + y * line_samples;
        // cur[0 …] holds width·N interleaved values; each is stored narrowed to 16 bits.
        for (size_t i = 0; i < line_samples; ++i) dst[i] = static_cast<uint16_t>(src[i]);
        // The swap also keeps the saved first sample at prev[−1] for the next line's Rc.
        lines.swap();
    }
    // The last segment must end within its allowed unread tail.
    decoder.finish();
}

template <class Traits>
std::vector<uint16_t> decode_interleaved_with(const Traits& traits, const CodingParameters& coding,
                                              const JpegLsScanParams& params, std::span<const uint8_t> scan,
                                              uint32_t restart_interval, size_t unread_tail) {
    // Segments are counted over the scan's lines.
    const auto segments = split_restart_segments(scan, restart_interval, params.height);
    std::vector<uint16_t> out;
    ScanDecoder<Traits> decoder(traits, coding, segments, restart_interval, unread_tail);
    switch (params.component_count) {
        case 1: decode_lines<Traits, 1>(decoder, params, out); break;
        case 2: decode_lines<Traits, 2>(decoder, params, out); break;
        // decode_scan admits only 1 … 3 components, so the default branch handles 3.
        default: decode_lines<Traits, 3>(decoder, params, out); break;
    }
    return out;
}

// Each component has its own lines and run index; contexts stay shared in the decoder.
struct PlaneState {
    LinePair lines;
    uint32_t run_index = 0;
};

template <class Traits>
std::vector<std::vector<uint16_t>> decode_line_interleaved_with(const Traits& traits, const CodingParameters& coding,
                                                                std::span<const JpegLsLinePlane> planes,
                                                                std::span<const uint8_t> scan,
                                                                uint32_t restart_interval, size_t unread_tail) {
    uint64_t rows = 0;
    for (const auto& plane : planes)
        rows = std::max(rows, plane.height / plane.lines_per_row + (plane.height % plane.lines_per_row != 0));
    // Restart intervals count rows here, not lines.
    const auto segments = split_restart_segments(scan, restart_interval, rows);
    std::vector<std::vector<uint16_t>> out(planes.size());
    std::vector<PlaneState> states;
    states.reserve(planes.size());
    for (size_t i = 0; i < planes.size(); ++i) {
        out[i].reserve(planes[i].width * planes[i].height);  // grown line by line, as in decode_lines
        states.push_back(PlaneState{LinePair(planes[i].width, 1)});
    }
    ScanDecoder<Traits> decoder(traits, coding, segments, restart_interval, unread_tail);
    for (uint64_t row = 0; row < rows; ++row) {
        if (decoder.restart_due(row)) {
            for (auto& state : states) {
                state.lines.clear();
                state.run_index = 0;
            }
        }
        for (size_t i = 0; i < planes.size(); ++i) {
            const auto& plane = planes[i];
            auto& state = states[i];
            const auto width = static_cast<ptrdiff_t>(plane.width);
            // Each row decodes lines_per_row lines of each plane in turn; lines past a plane's
            // height are still read from the stream but not stored.
            for (uint64_t l = 0; l < plane.lines_per_row; ++l) {
                decoder.decode_line(state.lines, width, state.run_index);
                const uint64_t line = row * plane.lines_per_row + l;
                if (line < plane.height) {
                    out[i].resize(out[i].size() + plane.width);
                    // Lines arrive in order, so line · width is the end of what has been grown so
                    // far.
                    uint16_t* dst = out[i].data() + line * plane.width;
                    for (ptrdiff_t x = 0; x < width; ++x) dst[x] = static_cast<uint16_t>(state.lines.cur[x]);
                }
                state.lines.swap();
            }
        }
    }
    decoder.finish();
    return out;
}

}  // namespace

//-----------------------------------------------------------------------------------------
// [SECTION] Entry points and the choice of traits
//-----------------------------------------------------------------------------------------

namespace {

// Coding parameters come from MAXVAL, NEAR and the scan's complete preset.
CodingParameters scan_coding(const JpegLsScanParams& params) {
    const auto& p = params.preset;
    return coding_parameters(params.maxval, params.near, p.t1, p.t2, p.t3, p.reset);
}

// Calls f with the traits for this scan: chosen once per scan, never per sample.
template <class F>
auto with_traits(const CodingParameters& coding, F&& f) {
    // The fixed lossless traits for 8, 12 and 16 bits are tried first; any other parameters use
    // DefaultTraits built from the coding parameters.
    if (LosslessTraits<8>::matches(coding)) return f(LosslessTraits<8>{});
    if (LosslessTraits<12>::matches(coding)) return f(LosslessTraits<12>{});  // CT, CR, mammography
    if (LosslessTraits<16>::matches(coding)) return f(LosslessTraits<16>{});
    return f(DefaultTraits(coding));
}

}  // namespace

std::vector<std::vector<uint16_t>> decode_line_interleaved_scan(const JpegLsScanParams& params,
                                                                std::span<const JpegLsLinePlane> planes,
                                                                std::span<const uint8_t> scan,
                                                                uint32_t restart_interval, size_t unread_tail) {
    // There must be one plane per scan component, none of them empty.
    if (planes.size() != params.component_count) fail(Errc::InvalidScanGeometry);
    for (const auto& plane : planes)
        if (plane.width == 0 || plane.height == 0 || plane.lines_per_row == 0) fail(Errc::InvalidScanGeometry);
    const auto coding = scan_coding(params);
    return with_traits(coding, [&](const auto& traits) {
        return decode_line_interleaved_with(traits, coding, planes, scan, restart_interval, unread_tail);
    });
}

std::vector<uint16_t> decode_scan(const JpegLsScanParams& params, std::span<const uint8_t> scan,
                                  uint32_t restart_interval, size_t unread_tail) {
    uint64_t area = 0;
    uint64_t samples = 0;
    // Width × height × components is computed with overflow checks before max_samples is compared.
    if (__builtin_mul_overflow(params.width, params.height, &area) ||
        __builtin_mul_overflow(area, params.component_count, &samples))
        fail(Errc::DimensionsOverflow);
    if (samples > max_samples) fail(Errc::SampleLimit);
    if (params.component_count < 1 || params.component_count > 3 || params.interleave_mode > 2)
        fail(Errc::UnsupportedInterleaveMode);
    // With ILV 0 a scan holds a single component.
    if (params.interleave_mode == 0 && params.component_count > 1) fail(Errc::NonInterleavedComponents);

    // ILV 1 decodes each component as a full-size plane with one line per row, then interleaves
    // the planes into pixel order, component c of pixel i at i·n + c.
    if (params.interleave_mode == 1) {
        const std::vector<JpegLsLinePlane> planes(params.component_count,
                                                  JpegLsLinePlane{params.width, params.height, 1});
        const auto plane_samples = decode_line_interleaved_scan(params, planes, scan, restart_interval, unread_tail);
        std::vector<uint16_t> out(samples);
        const size_t n = params.component_count;
        for (size_t c = 0; c < n; ++c)
            for (size_t i = 0; i < area; ++i) out[i * n + c] = plane_samples[c][i];
        return out;
    }
    // The remaining cases, one component or ILV 2, decode straight into interleaved order.
    const auto coding = scan_coding(params);
    return with_traits(coding, [&](const auto& traits) {
        return decode_interleaved_with(traits, coding, params, scan, restart_interval, unread_tail);
    });
}

uint64_t scans_begun_on_this_thread() { return scans_begun; }

}  // namespace jpegls
