/*
 * Builds JPEG 2000 codestreams for the tests and rewrites their headers. encode fills an OpenJPEG
 * image with a fixed pattern, sets the coding parameters from EncodeOptions, and writes the
 * codestream through a stream whose callbacks grow an in-memory Sink. pack_packet_headers walks an
 * encoded codestream segment by segment and splits each tile-part into its header, packet headers
 * and packet bodies. It then rebuilds the codestream with the packet headers in PPM or PPT
 * segments made by index_segments. set_size and set_layers patch fixed byte offsets inside the
 * first SIZ or COD marker that find_marker locates.
 */
#include "support/j2k_support.hpp"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace j2k {

namespace {

// In-memory target of the encoder's stream: bytes only grows, and position is where the next write
// lands, so a seek back followed by a write overwrites bytes already written.
struct Sink {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

// Grows bytes when a write reaches past its end, then copies at the position; returning n tells
// the library that every byte was taken.
OPJ_SIZE_T write_fn(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    if (sink->bytes.size() < sink->position + n) sink->bytes.resize(sink->position + n);
    std::memcpy(sink->bytes.data() + sink->position, buffer, n);
    sink->position += n;
    return n;
}

// A skip forward past the end extends bytes with zero bytes, so a later seek back and write can
// fill the gap.
OPJ_OFF_T skip_fn(OPJ_OFF_T n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    sink->position += static_cast<size_t>(n);
    if (sink->bytes.size() < sink->position) sink->bytes.resize(sink->position);
    return n;
}

// Only moves the position; the next write or skip grows the buffer if needed.
OPJ_BOOL seek_fn(OPJ_OFF_T at, void* user) {
    static_cast<Sink*>(user)->position = static_cast<size_t>(at);
    return OPJ_TRUE;
}

// Offset of the first 0xFF followed by code anywhere in s, not only at segment boundaries; throws
// when there is none.
size_t find_marker(const std::vector<uint8_t>& s, uint8_t code) {
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == code) return i;
    throw std::runtime_error("marker not in the codestream");
}

// Writes v big-endian into four bytes that must already exist at at.
void put_be32(std::vector<uint8_t>& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Reads a big-endian value of 1 to 4 bytes; at() throws if the bytes run past the end, e.g. on a
// truncated segment length.
uint32_t be(const std::vector<uint8_t>& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | s.at(at + static_cast<size_t>(i));
    return v;
}

void append_be(std::vector<uint8_t>& s, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Marker segments of `code` with an index byte (Zppm, Zppt) from `index` on and `bytes` cut
// into pieces; the next index.
unsigned index_segments(std::vector<uint8_t>& out, uint8_t code, const std::vector<uint8_t>& bytes, unsigned index) {
    // Each segment holds at most this many bytes, which keeps n + 3 under the 16-bit length limit.
    constexpr size_t kPiece = 65'000;
    // The index == first test makes empty input still yield one segment. Example: 140000 bytes
    // from index 0 give pieces of 65000, 65000 and 10000 with indexes 0, 1 and 2, and 3 is
    // returned; empty input gives one segment of length 3 and returns index + 1.
    for (size_t at = 0, first = index; at < bytes.size() || index == first; at += kPiece, ++index) {
        // The index is written as one byte, so a series can have no more than 256 segments.
        if (index > 255) throw std::runtime_error("too many packet headers to pack");
        const size_t n = std::min(kPiece, bytes.size() - at);
        out.push_back(0xFF), out.push_back(code);
        // The length counts its own 2 bytes and the index byte, hence n + 3.
        append_be(out, static_cast<uint32_t>(n + 3), 2);
        out.push_back(static_cast<uint8_t>(index));
        out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + n));
    }
    return index;
}

}  // namespace

