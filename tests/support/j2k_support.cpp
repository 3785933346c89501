#include "support/j2k_support.hpp"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace j2k {

namespace {

struct Sink {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

OPJ_SIZE_T write_fn(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    if (sink->bytes.size() < sink->position + n) sink->bytes.resize(sink->position + n);
    std::memcpy(sink->bytes.data() + sink->position, buffer, n);
    sink->position += n;
    return n;
}

OPJ_OFF_T skip_fn(OPJ_OFF_T n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    sink->position += static_cast<size_t>(n);
    if (sink->bytes.size() < sink->position) sink->bytes.resize(sink->position);
    return n;
}

OPJ_BOOL seek_fn(OPJ_OFF_T at, void* user) {
    static_cast<Sink*>(user)->position = static_cast<size_t>(at);
    return OPJ_TRUE;
}

size_t find_marker(const std::vector<uint8_t>& s, uint8_t code) {
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == code) return i;
    throw std::runtime_error("marker not in the codestream");
}

void put_be32(std::vector<uint8_t>& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

std::vector<uint8_t> encode(const EncodeOptions& o) {
    std::vector<opj_image_cmptparm_t> parameters(o.components);
    for (auto& p : parameters) {
        p = {};
        p.dx = p.dy = 1;
        p.w = o.width;
        p.h = o.height;
        p.prec = 8;
    }
    std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)> image(
        opj_image_create(o.components, parameters.data(), o.components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY),
        opj_image_destroy);
    if (!image) throw std::runtime_error("cannot create the image");
    image->x1 = o.width;
    image->y1 = o.height;
    for (uint16_t c = 0; c < o.components; ++c)
        for (uint32_t y = 0; y < o.height; ++y)
            for (uint32_t x = 0; x < o.width; ++x)
                image->comps[c].data[y * o.width + x] =
                    static_cast<OPJ_INT32>((o.tile && o.flat_tiles ? x / o.tile * 5 + y / o.tile * 9 : x * 7 + y * 3 + c * 50) & 0xFF);

    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = o.layers;
    for (int l = 0; l < o.layers; ++l) p.tcp_rates[l] = float((o.layers - 1 - l) * 20);  // … 40, 20, then lossless
    p.cp_disto_alloc = 1;
    p.prog_order = static_cast<OPJ_PROG_ORDER>(o.progression);
    if (o.markers) p.csty |= 0x06;
    if (o.precinct) {
        p.csty |= 0x01;
        p.res_spec = o.resolutions;
        for (int r = 0; r < o.resolutions; ++r) p.prcw_init[r] = p.prch_init[r] = o.precinct;
    }
    p.numresolution = o.resolutions;
    p.cblockw_init = p.cblockh_init = o.block;
    p.tcp_mct = o.components == 3 ? 1 : 0;
    if (o.tile) {
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = p.cp_tdy = static_cast<int>(o.tile);
    }
    std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)> codec(opj_create_compress(OPJ_CODEC_J2K),
                                                                     opj_destroy_codec);
    Sink sink;
    std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)> stream(opj_stream_create(1 << 16, OPJ_FALSE),
                                                                        opj_stream_destroy);
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), write_fn);
    opj_stream_set_skip_function(stream.get(), skip_fn);
    opj_stream_set_seek_function(stream.get(), seek_fn);
    if (!opj_setup_encoder(codec.get(), &p, image.get()) || !opj_start_compress(codec.get(), image.get(), stream.get()) ||
        !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
        throw std::runtime_error("cannot encode the codestream");
    return sink.bytes;
}

void set_size(std::vector<uint8_t>& s, uint32_t width, uint32_t height, uint32_t tile_width, uint32_t tile_height) {
    const size_t siz = find_marker(s, 0x51);
    const uint32_t values[] = {width, height, 0, 0, tile_width, tile_height, 0, 0};
    for (size_t i = 0; i < 8; ++i) put_be32(s, siz + 6 + 4 * i, values[i]);
}

void set_layers(std::vector<uint8_t>& s, uint16_t layers) {
    const size_t cod = find_marker(s, 0x52);  // FF52, Lcod, Scod, progression, layers
    s[cod + 6] = static_cast<uint8_t>(layers >> 8);
    s[cod + 7] = static_cast<uint8_t>(layers);
}

}  // namespace j2k
