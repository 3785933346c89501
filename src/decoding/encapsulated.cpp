// Encapsulated Pixel Data: a frame's bytes cut out of the fragments, and the decoder
// route of each compressed syntax.
#include "decoding/encapsulated.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "decoding/codecs/deflate.hpp"
#include "decoding/codecs/j2k.hpp"
#include "decoding/codecs/jpeg.hpp"
#include "decoding/codecs/rle.hpp"
#include "decoding/decode_texts.hpp"
#include "dicom/codecs.hpp"
#include "dicom/native_frame.hpp"
#include "dicom/transfer_syntax.hpp"

namespace decode {

//-----------------------------------------------------------------------------------------
// [SECTION] Frames among fragments
//-----------------------------------------------------------------------------------------

std::vector<uint32_t> basic_offset_table(std::span<const uint8_t> item) {
    std::vector<uint32_t> offsets(item.size() / 4);
    for (size_t i = 0; i < offsets.size(); ++i) {
        const uint8_t* p = item.data() + 4 * i;
        offsets[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    return offsets;
}

FrameStart frame_start_of(std::string_view uid) {
    const auto syntax = dicom::find_transfer_syntax(uid);
    if (!syntax) return FrameStart::Unknown;
    if (syntax->jpeg_family()) return FrameStart::Jpeg;
    if (syntax->family == dicom::SyntaxFamily::Jpeg2000) return FrameStart::Jpeg2000;
    return FrameStart::Unknown;
}

bool opens_codestream(std::span<const uint8_t> f, FrameStart start) {
    const auto begins = [&](std::initializer_list<uint8_t> bytes) {
        return f.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), f.begin());
    };
    switch (start) {
        // Entropy-coded data never holds FF D8 (JPEG stuffs a zero after FF, JPEG-LS a
        // zero bit), so the marker only opens a stream.
        case FrameStart::Jpeg: return begins({0xFF, 0xD8, 0xFF});
        case FrameStart::Jpeg2000:
            return begins({0xFF, 0x4F, 0xFF, 0x51}) ||
                   begins({0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A});
        case FrameStart::Unknown: break;
    }
    return false;
}

namespace {

std::vector<uint64_t> u64_values(const dicom::Element* element) {
    std::vector<uint64_t> values;
    if (element == nullptr || element->kind != dicom::ValueKind::Primitive) return values;
    values.resize(element->bytes.size() / 8);
    for (size_t i = 0; i < values.size(); ++i)
        for (int b = 0; b < 8; ++b) values[i] |= uint64_t{element->bytes[8 * i + b]} << (8 * b);
    return values;
}

// The fragments whose item lies in [begin, end), positions counted like the offset tables:
// from the first fragment item, each item taking its length plus 8 header bytes.
FramePieces pieces_between(std::span<const std::vector<uint8_t>> fragments, uint64_t begin, uint64_t end) {
    FramePieces out;
    uint64_t position = 0;
    for (const auto& fragment : fragments) {
        if (position >= begin && position < end) out.emplace_back(fragment);
        position += fragment.size() + 8;
    }
    return out;
}

size_t size_of(const FramePieces& pieces) {
    size_t size = 0;
    for (const auto& piece : pieces) size += piece.size();
    return size;
}

// The first `limit` bytes of the pieces, in one buffer.
std::vector<uint8_t> joined(const FramePieces& pieces, size_t limit = SIZE_MAX) {
    std::vector<uint8_t> out;
    out.reserve(std::min(limit, size_of(pieces)));
    for (const auto& piece : pieces) {
        if (out.size() == limit) break;
        const auto take = piece.first(std::min(piece.size(), limit - out.size()));
        out.insert(out.end(), take.begin(), take.end());
    }
    return out;
}

}  // namespace

FrameHints frame_hints(const FrameContext& context) {
    FrameHints hints;
    hints.start = frame_start_of(context.uid);
    if (context.dataset != nullptr) {
        hints.extended_offsets = u64_values(context.dataset->find(0x7FE0, 0x0001));
        hints.extended_lengths = u64_values(context.dataset->find(0x7FE0, 0x0002));
    }
    return hints;
}

std::variant<FramePieces, DecodeError> encapsulated_frame_pieces(std::span<const std::vector<uint8_t>> fragments,
                                                                 std::span<const uint32_t> offset_table, uint32_t frame,
                                                                 uint64_t frames, const FrameHints& hints) {
    if (fragments.empty()) return DecodeError::invalid(text_of(Text::NoFragments));
    if (frame >= frames)  // decode_frame checks this first; kept so no caller can read out of range
        return DecodeError::invalid(fmt::format(text_of(Text::FrameOutOfRange), uint64_t{frame} + 1, frames));
    const auto all = [](auto first, auto last) { return FramePieces(first, last); };
    if (frames == 1) return all(fragments.begin(), fragments.end());
    if (fragments.size() == frames) return FramePieces{fragments[frame]};

    if (offset_table.size() == frames) {
        const uint64_t end = frame + 1 < frames ? offset_table[frame + 1] : UINT64_MAX;
        auto out = pieces_between(fragments, offset_table[frame], end);
        if (size_of(out) == 0)
            return DecodeError::invalid(fmt::format(text_of(Text::BasicOffsetTableMiss), frame + 1));
        return out;
    }

    const auto& extended = hints.extended_offsets;
    if (extended.size() == frames) {
        const uint64_t end = frame + 1 < frames ? extended[frame + 1] : UINT64_MAX;
        auto out = pieces_between(fragments, extended[frame], end);
        // The lengths leave out the padding byte of an odd-length frame.
        const bool lengths = hints.extended_lengths.size() == frames;
        const size_t size = size_of(out);
        if (size == 0 || (lengths && hints.extended_lengths[frame] > size))
            return DecodeError::invalid(fmt::format(text_of(Text::ExtendedOffsetTableMiss), frame + 1));
        if (lengths) {
            auto keep = static_cast<size_t>(hints.extended_lengths[frame]);
            for (auto& piece : out) piece = piece.first(std::min(piece.size(), keep)), keep -= piece.size();
        }
        return out;
    }

    // No table: each frame runs from a fragment that opens a codestream up to the next.
    // The first fragment must open one and the count must match, else a boundary is lost.
    size_t starts = 0, first = 0, last = fragments.size();
    for (size_t i = 0; i < fragments.size(); ++i) {
        if (!opens_codestream(fragments[i], hints.start)) continue;
        if (starts == frame) first = i;
        if (starts == uint64_t{frame} + 1) last = i;
        ++starts;
    }
    if (starts != frames || !opens_codestream(fragments[0], hints.start))
        return DecodeError::invalid(fmt::format(text_of(Text::FrameBoundariesNotFound), fragments.size(), frames));
    return all(fragments.begin() + static_cast<ptrdiff_t>(first), fragments.begin() + static_cast<ptrdiff_t>(last));
}

std::variant<FramePieces, DecodeError> encapsulated_frame_pieces(const dicom::Element& pixel_data, uint32_t frame,
                                                                 uint64_t frames, const FrameContext& context) {
    const auto table = basic_offset_table(pixel_data.offset_table);
    // The hints are read only when the fragments outnumber the frames.
    if (frames == 1 || pixel_data.fragments.size() == frames)
        return encapsulated_frame_pieces(pixel_data.fragments, table, frame, frames);
    return encapsulated_frame_pieces(pixel_data.fragments, table, frame, frames, frame_hints(context));
}

namespace {

FrameBuffer joined(std::variant<FramePieces, DecodeError> pieces) {
    if (auto* error = std::get_if<DecodeError>(&pieces)) return std::move(*error);
    return joined(std::get<FramePieces>(pieces));
}

}  // namespace

FrameBuffer extract_encapsulated_frame(std::span<const std::vector<uint8_t>> fragments,
                                       std::span<const uint32_t> offset_table, uint32_t frame, uint64_t frames,
                                       const FrameHints& hints) {
    return joined(encapsulated_frame_pieces(fragments, offset_table, frame, frames, hints));
}

FrameBuffer extract_encapsulated_frame(const dicom::Element& pixel_data, uint32_t frame, uint64_t frames,
                                       const FrameContext& context) {
    return joined(encapsulated_frame_pieces(pixel_data, frame, frames, context));
}

//-----------------------------------------------------------------------------------------
// [SECTION] JPEG Baseline and Extended, 8-bit
//-----------------------------------------------------------------------------------------

bool is_jpeg_baseline_syntax(std::string_view uid) {
    return dicom::syntax_family(uid) == dicom::SyntaxFamily::JpegBaseline;
}

std::vector<uint8_t> sof_component_ids(std::span<const uint8_t> payload) {
    std::vector<uint8_t> ids;
    for (size_t at : {6, 9, 12})
        if (at < payload.size()) ids.push_back(payload[at]);
    return ids;
}

bool jpeg_lacks_colour_marker(std::span<const uint8_t> s) {
    bool jfif = false, adobe = false, lacks = false;
    codecs::walk_jpeg_markers(s, [&](uint8_t code, std::span<const uint8_t> payload) {
        const auto starts_with = [&](std::string_view text) {
            return payload.size() >= 5 && std::memcmp(payload.data(), text.data(), text.size()) == 0;
        };
        if (code == 0xE0 && starts_with(std::string_view("JFIF\0", 5))) jfif = true;
        if (code == 0xEE && starts_with("Adobe")) adobe = true;
        if (code == 0xDA) return false;  // a scan before any frame header
        if (!codecs::is_sof_marker(code)) return true;
        if (payload.size() >= 6 && payload[5] == 3) {
            const auto ids = sof_component_ids(payload);
            const std::vector<uint8_t> numbered{1, 2, 3}, lettered{'R', 'G', 'B'};
            lacks = ids != numbered && ids != lettered && !jfif && !adobe;
        }
        return false;
    });
    return lacks;
}

namespace {

// libjpeg-turbo's texts for a stream, with the one it gives a stream whose data runs out
// before its end of image also where bytes that are no marker follow the data: it does
// not look for the marker once the image is complete.
std::vector<std::string> with_missing_end(std::span<const uint8_t> stream, std::vector<std::string> texts) {
    const std::string missing = text_of(Text::JpegNoEndOfImage);
    if (!codecs::jpeg_has_end_of_image(stream) && std::find(texts.begin(), texts.end(), missing) == texts.end())
        texts.push_back(missing);
    return texts;
}

DecodeError jpeg_error(std::string_view text) {
    return DecodeError::invalid(fmt::format(text_of(Text::JpegPrefixed), text));
}

FrameBuffer decode_jpeg_stream_unguarded(std::span<const uint8_t> stream, bool one_sample, bool keep_own,
                                         uint32_t columns, uint32_t rows, std::vector<std::string>* warnings) {
    using codecs::JpegOutput;
    const JpegOutput output = one_sample ? JpegOutput::Grey : keep_own ? JpegOutput::StreamOwn : JpegOutput::Rgb;
    codecs::Jpeg8Decoder decoder(stream);
    const auto keep_warnings = [&] {
        if (warnings == nullptr) return;
        for (const auto& w : with_missing_end(stream, decoder.warnings()))
            warnings->push_back(fmt::format(text_of(Text::JpegPrefixed), w));
    };
    if (auto error = decoder.read_header(output, columns, rows)) return jpeg_error(*error);
    const int expected = one_sample ? 1 : 3;
    // The size is checked against the object before anything is allocated for the pixels.
    if (decoder.width() == 0 || decoder.height() == 0) return jpeg_error(text_of(Text::JpegNoDimensions));
    if (decoder.width() != columns || decoder.height() != rows || decoder.output_components() != expected)
        return DecodeError::invalid(fmt::format(text_of(Text::JpegSizeMismatch), decoder.width(), decoder.height(),
                                                decoder.output_components(), columns, rows, expected));
    const size_t size = size_t{columns} * rows * static_cast<size_t>(expected);
    auto pixels = decoder.decode();
    if (auto* error = std::get_if<std::string>(&pixels)) return jpeg_error(*error);
    auto& bytes = std::get<std::vector<uint8_t>>(pixels);
    if (bytes.size() < size) return jpeg_error(text_of(Text::JpegShortOutput));
    keep_warnings();
    return std::move(bytes);
}

}  // namespace

FrameBuffer decode_jpeg_stream(std::span<const uint8_t> stream, bool one_sample, bool keep_own_colour_space,
                               uint32_t columns, uint32_t rows, std::vector<std::string>* warnings) {
    try {
        return decode_jpeg_stream_unguarded(stream, one_sample, keep_own_colour_space && !one_sample, columns, rows,
                                            warnings);
    } catch (...) {
        return decoder_crash_error(text_of(Text::JpegDecoder), std::current_exception());
    }
}

FrameBuffer decode_jpeg_frame(const dicom::Element& pixel_data, uint32_t frame, uint64_t frames,
                              const JpegFrameRequest& request, std::vector<std::string>& warnings,
                              const FrameContext& context) {
    auto bytes = extract_encapsulated_frame(pixel_data, frame, frames, context);
    if (std::holds_alternative<DecodeError>(bytes)) return bytes;
    const auto stream = codecs::without_item_padding(std::get<std::vector<uint8_t>>(bytes));
    bool keep_own = false;
    if (!request.grey && jpeg_lacks_colour_marker(stream)) {
        warnings.emplace_back(text_of(Text::NoColourMarker));
        keep_own = request.photometric == "RGB";
    }
    // Palette indices are one sample per pixel like grey values, whatever the kind.
    return decode_jpeg_stream(stream, request.samples_per_pixel == 1, keep_own, request.columns, request.rows,
                              &warnings);
}

//-----------------------------------------------------------------------------------------
// [SECTION] Codec route
//-----------------------------------------------------------------------------------------

namespace {

using CodecResult = std::variant<CodecFrame, std::string, DecodeError>;

unsigned bytes_per_sample(uint16_t bits_allocated) { return (bits_allocated + 7u) / 8u; }

// The sample width a codec delivers for a precision: the smallest of 8, 16 and 32 bits
// that holds it, widened to Bits Allocated when the object keeps fewer bits in wider
// samples (8-bit precision in 16 allocated).
uint16_t delivered_bits(unsigned precision, uint16_t bits_allocated) {
    const uint16_t width = precision <= 8 ? 8 : precision <= 16 ? 16 : 32;
    const bool widen = bits_allocated > width && (bits_allocated == 16 || bits_allocated == 32);
    return widen ? bits_allocated : width;
}

// Samples of `from` bytes zero-extended to `to` bytes, little-endian.
std::vector<uint8_t> widen_samples(std::vector<uint8_t> in, unsigned from, unsigned to) {
    if (from == to) return in;
    const size_t count = in.size() / from;
    std::vector<uint8_t> out(count * to, 0);
    for (size_t i = 0; i < count; ++i) std::memcpy(out.data() + i * to, in.data() + i * from, from);
    return out;
}

// Which decoder a syntax's frames take on this route.
enum class Codec { Jpeg, Jpeg2000, Rle, Deflate, Stored };

Codec codec_of(std::string_view uid) {
    using F = dicom::SyntaxFamily;
    switch (dicom::syntax_family(uid).value_or(F::Uncompressed)) {
        case F::JpegBaseline:
        case F::JpegLossless: return Codec::Jpeg;
        case F::Jpeg2000: return Codec::Jpeg2000;
        case F::Rle: return Codec::Rle;
        case F::DeflatedFrame: return Codec::Deflate;
        default: break;
    }
    // Encapsulated Uncompressed, and fragments under a native syntax: the frame as stored.
    return Codec::Stored;
}

// Whether the route's decoder hands over the samples as the object stores them (not
// through a codec that delivers them in a layout of its own).
bool keeps_samples_as_stored(Codec codec) { return codec == Codec::Stored || codec == Codec::Deflate; }

// YBR_FULL_422 kept as stored: two bytes a pixel, expanded as native data is.
bool stored_ybr_422(const CodecRequest& request) {
    return keeps_samples_as_stored(codec_of(request.uid)) && request.photometric == "YBR_FULL_422";
}

// Whether a frame's samples come as planes (all first samples, then all second …). As in
// native data, YBR_FULL_422 has no planes whatever its Planar Configuration says.
bool planar_frame(const CodecRequest& request) {
    return request.planar_configuration == 1 && request.geometry.bits_allocated != 1 &&
           request.geometry.samples_per_pixel >= 2 && request.photometric != "YBR_FULL_422";
}

// Bytes a frame of the request's geometry takes in native layout (1-bit frames packed).
size_t native_frame_size(const CodecGeometry& g) {
    const size_t samples = size_t{g.columns} * g.rows * g.samples_per_pixel;
    return g.bits_allocated == 1 ? (samples + 7) / 8 : samples * bytes_per_sample(g.bits_allocated);
}

// Bytes a frame takes as the object stores it, by the rule that cuts native frames (and
// counts them in the catalogue): YBR_FULL_422 holds two samples a pixel.
size_t stored_frame_size(const CodecRequest& request) {
    const CodecGeometry& g = request.geometry;
    const uint64_t bits =
        dicom::native_frame_bits(uint64_t{g.columns} * g.rows, g.samples_per_pixel, g.bits_allocated,
                                 request.photometric);
    return static_cast<size_t>(bits / 8 + (bits % 8 != 0));
}

CodecResult decode_jpeg_process(std::span<const uint8_t> stored, const CodecRequest& request) {
    const auto frame = codecs::without_item_padding(stored);
    auto parsed = codecs::read_jpeg_frame_header(frame);
    if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
    const auto& h = std::get<codecs::JpegFrameHeader>(parsed);
    CodecFrame out;
    out.geometry = {h.samples_per_line, h.lines, h.components,
                    delivered_bits(h.precision, request.geometry.bits_allocated)};
    if (out.geometry != request.geometry) return out;
    // Huffman-coded data spends at least one bit on every sample of a lossless stream and
    // on every 8 × 8 block of the full-size component of a DCT stream: a stream shorter
    // than that cannot fill the frame its header claims.
    const bool arithmetic = h.marker >= 0xC9;
    const uint64_t units = h.lossless() ? uint64_t{h.samples_per_line} * h.lines * h.components
                                        : (uint64_t{h.samples_per_line} + 7) / 8 * ((uint64_t{h.lines} + 7) / 8);
    if (!arithmetic && uint64_t{frame.size()} * 8 < units)
        return fmt::format(text_of(Text::JpegStreamTooShort), frame.size(), h.samples_per_line, h.lines);
    // The decoders DCMTK ships let nobody count their scans as they go: the stream's are
    // counted, and their work held to its bytes, before.
    if (auto refusal = codecs::refuse_jpeg_work(frame)) return std::move(*refusal);
    // A stream that lost its end of image is closed by one, as libjpeg-turbo's source closes
    // it where its data runs out: the decoder stops reading there and fails only where the
    // image needs more data, and the frame says that the stream was never closed.
    std::vector<uint8_t> closed;
    const bool unclosed = !codecs::jpeg_has_end_of_image(frame);
    if (unclosed) {
        closed.reserve(frame.size() + 2);
        closed.assign(frame.begin(), frame.end());
        closed.insert(closed.end(), {0xFF, 0xD9});
    }
    const unsigned width = dicom::ijg_bytes_per_sample(h.precision);
    std::vector<uint8_t> decoded(size_t{h.samples_per_line} * h.lines * h.components * width);
    const bool ybr = request.photometric.starts_with("YBR");
    std::string error = dicom::decode_ijg_jpeg(unclosed ? std::span<const uint8_t>(closed) : frame, h.precision, ybr,
                                               request.is_signed, decoded, out.warnings);
    if (!error.empty()) return error;
    if (unclosed) out.warnings.emplace_back(text_of(Text::JpegNoEndOfImage));
    out.bytes = widen_samples(std::move(decoded), width, bytes_per_sample(out.geometry.bits_allocated));
    return out;
}

CodecResult decode_j2k(std::span<const uint8_t> frame, const CodecRequest& request) {
    auto parsed = codecs::read_j2k_header(frame);
    if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
    const auto& h = std::get<codecs::J2kHeader>(parsed);
    CodecFrame out;
    out.geometry = {h.width, h.height, h.components, delivered_bits(h.precision, request.geometry.bits_allocated)};
    if (out.geometry != request.geometry) return out;
    auto decoded = codecs::decode_j2k(frame, h, bytes_per_sample(out.geometry.bits_allocated));
    if (auto* failure = std::get_if<codecs::J2kFailure>(&decoded)) {
        if (failure->too_large) return DecodeError::not_supported(std::move(failure->text));
        return std::move(failure->text);
    }
    out.bytes = std::move(std::get<std::vector<uint8_t>>(decoded));
    return out;
}

CodecResult decode_rle(std::span<const uint8_t> frame, const CodecRequest& request) {
    const CodecGeometry& g = request.geometry;
    const size_t pixels = size_t{g.columns} * g.rows;
    // A 1-bit frame's segment holds the packed bits.
    const size_t segment = g.bits_allocated == 1 ? (pixels + 7) / 8 : pixels;
    auto decoded = codecs::decode_rle(frame, segment, g.samples_per_pixel,
                                      static_cast<uint16_t>(bytes_per_sample(g.bits_allocated)));
    if (auto* error = std::get_if<std::string>(&decoded)) return std::move(*error);
    return CodecFrame{g, std::move(std::get<std::vector<uint8_t>>(decoded)), {}};
}

// A Deflated Image Frame: the native layout once inflated, planes interleaved as they come,
// into the frame's one buffer. A stream that never reaches its end says so.
CodecResult inflate_frame(std::span<const uint8_t> frame, const CodecRequest& request) {
    const CodecGeometry& g = request.geometry;
    const size_t size = stored_frame_size(request);
    CodecFrame out{g, {}, {}};
    bool ended = false;
    if (!planar_frame(request)) {
        auto inflated = codecs::inflate_raw(frame, size);
        if (auto* error = std::get_if<std::string>(&inflated)) return std::move(*error);
        auto& got = std::get<codecs::Inflated>(inflated);
        out.bytes = std::move(got.bytes);
        ended = got.ended;
    } else {
        const size_t pixels = size_t{g.columns} * g.rows;
        out.bytes.reserve(std::min(size, codecs::inflated_bound(frame.size())));
        auto inflated = codecs::inflate_raw_pieces(frame, size, [&](size_t at, std::span<const uint8_t> piece) {
            interleave_planes(piece, at, pixels, g.samples_per_pixel, bytes_per_sample(g.bits_allocated), out.bytes);
        });
        if (auto* error = std::get_if<std::string>(&inflated)) return std::move(*error);
        const auto& got = std::get<codecs::InflatedCount>(inflated);
        out.bytes.resize(got.bytes);  // a frame cut short is refused by its length
        ended = got.ended;
    }
    if (!ended) out.warnings.emplace_back(text_of(Text::DeflateNoEnd));
    return out;
}

// Frames whose fragments hold the samples as stored (Encapsulated Uncompressed, fragments
// under a native syntax), in native layout up to the frame's size: read where they lie when
// one fragment holds the frame, as native data is; planes interleaved as they come, into
// the frame's one buffer. 1-bit frames stay packed.
FrameBytes stored_samples(const FramePieces& pieces, const CodecRequest& request) {
    const CodecGeometry& g = request.geometry;
    const size_t size = stored_frame_size(request);
    if (!planar_frame(request)) {
        if (!pieces.empty() && pieces.front().size() >= size) return FrameBytes::view(pieces.front().first(size));
        return FrameBytes::owned(joined(pieces, size));
    }
    std::vector<uint8_t> out;
    out.reserve(std::min(size, size_of(pieces)));  // what the header claims, never beyond what is there
    size_t at = 0;
    for (const auto& piece : pieces) {
        const auto take = piece.first(std::min(piece.size(), size - at));
        interleave_planes(take, at, size_t{g.columns} * g.rows, g.samples_per_pixel,
                          bytes_per_sample(g.bits_allocated), out);
        at += take.size();
    }
    out.resize(at);  // a frame cut short is refused by its length
    return FrameBytes::owned(std::move(out));
}

// Pixel i is bit i mod 8 of byte i / 8, least significant first.
std::vector<uint8_t> unpack_bits(std::span<const uint8_t> packed, size_t count) {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = (packed[i >> 3] >> (i & 7)) & 1;
    return out;
}

}  // namespace

std::variant<CodecFrame, std::string, DecodeError> decode_with_codec(std::span<const uint8_t> frame,
                                                                    const CodecRequest& request) {
    switch (codec_of(request.uid)) {
        case Codec::Jpeg: return decode_jpeg_process(frame, request);
        case Codec::Jpeg2000: return decode_j2k(frame, request);
        case Codec::Rle: return decode_rle(frame, request);
        case Codec::Deflate: return inflate_frame(frame, request);
        case Codec::Stored: break;
    }
    const auto samples = stored_samples({frame}, request).bytes();
    return CodecFrame{request.geometry, {samples.begin(), samples.end()}, {}};
}

bool delivers_stored_colour(std::string_view uid) {
    const Codec codec = codec_of(uid);
    return codec != Codec::Jpeg && codec != Codec::Jpeg2000;
}

DecodeError fallback_error(std::string_view syntax_name, std::string_view text) {
    return DecodeError::invalid(fmt::format(text_of(Text::SyntaxPrefixed), syntax_name, text));
}

DecodeError codec_crash_error(std::string_view syntax_name, std::exception_ptr failure) {
    return decoder_crash_error(syntax_name, failure);
}

std::variant<FrameBytes, DecodeError> decode_codec_frame(const dicom::Element& pixel_data, uint32_t frame,
                                                         uint64_t frames, const CodecRequest& request,
                                                         std::string_view syntax_name, const FrameContext& context,
                                                         std::vector<std::string>* warnings) {
    const CodecGeometry& want = request.geometry;
    const Codec codec = codec_of(request.uid);
    const bool ybr_422 = stored_ybr_422(request);
    if (ybr_422)
        if (auto refusal = ybr_422_depth_refusal(want.bits_allocated)) return std::move(*refusal);
    auto pieces = encapsulated_frame_pieces(pixel_data, frame, frames, context);
    if (auto* error = std::get_if<DecodeError>(&pieces)) return std::move(*error);
    const FramePieces& stored = std::get<FramePieces>(pieces);
    const size_t expected = keeps_samples_as_stored(codec) ? stored_frame_size(request) : native_frame_size(want);
    const auto cut_short = [&](size_t got) {
        return DecodeError::invalid(fmt::format(text_of(Text::CodecShortOutput), syntax_name, got, expected));
    };
    FrameBytes bytes;
    std::vector<std::string> codec_warnings;
    if (codec == Codec::Stored) {
        // Nothing is laid out for a frame that its fragments cannot fill.
        if (const size_t held = size_of(stored); held < expected) return cut_short(held);
        bytes = stored_samples(stored, request);
    } else {
        std::variant<CodecFrame, std::string, DecodeError> decoded;
        try {
            decoded = decode_with_codec(joined(stored), request);
        } catch (...) {
            return codec_crash_error(syntax_name, std::current_exception());
        }
        if (auto* error = std::get_if<std::string>(&decoded)) return fallback_error(syntax_name, *error);
        if (auto* refusal = std::get_if<DecodeError>(&decoded)) return std::move(*refusal);
        auto& result = std::get<CodecFrame>(decoded);
        const CodecGeometry& got = result.geometry;
        if (got != want)
            return DecodeError::invalid(fmt::format(text_of(Text::GeometryDiffers), got.columns, got.rows,
                                                    got.samples_per_pixel, got.bits_allocated));
        if (result.bytes.size() > expected) result.bytes.resize(expected);
        bytes = FrameBytes::owned(std::move(result.bytes));
        codec_warnings = std::move(result.warnings);
    }
    if (bytes.size() < expected) return cut_short(bytes.size());
    if (ybr_422) {
        auto expanded = expand_ybr_422(bytes.bytes(), size_t{want.columns} * want.rows, want.columns);
        if (auto* refusal = std::get_if<DecodeError>(&expanded)) return std::move(*refusal);
        bytes = std::move(std::get<FrameBytes>(expanded));
    }
    if (warnings != nullptr)
        for (const auto& w : codec_warnings)
            warnings->push_back(fmt::format(text_of(Text::SyntaxPrefixed), syntax_name, w));
    if (want.bits_allocated == 1)
        return FrameBytes::owned(unpack_bits(bytes.bytes(), size_t{want.columns} * want.rows * want.samples_per_pixel));
    return bytes;
}

}  // namespace decode