std::vector<uint8_t> encode(const EncodeOptions& o) {
    // Every component has the full image size with no subsampling.
    std::vector<opj_image_cmptparm_t> parameters(o.components);
    for (auto& p : parameters) {
        p = {};
        p.dx = p.dy = 1;
        p.w = o.width;
        p.h = o.height;
        p.prec = static_cast<OPJ_UINT32>(o.precision);
    }
    std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)> image(
        opj_image_create(o.components, parameters.data(), o.components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY),
        opj_image_destroy);
    if (!image) throw std::runtime_error("cannot create the image");
    image->x1 = o.width;
    image->y1 = o.height;
    // On flat tiles each sample is x / tile * 5 + y / tile * 9, one value per tile; otherwise it
    // is the gradient x * 7 + y * 3 + c * 50. Both are masked to precision bits, so at precision 8
    // the sample at x 40, y 0, c 0 is 280 & 255 = 24.
    for (uint16_t c = 0; c < o.components; ++c)
        for (uint32_t y = 0; y < o.height; ++y)
            for (uint32_t x = 0; x < o.width; ++x)
                image->comps[c].data[y * o.width + x] = static_cast<OPJ_INT32>(
                    (o.tile && o.flat_tiles ? x / o.tile * 5 + y / o.tile * 9 : x * 7 + y * 3 + c * 50) &
                    ((1u << o.precision) - 1));

    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = o.layers;
    for (int l = 0; l < o.layers; ++l) p.tcp_rates[l] = float((o.layers - 1 - l) * 20);  // … 40, 20, then lossless
    // Rate-based allocation, so the tcp_rates above are read as per-layer compression ratios.
    p.cp_disto_alloc = 1;
    // A positive ratio overrides the layers set above: one layer at that ratio with the
    // irreversible wavelet.
    if (o.ratio > 0) {
        p.tcp_numlayers = 1;
        p.tcp_rates[0] = o.ratio;
        p.irreversible = 1;
    }
    // Each progression change is appended to POC in order and counted in numpocs; fields not named
    // here keep what opj_set_default_encoder_parameters gave them.
    for (const Poc& poc : o.pocs) {
        opj_poc_t& to = p.POC[p.numpocs++];
        to.tile = 1;
        to.resno0 = poc.r0, to.compno0 = poc.c0, to.layno1 = poc.layer_end, to.resno1 = poc.r1, to.compno1 = poc.c1;
        to.prg1 = static_cast<OPJ_PROG_ORDER>(poc.order);
    }
    p.prog_order = static_cast<OPJ_PROG_ORDER>(o.progression);
    // Adds the SOP and EPH flags, which pack_packet_headers relies on to find each packet header.
    if (o.markers) p.csty |= 0x06;
    // A nonzero precinct sets the same size at every resolution, together with the precinct flag
    // in csty; 0 leaves the library's own precincts.
    if (o.precinct) {
        p.csty |= 0x01;
        p.res_spec = o.resolutions;
        for (int r = 0; r < o.resolutions; ++r) p.prcw_init[r] = p.prch_init[r] = o.precinct;
    }
    p.numresolution = o.resolutions;
    p.cblockw_init = p.cblockh_init = o.block;
    // The component transform is used only on three-component images.
    p.tcp_mct = o.components == 3 ? 1 : 0;
    if (o.tile) {
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = p.cp_tdy = static_cast<int>(o.tile);
    }
    std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)> codec(opj_create_compress(OPJ_CODEC_J2K),
                                                                     opj_destroy_codec);
    Sink sink;
    // An output stream (OPJ_FALSE) with a 64 KiB buffer. It is declared after sink, so it is
    // destroyed first while sink still exists, and no free function is given for its user data.
    std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)> stream(opj_stream_create(1 << 16, OPJ_FALSE),
                                                                        opj_stream_destroy);
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), write_fn);
    opj_stream_set_skip_function(stream.get(), skip_fn);
    opj_stream_set_seek_function(stream.get(), seek_fn);
    // Each step runs only if the one before succeeded; any failure throws, and the smart pointers
    // release the image, codec and stream.
    if (!opj_setup_encoder(codec.get(), &p, image.get()) || !opj_start_compress(codec.get(), image.get(), stream.get()) ||
        !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
        throw std::runtime_error("cannot encode the codestream");
    // Returns every byte that was written or skipped over; the sink never shrinks, so this is the
    // whole codestream.
    return sink.bytes;
}

