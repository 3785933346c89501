/*
 * Supplies JPEG-LS test material: synthetic images, sample packing, a converter from bit strings
 * to bytes, a builder for hand-made marker streams, a splitter of streams into header, scans and
 * trailer, wrappers around CharLS when it is built in, and a reference encoder. The reference
 * encoder's Coder keeps one set of regular and run contexts shared by all planes. It appends its
 * output as a string of '0' and '1' characters, which bits_to_bytes turns into bytes with a
 * stuffed zero bit after each 0xFF. charls_encode_with_restarts splices separately encoded bands
 * by way of split_scans and StreamBuilder.
 */
#include "support/jpegls_support.hpp"

#include "decoding/jpegls/scan.hpp"
#include "decoding/jpegls/traits.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#ifdef BREVALT_HAVE_CHARLS
#include <charls/charls.h>
#endif

namespace jls {

// --- Images ------------------------------------------------------------------------------

Image make_image(uint32_t width, uint32_t height, int components, int bits, Content content, uint32_t seed,
                 uint32_t maxval) {
    // Samples are interleaved, with the component varying fastest, and clamped to [0, top]; top is
    // maxval, or 2^bits − 1 when maxval is 0. The same seed gives the same image, since every
    // random value comes from one mt19937 drawn in a fixed order.
    Image image{width, height, components, bits, {}};
    const int64_t top = maxval != 0 ? maxval : (int64_t{1} << bits) - 1;
    std::mt19937 rng(seed);
    // Draws in [0, n) by modulo, so n must be positive.
    const auto random = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint32_t>(n)); };
    const auto clampv = [&](int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, top)); };
    image.samples.resize(size_t{width} * height * components);
    // Drawn once, before any line, so all Flat content shares one base value.
    const int64_t flat_value = random(top + 1);
    for (uint32_t y = 0; y < height; ++y) {
        Content kind = content;
        if (content == Content::Mixed) {
            static constexpr Content bands[] = {Content::Smooth, Content::Flat, Content::Noise, Content::Extremes};
            kind = bands[(y * 4 / std::max<uint32_t>(height, 1)) % 4];
        }
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                int64_t v = 0;
                switch (kind) {
                    case Content::Smooth: {
                        const double fx = width > 1 ? double(x) / (width - 1) : 0.0;
                        const double fy = height > 1 ? double(y) / (height - 1) : 0.0;
                        // A smooth wave around half of top, plus a jitter of −2 to 2.
                        const double wave = 0.5 + 0.25 * std::sin(6.0 * fx + 3.0 * fy + c) + 0.2 * fx * fy;
                        v = static_cast<int64_t>(wave * static_cast<double>(top)) + random(5) - 2;
                        break;
                    }
                    case Content::Noise: v = random(top + 1); break;
                    case Content::Flat:
                        // Constant stretches; every other line is one value end to end, and
                        // the rest change only in their first third, so runs reach the line end.
                        v = (y % 2 == 0 || x >= width / 3) ? flat_value + c : (flat_value + 7 * c + y) % (top + 1);
                        break;
                    // One sample in three is 0; the rest alternate between 0 and top in stripes
                    // three columns wide that shift by one on each line.
                    case Content::Extremes: v = (random(3) == 0) ? 0 : ((x / 3 + y + c) % 2 ? top : 0); break;
                    // The radius is measured from the centre and is 1 at the middle of each edge.
                    // Beyond 0.9 the values are low, from 24; from 0.82 to 0.9 there is a ring
                    // near 2200; inside, the values are near 1000. All are clamped to top, so at
                    // small bit depths they reach top.
                    case Content::CtLike: {
                        const double dx = (double(x) - width / 2.0) / (width / 2.0);
                        const double dy = (double(y) - height / 2.0) / (height / 2.0);
                        const double r = std::sqrt(dx * dx + dy * dy);
                        const int64_t air = 24;
                        const int64_t tissue = std::min<int64_t>(top, 1000 + static_cast<int64_t>(60 * std::sin(x * 0.05) * std::cos(y * 0.07)));
                        const int64_t bone = std::min<int64_t>(top, 2200);
                        v = r > 0.9 ? air + random(8) : (r > 0.82 ? bone + random(40) : tissue + random(30) - 15);
                        break;
                    }
                    // Never reached, because Mixed was replaced by a band above.
                    case Content::Mixed: break;
                }
                image.samples[(size_t{y} * width + x) * components + c] = clampv(v);
            }
        }
    }
    return image;
}

