#include "support/jpegls_support.hpp"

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
    Image image{width, height, components, bits, {}};
    const int64_t top = maxval != 0 ? maxval : (int64_t{1} << bits) - 1;
    std::mt19937 rng(seed);
    const auto random = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint32_t>(n)); };
    const auto clampv = [&](int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, top)); };
    image.samples.resize(size_t{width} * height * components);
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
                    case Content::Extremes: v = (random(3) == 0) ? 0 : ((x / 3 + y + c) % 2 ? top : 0); break;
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
    const bool two = image.bits > 8;
    out.reserve(image.samples.size() * (two ? 2 : 1));
    for (uint16_t s : image.samples) {
        out.push_back(static_cast<uint8_t>(s));
        if (two) out.push_back(static_cast<uint8_t>(s >> 8));
    }
    return out;
}

// --- Stream builder ----------------------------------------------------------------------

StreamBuilder& StreamBuilder::soi() { return marker(0xD8); }
StreamBuilder& StreamBuilder::eoi() { return marker(0xD9); }

StreamBuilder& StreamBuilder::marker(uint8_t code) {
    bytes_.push_back(0xFF);
    bytes_.push_back(code);
    return *this;
}

StreamBuilder& StreamBuilder::segment(uint8_t code, std::initializer_list<uint8_t> payload) {
    return segment(code, std::span<const uint8_t>(payload.begin(), payload.size()));
}

StreamBuilder& StreamBuilder::segment(uint8_t code, std::span<const uint8_t> payload) {
    marker(code);
    const size_t length = payload.size() + 2;
    bytes_.push_back(static_cast<uint8_t>(length >> 8));
    bytes_.push_back(static_cast<uint8_t>(length));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return *this;
}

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

StreamBuilder& StreamBuilder::lse(int maxval, int t1, int t2, int t3, int reset) {
    std::vector<uint8_t> p = {1};
    for (int v : {maxval, t1, t2, t3, reset}) {
        p.push_back(static_cast<uint8_t>(v >> 8));
        p.push_back(static_cast<uint8_t>(v));
    }
    return segment(0xF8, p);
}

StreamBuilder& StreamBuilder::dri(uint32_t interval, int bytes) {
    std::vector<uint8_t> p;
    for (int i = bytes - 1; i >= 0; --i) p.push_back(static_cast<uint8_t>(interval >> (8 * i)));
    return segment(0xDD, p);
}

StreamBuilder& StreamBuilder::app8_mrfx(int transform) {
    return segment(0xE8, {'m', 'r', 'f', 'x', static_cast<uint8_t>(transform)});
}

StreamBuilder& StreamBuilder::raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

StreamBuilder& StreamBuilder::raw(std::span<const uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

StreamParts split_single_scan(std::span<const uint8_t> s) {
    size_t pos = 2;
    while (pos + 4 <= s.size()) {
        const uint8_t code = s[pos + 1];
        const size_t length = size_t{s[pos + 2]} << 8 | s[pos + 3];
        pos += 2 + length;
        if (code == 0xDA) break;
    }
    size_t end = s.size();
    while (end >= 2 && !(s[end - 2] == 0xFF && s[end - 1] == 0xD9)) --end;
    end -= 2;
    while (end > pos && s[end - 1] == 0xFF) --end;  // fill bytes belong to the marker
    return {{s.begin(), s.begin() + pos}, {s.begin() + pos, s.begin() + end}, {s.begin() + end, s.end()}};
}

// --- CharLS ------------------------------------------------------------------------------

#ifdef BREVALT_HAVE_CHARLS

bool have_charls() { return true; }

std::vector<uint8_t> charls_encode(const Image& image, const EncodeOptions& options) {
    // CharLS takes interleave mode "none" as planar input.
    std::vector<uint16_t> ordered = image.samples;
    const size_t pixels = size_t{image.width} * image.height;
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
        if (options.maxval || options.t1 || options.t2 || options.t3 || options.reset)
            encoder.preset_coding_parameters({options.maxval, options.t1, options.t2, options.t3, options.reset});
        if (options.colour_transform)
            encoder.color_transformation(static_cast<charls::color_transformation>(options.colour_transform));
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
        const bool planar = decoder.interleave_mode() == charls::interleave_mode::none && info.component_count > 1;
        for (size_t i = 0; i < image.samples.size(); ++i) {
            const uint16_t v = two ? static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8) : bytes[i];
            const size_t at = planar ? (i % pixels) * info.component_count + i / pixels : i;
            image.samples[at] = v;
        }
        return image;
    } catch (const charls::jpegls_error& e) {
        throw std::runtime_error(e.what());
    }
}

std::vector<uint8_t> charls_encode_with_restarts(const Image& image, const EncodeOptions& options,
                                                 uint32_t interval) {
    std::vector<uint8_t> out;
    const size_t row = size_t{image.width} * image.components;
    uint32_t band = 0;
    for (uint32_t y = 0; y < image.height; y += interval, ++band) {
        Image part = image;
        part.height = std::min(interval, image.height - y);
        part.samples.assign(image.samples.begin() + y * row, image.samples.begin() + (y + part.height) * row);
        const auto parts = split_single_scan(charls_encode(part, options));
        if (band == 0) {
            // The first band's header with the full height and a DRI before its SOS.
            std::vector<uint8_t> header = parts.header;
            size_t sos = 2;
            while (header[sos + 1] != 0xDA) {
                if (header[sos + 1] == 0xF7) {
                    header[sos + 5] = static_cast<uint8_t>(image.height >> 8);
                    header[sos + 6] = static_cast<uint8_t>(image.height);
                }
                sos += 2 + (size_t{header[sos + 2]} << 8 | header[sos + 3]);
            }
            StreamBuilder dri;
            dri.dri(interval);
            header.insert(header.begin() + static_cast<ptrdiff_t>(sos), dri.bytes().begin(), dri.bytes().end());
            out = header;
        } else {
            out.push_back(0xFF);
            out.push_back(static_cast<uint8_t>(0xD0 + (band - 1) % 8));
        }
        out.insert(out.end(), parts.data.begin(), parts.data.end());
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

#else

bool have_charls() { return false; }
std::vector<uint8_t> charls_encode(const Image&, const EncodeOptions&) { throw std::runtime_error("no CharLS"); }
Image charls_decode(std::span<const uint8_t>) { throw std::runtime_error("no CharLS"); }
std::vector<uint8_t> charls_encode_with_restarts(const Image&, const EncodeOptions&, uint32_t) {
    throw std::runtime_error("no CharLS");
}

#endif

}  // namespace jls