std::vector<uint8_t> pack_packet_headers(const std::vector<uint8_t>& s, Packing packing) {
    const auto marker = [&](size_t at, uint8_t code) { return at + 1 < s.size() && s[at] == 0xFF && s[at + 1] == code; };
    size_t at = 2;  // past SOC: the main header's segments up to the first SOT
    while (!marker(at, 0x90)) at += 2 + be(s, at + 2, 2);
    // The main header from SOC up to, but not including, the first SOT is copied unchanged.
    std::vector<uint8_t> main(s.begin(), s.begin() + static_cast<ptrdiff_t>(at));
    struct TilePart {
        std::vector<uint8_t> header, headers, data;  // SOT and its segments; packet headers; packets
    };
    std::vector<TilePart> parts;
    while (marker(at, 0x90)) {
        // end is one past the tile-part's last byte, taken from its Psot field at offset 6; the 12
        // bytes skipped are the fixed-size SOT segment.
        const size_t start = at, end = start + be(s, at + 6, 4);
        TilePart part;
        at += 12;
        while (!marker(at, 0x93)) at += 2 + be(s, at + 2, 2);
        // The tile-part header keeps its SOT and every segment up to the marker that starts the
        // data; that marker is left out here and written again on output.
        part.header.assign(s.begin() + static_cast<ptrdiff_t>(start), s.begin() + static_cast<ptrdiff_t>(at));
        at += 2;
        // Each packet: SOP, its header up to and with EPH, its body up to the next SOP.
        while (at < end) {
            // Every packet must start with SOP, so a codestream encoded without markers throws
            // here.
            if (!marker(at, 0x91)) throw std::runtime_error("a packet without SOP");
            // The 6-byte SOP segment stays with the packet body.
            part.data.insert(part.data.end(), s.begin() + static_cast<ptrdiff_t>(at), s.begin() + static_cast<ptrdiff_t>(at + 6));
            size_t eph = at + 6;
            while (!marker(eph, 0x92)) ++eph;
            // Everything from after SOP through the two EPH bytes is the packet header, as it will
            // sit in PPM or PPT.
            part.headers.insert(part.headers.end(), s.begin() + static_cast<ptrdiff_t>(at + 6), s.begin() + static_cast<ptrdiff_t>(eph + 2));
            size_t next = eph + 2;
            while (next < end && !marker(next, 0x91)) ++next;
            part.data.insert(part.data.end(), s.begin() + static_cast<ptrdiff_t>(eph + 2), s.begin() + static_cast<ptrdiff_t>(next));
            at = next;
        }
        parts.push_back(std::move(part));
    }
    std::vector<uint8_t> out = main;
    if (packing == Packing::Ppm) {
        std::vector<uint8_t> all;  // each tile-part's headers after their length (Nppm)
        for (const TilePart& part : parts) {
            append_be(all, static_cast<uint32_t>(part.headers.size()), 4);
            all.insert(all.end(), part.headers.begin(), part.headers.end());
        }
        // The PPM segments are numbered from 0 and follow the copied main header, before the first
        // tile-part.
        index_segments(out, 0x60, all, 0);
    }
    std::map<uint32_t, unsigned> next_index;  // Zppt counts on over a tile's tile-parts
    for (TilePart& part : parts) {
        // Keyed by the tile index, read from the Isot field at offset 4 of the SOT.
        auto& index = next_index[be(part.header, 4, 2)];
        if (packing == Packing::Ppt) index = index_segments(part.header, 0x61, part.headers, index);
        // Recomputed because PPT segments may have been added to the header and the packet headers
        // left the data: header size, plus 2 marker bytes, plus the remaining data.
        put_be32(part.header, 6, static_cast<uint32_t>(part.header.size() + 2 + part.data.size()));  // Psot
        out.insert(out.end(), part.header.begin(), part.header.end());
        out.push_back(0xFF), out.push_back(0x93);
        out.insert(out.end(), part.data.begin(), part.data.end());
    }
    out.insert(out.end(), s.begin() + static_cast<ptrdiff_t>(at), s.end());  // EOC
    return out;
}

// The fields from SIZ + 6 on are four bytes each: image width and height, image offsets, tile
// width and height, and tile offsets, with every offset set to 0.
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