std::vector<uint8_t> pack_samples(const Image& image) {
    std::vector<uint8_t> out;
    // More than 8 bits gives two bytes per sample, low byte first.
    const bool two = image.bits > 8;
    out.reserve(image.samples.size() * (two ? 2 : 1));
    for (uint16_t s : image.samples) {
        out.push_back(static_cast<uint8_t>(s));
        if (two) out.push_back(static_cast<uint8_t>(s >> 8));
    }
    return out;
}

// Characters other than '0' and '1' are skipped, so strings may hold spaces. After a 0xFF byte the
// next byte takes only 7 bits, with its top bit left 0; e.g. "11111111 1" gives 0xFF, then 0x40. A
// partial last byte is padded with 0 bits.
std::vector<uint8_t> bits_to_bytes(std::string_view bits) {
    std::vector<uint8_t> out;
    int used = 0;
    int capacity = 8;
    uint8_t byte = 0;
    for (char ch : bits) {
        if (ch != '0' && ch != '1') continue;
        byte = static_cast<uint8_t>(byte | ((ch == '1') << (capacity - 1 - used)));
        if (++used == capacity) {
            out.push_back(byte);
            capacity = byte == 0xFF ? 7 : 8;
            used = 0;
            byte = 0;
        }
    }
    if (used > 0) out.push_back(byte);
    return out;
}

// --- Stream builder ----------------------------------------------------------------------

StreamBuilder& StreamBuilder::soi() { return marker(0xD8); }
StreamBuilder& StreamBuilder::eoi() { return marker(0xD9); }

// Writes only the two marker bytes, with no length.
StreamBuilder& StreamBuilder::marker(uint8_t code) {
    bytes_.push_back(0xFF);
    bytes_.push_back(code);
    return *this;
}

StreamBuilder& StreamBuilder::segment(uint8_t code, std::initializer_list<uint8_t> payload) {
    return segment(code, std::span<const uint8_t>(payload.begin(), payload.size()));
}

// The 16-bit big-endian length counts itself, so a 3-byte payload gets length 5.
StreamBuilder& StreamBuilder::segment(uint8_t code, std::span<const uint8_t> payload) {
    marker(code);
    const size_t length = payload.size() + 2;
    bytes_.push_back(static_cast<uint8_t>(length >> 8));
    bytes_.push_back(static_cast<uint8_t>(length));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return *this;
}

// Payload: the precision, then lines and columns as 16-bit big-endian values, the component count,
// and per component its id, the hv byte and a zero byte.
StreamBuilder& StreamBuilder::sof55(int precision, int lines, int columns,
                                    std::initializer_list<std::pair<int, int>> components) {
    std::vector<uint8_t> p = {static_cast<uint8_t>(precision), static_cast<uint8_t>(lines >> 8),
                              static_cast<uint8_t>(lines), static_cast<uint8_t>(columns >> 8),
                              static_cast<uint8_t>(columns), static_cast<uint8_t>(components.size())};
    for (const auto& [id, hv] : components) {
        p.push_back(static_cast<uint8_t>(id));
        p.push_back(static_cast<uint8_t>(hv));
        p.push_back(0);
    }
    return segment(0xF7, p);
}

// Payload: the component count, per component its id and a zero byte, then near, the interleave
// mode and the point transform.
StreamBuilder& StreamBuilder::sos(std::initializer_list<int> ids, int near, int ilv, int point_transform) {
    std::vector<uint8_t> p = {static_cast<uint8_t>(ids.size())};
    for (int id : ids) {
        p.push_back(static_cast<uint8_t>(id));
        p.push_back(0);
    }
    p.push_back(static_cast<uint8_t>(near));
    p.push_back(static_cast<uint8_t>(ilv));
    p.push_back(static_cast<uint8_t>(point_transform));
    return segment(0xDA, p);
}

// A leading byte of 1, then maxval, t1, t2, t3 and reset as 16-bit big-endian values.
StreamBuilder& StreamBuilder::lse(int maxval, int t1, int t2, int t3, int reset) {
    std::vector<uint8_t> p = {1};
    for (int v : {maxval, t1, t2, t3, reset}) {
        p.push_back(static_cast<uint8_t>(v >> 8));
        p.push_back(static_cast<uint8_t>(v));
    }
    return segment(0xF8, p);
}

// The interval is written big-endian in bytes bytes, so the segment length varies with it; e.g.
// 300 in 3 bytes is 00 01 2C.
StreamBuilder& StreamBuilder::dri(uint32_t interval, int bytes) {
    std::vector<uint8_t> p;
    for (int i = bytes - 1; i >= 0; --i) p.push_back(static_cast<uint8_t>(interval >> (8 * i)));
    return segment(0xDD, p);
}

// An APP8 segment holding the four characters mrfx and then the transform byte.
StreamBuilder& StreamBuilder::app8_mrfx(int transform) {
    return segment(0xE8, {'m', 'r', 'f', 'x', static_cast<uint8_t>(transform)});
}

// Appends bytes with no marker or length framing.
StreamBuilder& StreamBuilder::raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

StreamBuilder& StreamBuilder::raw(std::span<const uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// Expects s to begin with a two-byte marker and every segment before the first SOS to carry a
// length; the walk stops at SOS or when fewer than four bytes remain.
StreamParts split_scans(std::span<const uint8_t> s) {
    StreamParts parts;
    size_t pos = 2;
    while (pos + 4 <= s.size() && s[pos + 1] != 0xDA) pos += 2 + (size_t{s[pos + 2]} << 8 | s[pos + 3]);
    parts.header.assign(s.begin(), s.begin() + static_cast<ptrdiff_t>(pos));
    while (pos + 4 <= s.size() && s[pos] == 0xFF && s[pos + 1] == 0xDA) {
        ScanPart scan;
        const size_t data = pos + 2 + (size_t{s[pos + 2]} << 8 | s[pos + 3]);
        scan.sos.assign(s.begin() + static_cast<ptrdiff_t>(pos), s.begin() + static_cast<ptrdiff_t>(data));
        // The data ends at the first 0xFF (of a run) before a byte of 0x80 or more other than RSTn.
        size_t end = data;
        for (;;) {
            while (end < s.size() && s[end] != 0xFF) ++end;
            size_t c = end;
            while (c < s.size() && s[c] == 0xFF) ++c;
            // A byte below 0x80 after 0xFF is stuffed data, and an RSTn is kept inside the scan,
            // so in both cases the search goes on past it.
            if (c >= s.size() || (s[c] >= 0x80 && (s[c] < 0xD0 || s[c] > 0xD7))) break;
            end = c + 1;
        }
        scan.data.assign(s.begin() + static_cast<ptrdiff_t>(data), s.begin() + static_cast<ptrdiff_t>(end));
        parts.scans.push_back(std::move(scan));
        // Extra 0xFF fill bytes are skipped so that pos lands on the 0xFF just before the next
        // marker code.
        pos = end;
        while (pos + 1 < s.size() && s[pos + 1] == 0xFF) ++pos;
    }
    // Whatever follows the last scan, such as EOI, becomes the trailer.
    parts.trailer.assign(s.begin() + static_cast<ptrdiff_t>(std::min(pos, s.size())), s.end());
    return parts;
}

// --- CharLS ------------------------------------------------------------------------------

#ifdef BREVALT_HAVE_CHARLS

bool have_charls() { return true; }

std::vector<uint8_t> charls_encode(const Image& image, const EncodeOptions& options) {
    // CharLS takes interleave mode "none" as planar input.
    std::vector<uint16_t> ordered = image.samples;
    const size_t pixels = size_t{image.width} * image.height;
    // e.g. with 2 pixels of 3 components, r0 g0 b0 r1 g1 b1 becomes r0 r1 g0 g1 b0 b1.
    if (options.interleave == 0 && image.components > 1)
        for (size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < image.components; ++c)
                ordered[c * pixels + i] = image.samples[i * image.components + c];
    Image planar = image;
    planar.samples = std::move(ordered);
    const std::vector<uint8_t> source = pack_samples(planar);
    try {
        charls::jpegls_encoder encoder;
        encoder.frame_info({image.width, image.height, image.bits, image.components})
            .near_lossless(options.near)
            .interleave_mode(static_cast<charls::interleave_mode>(options.interleave));
        // Preset parameters are passed only when at least one is nonzero; otherwise CharLS uses
        // its defaults.
        if (options.maxval || options.t1 || options.t2 || options.t3 || options.reset)
            encoder.preset_coding_parameters({options.maxval, options.t1, options.t2, options.t3, options.reset});
        if (options.colour_transform)
            encoder.color_transformation(static_cast<charls::color_transformation>(options.colour_transform));
        // The buffer is the estimate plus 1024 spare bytes, then is cut to the size that encode
        // returns.
        std::vector<uint8_t> destination(encoder.estimated_destination_size() + 1024);
        encoder.destination(destination);
        destination.resize(encoder.encode(source));
        return destination;
    } catch (const charls::jpegls_error& e) {
        throw std::runtime_error(e.what());
    }
}

Image charls_decode(std::span<const uint8_t> codestream) {
    try {
        charls::jpegls_decoder decoder(codestream.data(), codestream.size(), true);
        const auto info = decoder.frame_info();
        std::vector<uint8_t> bytes(decoder.destination_size());
        decoder.decode(bytes);
        Image image{info.width, info.height, info.component_count, info.bits_per_sample, {}};
        const size_t pixels = size_t{info.width} * info.height;
        const bool two = info.bits_per_sample > 8;
        image.samples.resize(pixels * info.component_count);
        // With interleave mode none and several components, the planes come one after another, and
        // at maps a plane index back to interleaved order. e.g. with 4 pixels and 3 components, i
        // = 5 is pixel 1 of component 1 and lands at 1 * 3 + 1 = 4.
        const bool planar = decoder.interleave_mode() == charls::interleave_mode::none && info.component_count > 1;
        for (size_t i = 0; i < image.samples.size(); ++i) {
            // Above 8 bits each sample is two bytes, low byte first, as pack_samples writes them.
            const uint16_t v = two ? static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8) : bytes[i];
            const size_t at = planar ? (i % pixels) * info.component_count + i / pixels : i;
            image.samples[at] = v;
        }
        return image;
    } catch (const charls::jpegls_error& e) {
        throw std::runtime_error(e.what());
    }
}

// Encodes each band of interval lines as its own stream and splices the bands into one scan with
// restart markers between them, so each band's coding state starts afresh, as after a restart.
// Each band must come out as a single scan.
std::vector<uint8_t> charls_encode_with_restarts(const Image& image, const EncodeOptions& options,
                                                 uint32_t interval, int dri_bytes) {
    std::vector<uint8_t> out;
    const size_t row = size_t{image.width} * image.components;
    uint32_t band = 0;
    for (uint32_t y = 0; y < image.height; y += interval, ++band) {
        Image part = image;
        // The last band may be shorter; e.g. height 10 with interval 4 gives bands of 4, 4 and 2
        // lines.
        part.height = std::min(interval, image.height - y);
        part.samples.assign(image.samples.begin() + y * row, image.samples.begin() + (y + part.height) * row);
        const auto parts = split_scans(charls_encode(part, options));
        if (parts.scans.size() != 1) throw std::runtime_error("restart splicing needs a single scan");
        if (band == 0) {
            // The first band's header with the full height and a DRI before its SOS.
            std::vector<uint8_t> header = parts.header;
            // The SOF55 lines field sits at pos + 5 and pos + 6, after the marker, length and
            // precision bytes.
            for (size_t pos = 2; pos + 4 <= header.size(); pos += 2 + (size_t{header[pos + 2]} << 8 | header[pos + 3])) {
                if (header[pos + 1] == 0xF7) {
                    header[pos + 5] = static_cast<uint8_t>(image.height >> 8);
                    header[pos + 6] = static_cast<uint8_t>(image.height);
                }
            }
            StreamBuilder dri;
            dri.dri(interval, dri_bytes);
            header.insert(header.end(), dri.bytes().begin(), dri.bytes().end());
            header.insert(header.end(), parts.scans[0].sos.begin(), parts.scans[0].sos.end());
            out = header;
        } else {
            out.push_back(0xFF);
            // Restart markers cycle through eight codes: band 1 gets 0xD0, band 8 gets 0xD7, and
            // band 9 gets 0xD0 again.
            out.push_back(static_cast<uint8_t>(0xD0 + (band - 1) % 8));
        }
        out.insert(out.end(), parts.scans[0].data.begin(), parts.scans[0].data.end());
    }
    // EOI closes the spliced stream; the trailers of the separate bands are dropped.
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

#else

// Without CharLS, have_charls returns false and every other CharLS call throws.
bool have_charls() { return false; }
std::vector<uint8_t> charls_encode(const Image&, const EncodeOptions&) { throw std::runtime_error("no CharLS"); }
Image charls_decode(std::span<const uint8_t>) { throw std::runtime_error("no CharLS"); }
std::vector<uint8_t> charls_encode_with_restarts(const Image&, const EncodeOptions&, uint32_t, int) {
    throw std::runtime_error("no CharLS");
}

#endif

}  // namespace jls

// --- Reference encoder -------------------------------------------------------------------

namespace jls {

namespace {

// Indexed by run_index: in run mode each '1' stands for 2^kRunOrder[run_index] samples, and the
// remainder after a '0' is written in kRunOrder[run_index] bits.
constexpr int kRunOrder[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                               4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Holds the coding parameters, the 365 regular contexts, the two run-interruption contexts, and
// the output as a string of '0' and '1' characters.
struct Coder {
    int maxval, near, t1, t2, t3, reset, range, qbpp, limit;
    jpegls::JpegLsContext ctx[365];
    struct RunCtx {
        int a, n, nn;
    } run[2];
    std::string bits;

    Coder(int maxval_, int near_, int t1_, int t2_, int t3_, int reset_)
        : maxval(maxval_), near(near_), t1(t1_), t2(t2_), t3(t3_), reset(reset_) {
        // For maxval 255 and near 0: range is 256, qbpp 8, bpp 8 and limit 2 * (8 + 8) = 32, and
        // every context starts with a = max(2, (256 + 32) / 64) = 4.
        range = (maxval + 2 * near) / (2 * near + 1) + 1;
        qbpp = 0;
        while ((1 << qbpp) < range) ++qbpp;
        int bpp = 0;
        while ((1 << bpp) < maxval + 1) ++bpp;
        bpp = std::max(2, bpp);
        limit = 2 * (bpp + std::max(8, bpp));
        const int a = std::max(2, (range + 32) / 64);
        for (auto& c : ctx) c = {a, 0, 0, 1};
        run[0] = run[1] = {a, 1, 0};
    }

    // Appends count bits of value, high bit first; positions of 32 or more write 0, so put(0, n)
    // can write any number of zeros.
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back(i < 32 && ((value >> i) & 1) ? '1' : '0');
    }
    // With k = 2, value 9 is written as 9 >> 2 = 2 zeros, a 1, and the low bits 01, giving 00101.
    // Once value >> k reaches lim − qbpp − 1, the escape writes that many zeros, a 1, and value −
    // 1 in qbpp bits.
    void golomb(int value, int k, int lim) {
        const int max_zeros = lim - qbpp - 1;
        if ((value >> k) < max_zeros) {
            put(0, value >> k);
            put(1, 1);
            put(static_cast<uint32_t>(value) & ((1u << k) - 1), k);
        } else {
            put(0, max_zeros);
            put(1, 1);
            put(static_cast<uint32_t>(value - 1), qbpp);
        }
    }
    // The smallest k with n << k ≥ a, at most 16; e.g. n = 1 and a = 4 give k = 2.
    static int k_for(int n, long long a) {
        int k = 0;
        while (k < 16 && (static_cast<long long>(n) << k) < a) ++k;
        return k;
    }
    int quant(int d) const { return jpegls::quantize_gradient(d, t1, t2, t3, near); }
    // Quantised, range-reduced error and the value the decoder will reconstruct.
    std::pair<int, int> error_and_rx(int x, int px, int sign) const {
        // With maxval 255 and near 2, range is 52. Then x = 100, px = 90 and sign 1 give err = (2
        // + 10) / 5 = 2, which stays under 26, and rx = 90 + 2 * 5 = 100.
        int err = sign * (x - px);
        if (near > 0) err = err > 0 ? (near + err) / (2 * near + 1) : -((near - err) / (2 * near + 1));
        if (err < 0) err += range;
        if (err >= (range + 1) / 2) err -= range;
        int rx = px + sign * err * (2 * near + 1);
        // A reconstruction outside [−near, maxval + near] is wrapped by one range step and then
        // clamped to [0, maxval].
        if (rx < -near)
            rx += range * (2 * near + 1);
        else if (rx > maxval + near)
            rx -= range * (2 * near + 1);
        return {err, std::clamp(rx, 0, maxval)};
    }
    int regular(int x, int ra, int rb, int rc, int rd) {
        // The three quantised gradients combine into one signed index. A negative index uses the
        // same context as its negation with the error sign flipped, which keeps the index within 0
        // to 364.
        int q = (quant(rd - rb) * 9 + quant(rb - rc)) * 9 + quant(rc - ra);
        const int sign = q < 0 ? -1 : 1;
        jpegls::JpegLsContext& c = ctx[q < 0 ? -q : q];
        const int lo = std::min(ra, rb), hi = std::max(ra, rb);
        // Edge-detecting prediction: the smaller of ra and rb when rc ≥ both, the larger when rc ≤
        // both, else ra + rb − rc; the context's bias c then shifts it.
        int px = rc >= hi ? lo : (rc <= lo ? hi : ra + rb - rc);
        px = std::clamp(px + sign * c.c, 0, maxval);
        const auto [err, rx] = error_and_rx(x, px, sign);
        const int k = k_for(c.n, c.a);
        // Errors 0, −1, 1, −2 map to 0, 1, 2, 3. For lossless coding with k = 0 and a strongly
        // negative bias, the mapping becomes 1, 0, 3, 2.
        int mapped = err >= 0 ? 2 * err : -2 * err - 1;
        if (near == 0 && k == 0 && 2 * c.b <= -c.n) mapped = err >= 0 ? 2 * err + 1 : -2 * (err + 1);
        golomb(mapped, k, limit);
        // The context is updated only after coding, so the decoder can repeat the same steps from
        // values it already has.
        jpegls::update_context(c, err, near, reset);
        return rx;
    }
    int interruption(int x, int ra, int rb, int run_index) {
        // ritype is 1 when ra and rb are within near of each other, and then ra is the prediction;
        // otherwise rb is predicted, with the sign negated when ra > rb.
        const int ritype = std::abs(ra - rb) <= near ? 1 : 0;
        const int px = ritype ? ra : rb;
        const int sign = (!ritype && ra > rb) ? -1 : 1;
        const auto [err, rx] = error_and_rx(x, px, sign);
        RunCtx& c = run[ritype];
        // For ritype 1, n / 2 is added to a before k is chosen.
        const int k = k_for(c.n, c.a + (c.n >> 1) * ritype);
        const int map = (k == 0 && err > 0 && 2 * c.nn < c.n) || (err < 0 && (2 * c.nn >= c.n || k != 0)) ? 1 : 0;
        const int mapped = 2 * std::abs(err) - ritype - map;
        // The limit is lowered by the run-length bits plus one.
        golomb(mapped, k, limit - kRunOrder[run_index] - 1);
        if (err < 0) ++c.nn;
        c.a += (mapped + 1 - ritype) >> 1;
        // At reset the counts are halved before n is incremented.
        if (c.n == reset) {
            c.a >>= 1;
            c.n >>= 1;
            c.nn >>= 1;
        }
        ++c.n;
        return rx;
    }
    // Codes one line; prev and cur have one border position on each side.
    void line(const uint16_t* src, std::vector<int>& prev, std::vector<int>& cur, int width, int& run_index) {
        int* p = prev.data() + 1;
        int* c = cur.data() + 1;
        // The current line's left border takes the first sample of the line above, and the line
        // above repeats its last sample on the right, which supplies ra at x = 0 and rd at the
        // last x.
        c[-1] = p[0];
        p[width] = p[width - 1];
        for (int x = 0; x < width;) {
            const int ra = c[x - 1], rb = p[x], rc = p[x - 1], rd = p[x + 1];
            // When all three gradients quantise to 0, run mode starts: the run takes the samples
            // within near of ra and reconstructs each one as ra.
            if (quant(rd - rb) == 0 && quant(rb - rc) == 0 && quant(rc - ra) == 0) {
                int count = 0;
                while (x + count < width && std::abs(src[x + count] - ra) <= near) ++count;
                for (int i = 0; i < count; ++i) c[x + i] = ra;
                const bool end = x + count == width;
                int left = count;
                // Each full segment of 2^kRunOrder[run_index] samples writes a 1 and raises
                // run_index, up to 31. e.g. a run of 5 from index 0 writes four 1s and reaches
                // index 4 with 1 sample left.
                while (left >= (1 << kRunOrder[run_index])) {
                    put(1, 1);
                    left -= 1 << kRunOrder[run_index];
                    if (run_index < 31) ++run_index;
                }
                x += count;
                // A run that ends at the line end writes one more 1 if any samples remain, and
                // codes no interruption sample.
                if (end) {
                    if (left > 0) put(1, 1);
                    continue;
                }
                // Otherwise a 0 is written, then the remainder in kRunOrder[run_index] bits, then
                // the sample that broke the run, coded against ra and the sample above; run_index
                // then steps back by one.
                put(0, 1);
                put(static_cast<uint32_t>(left), kRunOrder[run_index]);
                c[x] = interruption(src[x], ra, p[x], run_index);
                if (run_index > 0) --run_index;
                ++x;
            } else {
                c[x] = regular(src[x], ra, rb, rc, rd);
                ++x;
            }
        }
        // After the swap, prev holds the reconstructed line, which the next call uses as the line
        // above.
        std::swap(prev, cur);
    }
};

}  // namespace

// Codes the planes in rows: in each row every plane, in plane order, codes lines_per_row lines,
// and rows is the largest number of such groups among the planes. A plane whose lines run out
// codes its last line again.
std::vector<uint8_t> reference_encode(const std::vector<EncoderPlane>& planes, int maxval, int near, int t1, int t2,
                                      int t3, int reset) {
    Coder coder(maxval, near, t1, t2, t3, reset);
    uint32_t rows = 0;
    for (const auto& p : planes) rows = std::max(rows, (p.height + p.lines_per_row - 1) / p.lines_per_row);
    std::vector<std::vector<int>> prev, cur;
    // Each plane keeps its own line buffers and run_index, starting from all-zero lines, but all
    // planes share the Coder's contexts and output.
    std::vector<int> run_index(planes.size(), 0);
    for (const auto& p : planes) {
        prev.emplace_back(p.width + 2, 0);
        cur.emplace_back(p.width + 2, 0);
    }
    for (uint32_t row = 0; row < rows; ++row)
        for (size_t i = 0; i < planes.size(); ++i) {
            const auto& p = planes[i];
            for (uint32_t l = 0; l < p.lines_per_row; ++l) {
                const uint32_t line = std::min(row * p.lines_per_row + l, p.height - 1);
                coder.line(p.samples.data() + size_t{line} * p.width, prev[i], cur[i], static_cast<int>(p.width),
                           run_index[i]);
            }
        }
    auto bytes = bits_to_bytes(coder.bits);
    // A trailing 0xFF gets a 0x00 byte after it, so the stuffed zero bit that must follow it is
    // present.
    if (!bytes.empty() && bytes.back() == 0xFF) bytes.push_back(0x00);
    return bytes;
}

}  // namespace jls
