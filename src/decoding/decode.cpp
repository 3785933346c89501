// Frame decoding.
//
// Index of this file
//   [SECTION] Pixel module        reading and checking the attributes of the pixel module
//   [SECTION] Routes              native data and the encapsulated syntaxes, in their fixed order
//   [SECTION] Frame decoding      decode_frame: module, route, conversion by kind, metadata
//   [SECTION] Native pixel data   one frame cut out of a plain value
//   [SECTION] Display metadata    window, spacing, rescale type, flags and warnings
#include "decoding/decode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/text.hpp"
#include "decoding/decode_jpegls.hpp"
#include "decoding/decode_texts.hpp"
#include "decoding/encapsulated.hpp"
#include "decoding/palette.hpp"
#include "decoding/pixel.hpp"
#include "dicom/attrs.hpp"
#include "dicom/reader.hpp"
#include "dicom/native_frame.hpp"
#include "dicom/transfer_syntax.hpp"
#include "dicom/uid.hpp"

namespace decode {

namespace {

// The frame size limit shared with the dicom reader, applied to rows × columns before any
// per-pixel size is computed.
constexpr uint64_t kMaxPixels = dicom::kMaxFramePixels;

//-----------------------------------------------------------------------------------------
// [SECTION] Pixel module
//-----------------------------------------------------------------------------------------

enum class Kind { Grey, Palette, Colour };

// The pixel module as read_pixel_module checked it, with the defaults it filled in; passed by
// reference to every route and to convert_by_kind.
struct PixelModule {
    uint32_t rows = 0;
    uint32_t columns = 0;
    // rows × columns, already checked against kMaxPixels.
    size_t pixels = 0;
    uint16_t samples_per_pixel = 1;
    SampleFormat format;
    uint16_t planar_configuration = 0;
    std::string photometric;
    // At least 1; the frame number asked for is zero-based against it.
    int64_t frames = 1;
    Kind kind = Kind::Grey;
};

// An unsigned 16-bit attribute; a value outside 0 … 65535 counts as missing.
std::optional<uint16_t> get_u16(const dicom::DataSet& ds, uint16_t group, uint16_t element) {
    const auto v = attrs::get_int(&ds, group, element);
    if (!v || *v < 0 || *v > 65535) return std::nullopt;
    return static_cast<uint16_t>(*v);
}

// Checks run in a fixed order (size, bit depths and their defaults, frame number, depth rules,
// then kind) and the first failure is returned, so missing Rows is reported even when Columns is
// missing too.
std::variant<PixelModule, DecodeError> read_pixel_module(const dicom::DataSet& ds, uint32_t frame) {
    PixelModule m;
    const auto rows = get_u16(ds, 0x0028, 0x0010);
    if (!rows) return DecodeError::invalid(text_of(Text::MissingRows));
    const auto columns = get_u16(ds, 0x0028, 0x0011);
    if (!columns) return DecodeError::invalid(text_of(Text::MissingColumns));
    m.rows = *rows;
    m.columns = *columns;
    if (m.rows == 0 || m.columns == 0)
        return DecodeError::invalid(fmt::format(text_of(Text::ImageSize), m.columns, m.rows));
    // 512 × 512 gives 262,144 pixels; a size above kMaxPixels is reported as not supported rather
    // than invalid.
    const uint64_t pixels = uint64_t{m.rows} * m.columns;
    if (pixels > kMaxPixels)
        return DecodeError::not_supported(fmt::format(text_of(Text::ImageTooLarge), m.columns, m.rows));
    m.pixels = static_cast<size_t>(pixels);

    m.samples_per_pixel = get_u16(ds, 0x0028, 0x0002).value_or(1);
    const auto bits_allocated = get_u16(ds, 0x0028, 0x0100);
    if (!bits_allocated) return DecodeError::invalid(text_of(Text::MissingBitsAllocated));
    m.format.bits_allocated = *bits_allocated;
    // Bits stored defaults to bits allocated and high bit to bits stored − 1: 16 allocated with
    // neither present gives 16 and 15; bits stored 0 gives high bit 0 and is left to
    // validate_bit_depths.
    m.format.bits_stored = get_u16(ds, 0x0028, 0x0101).value_or(*bits_allocated);
    m.format.high_bit = get_u16(ds, 0x0028, 0x0102)
                            .value_or(m.format.bits_stored == 0 ? 0 : static_cast<uint16_t>(m.format.bits_stored - 1));
    // Signed only when Pixel Representation is exactly 1; a missing or other value means unsigned.
    m.format.is_signed = attrs::get_int(&ds, 0x0028, 0x0103) == 1;
    m.planar_configuration = get_u16(ds, 0x0028, 0x0006).value_or(0);
    const auto photometric = attrs::get_string(&ds, 0x0028, 0x0004);
    // Upper-cased so the comparisons below also match lower-case values; a missing Photometric
    // Interpretation becomes MONOCHROME2 for one sample and RGB otherwise.
    m.photometric = photometric ? text::ascii_upper(*photometric) : default_photometric(m.samples_per_pixel);

    // A Number of Frames that is 0, negative or missing counts as one frame.
    m.frames = std::max<int64_t>(attrs::get_int(&ds, 0x0028, 0x0008).value_or(1), 1);
    // frame is zero-based and the text one-based: asking for frame 3 of a 3-frame object reads as
    // 4 of 3.
    if (static_cast<int64_t>(frame) >= m.frames)
        return DecodeError::invalid(fmt::format(text_of(Text::FrameOutOfRange), uint64_t{frame} + 1, m.frames));

    if (auto error = validate_bit_depths(m.format.bits_allocated, m.format.bits_stored, m.format.high_bit))
        return DecodeError::invalid(std::move(*error));

    const std::string_view p = m.photometric;
    // Only these pairings of sample count and photometric are decoded: 3 samples with MONOCHROME2,
    // or 1 with RGB, is not supported.
    if (m.samples_per_pixel == 1 && (p == "MONOCHROME1" || p == "MONOCHROME2")) {
        m.kind = Kind::Grey;
    } else if (m.samples_per_pixel == 1 && p == "PALETTE COLOR") {
        m.kind = Kind::Palette;
    } else if (m.samples_per_pixel == 3 &&
               (p == "RGB" || p == "YBR_FULL" || p == "YBR_FULL_422" || p == "YBR_ICT" || p == "YBR_RCT")) {
        m.kind = Kind::Colour;
    } else {
        return DecodeError::not_supported(
            fmt::format(text_of(Text::PhotometricUnsupported), m.photometric, m.samples_per_pixel));
    }
    if (m.kind == Kind::Colour && m.format.bits_allocated == 1)
        return DecodeError::invalid(text_of(Text::OneBitColour));
    return m;
}

//-----------------------------------------------------------------------------------------
// [SECTION] Routes
//
// Each route yields the frame's stored samples in the native layout (little-endian,
// pixel-interleaved) and whether they still need the YBR_FULL to RGB conversion. The
// encapsulated routes are tried in a fixed order; a decoder that this build lacks answers
// with the "no decoder" text of its syntax.
//-----------------------------------------------------------------------------------------

struct RouteInput {
    // Every member is a reference to decode_frame's locals, so a RouteInput must not outlive that
    // call.
    const dicom::DataSet& dataset;
    const dicom::Element& pixel_data;
    uint32_t frame;
    const std::string& uid;
    const std::string& syntax_name;
    const std::optional<dicom::TransferSyntax>& syntax;
    const PixelModule& module;
    // Routes append their decoders' warnings here, and decode_frame hands them on to the decoded
    // frame.
    std::vector<std::string>& warnings;
};

struct RouteOutput {
    FrameBytes samples;
    // Set when the samples are still YBR_FULL, so that convert_by_kind turns them into RGB after
    // the 8-bit conversion.
    bool ybr_to_rgb = false;
};
using RouteResult = std::variant<RouteOutput, DecodeError>;

DecodeError no_decoder_error(const std::string& syntax_name) {
    return DecodeError::not_supported(fmt::format(text_of(Text::NoDecoder), syntax_name));
}

// True for YBR_FULL and YBR_FULL_422 colour: native 4:2:2 data is expanded to full YBR first, so
// both take the same conversion; RGB, YBR_ICT and YBR_RCT are left as they are.
bool needs_ybr_conversion(const PixelModule& m) {
    return m.kind != Kind::Grey && m.photometric.starts_with("YBR_FULL");
}

// Route 1: a plain value, whatever the transfer syntax says.
RouteResult native_route(const RouteInput& in) {
    const PixelModule& m = in.module;
    // The transfer syntax only decides here whether 32-bit OW words need their halves swapped.
    const NativeValue value = native_pixel_bytes(in.pixel_data, in.uid, m.format.bits_allocated);
    NativeLayout layout;
    layout.frame = in.frame;
    layout.pixel_count = m.pixels;
    layout.samples_per_pixel = m.samples_per_pixel;
    layout.format = m.format;
    layout.photometric = m.photometric;
    layout.planar_configuration = m.planar_configuration;
    layout.columns = m.columns;
    layout.rows = m.rows;
    auto frame = extract_native_frame(value, layout);
    if (auto* error = std::get_if<DecodeError>(&frame)) return std::move(*error);
    return RouteOutput{std::move(std::get<FrameBytes>(frame)), needs_ybr_conversion(m)};
}

// Route 2: JPEG-LS, with the program's own decoder.
RouteResult jpeg_ls_route(const RouteInput& in) {
    const PixelModule& m = in.module;
    // A photometric with no JPEG-LS layout is refused before the frame is extracted.
    const JpegLsLayout layout = jpeg_ls_photometric(m.photometric);
    if (layout == JpegLsLayout::None)
        return DecodeError::not_supported(fmt::format(text_of(Text::JpegLsPhotometric), m.photometric));
    auto frame = extract_encapsulated_frame(in.pixel_data, in.frame, static_cast<uint64_t>(m.frames),
                                            FrameContext{&in.dataset, in.uid});
    if (auto* error = std::get_if<DecodeError>(&frame)) return std::move(*error);
    const auto& stream = std::get<std::vector<uint8_t>>(frame);
    jpegls::DecodeOutput out;
    // Any exception from the decoder becomes a DecodeError, so decode_frame returns this failure
    // as a value; the last argument passes whether the transfer syntax is lossless.
    try {
        out = decode_jpeg_ls_frame(stream, m.columns, m.rows, m.format.bits_allocated, m.format.bits_stored,
                                   m.samples_per_pixel, layout, m.format.is_signed,
                                   !in.syntax->lossy);
    } catch (...) {
        return jpeg_ls_crash_error(std::current_exception());
    }
    if (!out.ok()) return jpeg_ls_error(out.error);
    for (const auto& warning : out.warnings) in.warnings.push_back(fmt::format(text_of(Text::JpegLsPrefixed), warning));
    // Bytes the frame needs: samples × pixels × whole bytes per sample, so 512 × 512 grey with 16
    // bits allocated needs 524,288. A longer output is taken as it is; a shorter one is refused.
    const size_t needed = static_cast<size_t>(m.samples_per_pixel) * m.pixels *
                          ((static_cast<size_t>(m.format.bits_allocated) + 7) / 8);
    if (out.bytes.size() < needed)
        return DecodeError::invalid(fmt::format(text_of(Text::JpegLsShortOutput), out.bytes.size(), needed));
    // false: this decoder's output is used without the YBR conversion.
    return RouteOutput{FrameBytes::owned(std::move(out.bytes)), false};
}

// Route 5: JPEG Baseline and Extended with 8-bit samples, colour already RGB.
RouteResult jpeg_route(const RouteInput& in) {
    const PixelModule& m = in.module;
    // The grey flag and photometric go to the JPEG frame decoder, whose output is used as RGB with
    // no further conversion.
    const JpegFrameRequest request{m.columns, m.rows, m.samples_per_pixel, m.kind == Kind::Grey, m.photometric};
    auto frame = decode_jpeg_frame(in.pixel_data, in.frame, static_cast<uint64_t>(m.frames), request, in.warnings,
                                   FrameContext{&in.dataset, in.uid});
    if (auto* error = std::get_if<DecodeError>(&frame)) return std::move(*error);
    return RouteOutput{FrameBytes::owned(std::move(std::get<std::vector<uint8_t>>(frame))), false};
}

// Route 6: every other encapsulated syntax, through the general frame decoder. Samples kept
// as stored (RLE, deflated or uncompressed frames) are YBR_FULL where the object says so,
// as native data is; the JPEG and JPEG 2000 decoders deliver their colour as RGB.
RouteResult codec_route(const RouteInput& in) {
    const PixelModule& m = in.module;
    const CodecRequest request{in.uid,
                               {m.columns, m.rows, m.samples_per_pixel, m.format.bits_allocated},
                               m.format.is_signed,
                               m.planar_configuration,
                               m.photometric};
    auto frame = decode_codec_frame(in.pixel_data, in.frame, static_cast<uint64_t>(m.frames), request,
                                    in.syntax_name, FrameContext{&in.dataset, in.uid}, &in.warnings);
    if (auto* error = std::get_if<DecodeError>(&frame)) return std::move(*error);
    // Only syntaxes whose samples come out as stored take the conversion; for the others the
    // decoder's colour is already RGB.
    const bool ybr = delivers_stored_colour(in.uid) && needs_ybr_conversion(m);
    return RouteOutput{std::move(std::get<FrameBytes>(frame)), ybr};
}

// The order matters: JPEG-LS is recognised by its family before the syntax table is consulted, so
// it is routed even without a table entry; syntaxes without a decoder are answered before the JPEG
// test; only JPEG Baseline with 8 bits allocated reaches jpeg_route, and other depths of those
// syntaxes fall through to codec_route.
RouteResult encapsulated_route(const RouteInput& in) {
    if (is_jpeg_ls_syntax(in.uid)) return jpeg_ls_route(in);
    if (!in.syntax) return DecodeError::not_supported(fmt::format(text_of(Text::UnknownSyntax), in.uid));
    if (in.syntax->kind == dicom::SyntaxKind::EncapsulatedNoDecoder) {
        // Video objects get their own text instead of the general no-decoder one.
        if (in.syntax->video())
            return DecodeError::not_supported(fmt::format(text_of(Text::VideoObject), in.syntax_name));
        return no_decoder_error(in.syntax_name);
    }
    if (is_jpeg_baseline_syntax(in.uid) && in.module.format.bits_allocated == 8) return jpeg_route(in);
    return codec_route(in);
}

RouteResult select_route(const RouteInput& in) {
    // Encapsulated pixel data takes the encapsulated routes whatever the transfer syntax; any
    // other value is read as native.
    if (in.pixel_data.is_encapsulated()) return encapsulated_route(in);
    return native_route(in);
}

//-----------------------------------------------------------------------------------------
// [SECTION] Frame decoding
//-----------------------------------------------------------------------------------------

// Stored samples into display pixels by the kind of frame.
std::variant<FramePixels, DecodeError> convert_by_kind(const dicom::DataSet& ds, uint32_t frame,
                                                       const PixelModule& m, RouteOutput& route,
                                                       std::optional<std::pair<float, float>>& range,
                                                       const GreySink* sink) {
    // The span points into route's buffer, which stays alive for the whole of this function.
    const std::span<const uint8_t> samples = route.samples.bytes();
    switch (m.kind) {
        case Kind::Palette: {
            // Slope 1 and intercept 0 keep the stored values unchanged, as palette indices.
            auto indices = pixel::samples_to_f32(samples, m.pixels, m.format, 1.0, 0.0);
            if (auto* error = std::get_if<std::string>(&indices)) return DecodeError::invalid(std::move(*error));
            auto lut = palette::build_palette_lut(ds);
            if (auto* error = std::get_if<std::string>(&lut)) return DecodeError::invalid(std::move(*error));
            return FramePixels{RgbPixels{
                palette::apply_palette(std::get<palette::PaletteLut>(lut), std::get<std::vector<float>>(indices))}};
        }
        case Kind::Grey: {
            // The rescale is looked up for this frame number, not once for the whole object.
            const pixel::Rescale rescale = pixel::frame_rescale(ds, frame);
            // With a sink, the stored samples are checked and handed over unconverted along with
            // the rescale, the returned GreyPixels is empty, and range stays unset because no
            // values were made here.
            if (sink) {
                if (auto error = pixel::check_samples(samples, m.pixels, m.format))
                    return DecodeError::invalid(std::move(*error));
                (*sink)(StoredGrey{samples, m.pixels, m.format, rescale.slope, rescale.intercept});
                return FramePixels{GreyPixels{}};
            }
            auto grey = pixel::samples_to_frame(samples, m.pixels, m.format, rescale.slope, rescale.intercept);
            if (auto* error = std::get_if<std::string>(&grey)) return DecodeError::invalid(std::move(*error));
            auto& values = std::get<PixelVector<float>>(grey);
            // The sample range is computed only on this path, from the rescaled values.
            range = pixel::sample_range(values);
            return FramePixels{GreyPixels{std::move(values)}};
        }
        case Kind::Colour: {
            // pixels × 3 samples: every colour kind has three samples per pixel.
            auto rgb = pixel::colour_to_rgb8(samples, m.pixels * 3, m.format);
            if (auto* error = std::get_if<std::string>(&rgb)) return DecodeError::invalid(std::move(*error));
            auto& bytes = std::get<std::vector<uint8_t>>(rgb);
            // The YBR to RGB step runs on the 8-bit values, after the depth conversion.
            if (route.ybr_to_rgb) pixel::ybr_full_to_rgb(bytes);
            return FramePixels{RgbPixels{std::move(bytes)}};
        }
    }
    std::abort();  // every kind is handled above
}

// Failures share the DecodeResult type with frames, as a shared pointer to a const error.
DecodeResult failed(DecodeError error) { return std::make_shared<const DecodeError>(std::move(error)); }

}  // namespace

std::string default_photometric(uint16_t samples_per_pixel) {
    return samples_per_pixel == 1 ? "MONOCHROME2" : "RGB";
}

const dicom::Element* find_pixel_data(const dicom::DataSet& dataset) { return dataset.find(0x7FE0, 0x0010); }
const dicom::Element* find_float_pixel_data(const dicom::DataSet& dataset) { return dataset.find(0x7FE0, 0x0008); }
const dicom::Element* find_double_float_pixel_data(const dicom::DataSet& dataset) {
    return dataset.find(0x7FE0, 0x0009);
}
DecodeError no_pixel_data_error() { return DecodeError::invalid(text_of(Text::NoPixelData)); }

DecodeResult decode_frame(const dicom::FilePtr& file, uint32_t frame) {
    // A null file decodes as an empty one, which then fails on missing Rows like any object
    // without a pixel module.
    if (!file) return decode_frame(dicom::File{}, frame);
    return decode_frame(*file, frame);
}

// Passes a default GreySink; when the sink tests false, the three-argument form builds the grey
// values itself.
DecodeResult decode_frame(const dicom::File& file, uint32_t frame) { return decode_frame(file, frame, GreySink{}); }

DecodeResult decode_frame(const dicom::File& file, uint32_t frame, const GreySink& sink) {
    // Taken first, so decode_time covers the module reading, the route and the conversion.
    const auto start = std::chrono::steady_clock::now();
    // A file without a dataset reads as this empty set, so it fails on a missing attribute like
    // any incomplete object.
    static const dicom::DataSet kEmpty;
    const dicom::DataSet& ds = file.dataset ? *file.dataset : kEmpty;

    // The normalised UID is used for every syntax test; without a table entry, the shown name is
    // the UID itself.
    const std::string uid(dicom::normalise_uid(file.transfer_syntax));
    const auto syntax = dicom::find_transfer_syntax(uid);
    const std::string syntax_name = syntax ? std::string(syntax->name) : uid;

    // The pixel module is read before the pixel data is looked up, so an object with neither
    // reports missing Rows.
    auto module = read_pixel_module(ds, frame);
    if (auto* error = std::get_if<DecodeError>(&module)) return failed(std::move(*error));
    const PixelModule& m = std::get<PixelModule>(module);

    const dicom::Element* pixel_data = find_pixel_data(ds);
    if (!pixel_data) {
        // Float and double-float pixel data are reported as not supported rather than as missing.
        if (find_float_pixel_data(ds) || find_double_float_pixel_data(ds))
            return failed(DecodeError::not_supported(text_of(Text::FloatPixelData)));
        return failed(no_pixel_data_error());
    }
    // A Pixel Data element read as a sequence holds no bytes to decode.
    if (pixel_data->is_sequence()) return failed(DecodeError::invalid(text_of(Text::PixelDataNotBytes)));

    std::vector<std::string> warnings;
    auto route = select_route(RouteInput{ds, *pixel_data, frame, uid, syntax_name, syntax, m, warnings});
    if (auto* error = std::get_if<DecodeError>(&route)) return failed(std::move(*error));

    std::optional<std::pair<float, float>> range;
    // A sink that tests false passes null, and convert_by_kind then converts the grey samples
    // itself.
    auto pixels = convert_by_kind(ds, frame, m, std::get<RouteOutput>(route), range, sink ? &sink : nullptr);
    if (auto* error = std::get_if<DecodeError>(&pixels)) return failed(std::move(*error));

    DecodedParts parts;
    parts.uid = uid;
    parts.transfer_syntax = syntax_name;
    parts.photometric = m.photometric;
    parts.grey = m.kind == Kind::Grey;
    parts.pixels = std::move(std::get<FramePixels>(pixels));
    parts.sample_range = range;
    parts.warnings = std::move(warnings);
    parts.start = start;
    // The metadata is read after decoding, so its warnings come after the route's in the list.
    return std::make_shared<const DecodedFrame>(build_decoded_frame(ds, frame, std::move(parts)));
}

//-----------------------------------------------------------------------------------------
// [SECTION] Native pixel data
//-----------------------------------------------------------------------------------------

bool is_jpeg_ls_syntax(std::string_view uid) { return dicom::syntax_family(uid) == dicom::SyntaxFamily::JpegLs; }

NativeValue native_pixel_bytes(const dicom::Element& pixel_data, std::string_view uid, uint16_t bits_allocated) {
    NativeValue value;
    value.bytes = pixel_data.bytes;
    // The reader holds OW of a big-endian file as words in machine order: a 32-bit sample
    // then reads as its two halves swapped.
    const auto syntax = dicom::find_transfer_syntax(uid);
    // Only 32-bit OW values of a big-endian syntax are marked; 16-bit samples need no swap, since
    // each is one word already in machine order.
    value.swap_word_pairs = syntax && syntax->big_endian && bits_allocated == 32 && pixel_data.vr == dicom::Vr::OW;
    return value;
}

namespace {

// `count` samples of N bytes, one after the other in `in`, to every `stride`th byte of `out`.
template <size_t N>
void copy_samples(const uint8_t* in, size_t count, uint8_t* out, size_t stride) {
    // One fixed-size copy per sample; out advances by stride, so sample k lands in pixel k.
    for (size_t k = 0; k < count; ++k) std::memcpy(out + k * stride, in + k * N, N);
}

}  // namespace

// piece holds the bytes at offset of a frame stored plane by plane; each byte goes to its place in
// the pixel-interleaved frame, which is resized to the furthest byte written. A piece may end
// inside a sample, and the next call finishes it.
void interleave_planes(std::span<const uint8_t> piece, size_t offset, size_t pixels, uint16_t samples,
                       unsigned sample_size, std::vector<uint8_t>& frame) {
    const size_t plane = pixels * sample_size, stride = size_t{samples} * sample_size;
    while (!piece.empty()) {
        // s is the plane, and so the sample index, that offset falls in; q is the byte within that
        // plane.
        const size_t s = offset / plane, q = offset % plane;
        const size_t n = std::min(piece.size(), plane - q);  // the rest of plane s
        const size_t last = q + n - 1;
        // One past the last output byte this pass writes. With 4 pixels of 3 two-byte samples
        // (plane 8, stride 6), offset 10 and a 6-byte piece: s 1, q 2, last 7, reach 3 × 6 + 2 + 1
        // + 1 = 22.
        const size_t reach = last / sample_size * stride + s * sample_size + last % sample_size + 1;
        if (frame.size() < reach) frame.resize(reach);
        // The output slot of the sample q falls in: for q 2 above, pixel 1, sample 1, at byte 8.
        uint8_t* out = frame.data() + q / sample_size * stride + s * sample_size;
        size_t i = 0, byte = q % sample_size;
        for (; byte != 0 && i < n; ++i) {  // the rest of a sample the last piece began
            out[byte] = piece[i];
            if (++byte == sample_size) byte = 0, out += stride;
        }
        // The whole samples left in this plane's part of the piece.
        const size_t whole = (n - i) / sample_size;
        switch (sample_size) {
            case 1: copy_samples<1>(piece.data() + i, whole, out, stride); break;
            case 2: copy_samples<2>(piece.data() + i, whole, out, stride); break;
            case 4: copy_samples<4>(piece.data() + i, whole, out, stride); break;
            default:
                for (size_t k = 0; k < whole; ++k)
                    std::memcpy(out + k * stride, piece.data() + i + k * sample_size, sample_size);
        }
        out += whole * stride;
        // The first bytes of a sample the piece ends inside; byte is 0 when this loop starts.
        for (i += whole * sample_size; i < n; ++i, ++byte) out[byte] = piece[i];  // a sample begun
        piece = piece.subspan(n);
        offset += n;
    }
}

std::optional<DecodeError> ybr_422_depth_refusal(uint16_t bits_allocated) {
    // The 4:2:2 layout is expanded only for 8-bit samples; every other depth is not supported.
    if (bits_allocated != 8) return DecodeError::not_supported(text_of(Text::Ybr422Depth));
    return std::nullopt;
}

std::variant<FrameBytes, DecodeError> expand_ybr_422(std::span<const uint8_t> stored, size_t pixels,
                                                     uint32_t columns) {
    // Each pair of pixels shares one Cb and one Cr, so every row needs an even column count.
    if (columns % 2 != 0) return DecodeError::invalid(text_of(Text::Ybr422OddColumns));
    std::vector<uint8_t> out(3 * pixels);
    // Bounded by both the pixel count and the stored bytes, so short input leaves the last pixels
    // zero.
    const size_t pairs = std::min(pixels / 2, stored.size() / 4);
    for (size_t k = 0; k < pairs; ++k) {
        const uint8_t* in = stored.data() + 4 * k;
        uint8_t* o = out.data() + 6 * k;
        // Each stored quad Y0 Y1 Cb Cr becomes Y0 Cb Cr, Y1 Cb Cr: two full YBR pixels that share
        // their chroma.
        o[0] = in[0], o[1] = in[2], o[2] = in[3];
        o[3] = in[1], o[4] = in[2], o[5] = in[3];
    }
    return FrameBytes::owned(std::move(out));
}

std::variant<FrameBytes, DecodeError> extract_native_frame(const NativeValue& value, const NativeLayout& l) {
    const uint64_t available = value.size();
    const uint64_t n = l.pixel_count;
    const uint8_t* src = value.bytes.data();
    // frame_bits decides where frame l.frame starts in each of the layouts below.
    const uint64_t frame_bits =
        dicom::native_frame_bits(n, l.samples_per_pixel, l.format.bits_allocated, l.photometric);

    if (l.format.bits_allocated == 1) {
        // Frames follow each other bit by bit, without padding to a byte.
        const uint64_t first_bit = uint64_t{l.frame} * frame_bits;
        // With 10-pixel frames, frame 1 starts at bit 10, which is bit 2 of byte 1; the test
        // requires the frame's last bit to lie inside the value.
        if (first_bit + n > available * 8) return DecodeError::invalid(text_of(Text::TruncatedOneBit));
        std::vector<uint8_t> out(n);
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t bit = first_bit + i;
            // Bits are taken least significant first within each byte, giving one output byte of 0
            // or 1 per pixel.
            out[i] = (src[bit >> 3] >> (bit & 7)) & 1;
        }
        return FrameBytes::owned(std::move(out));
    }

    if (l.photometric == "YBR_FULL_422") {
        if (auto refusal = ybr_422_depth_refusal(l.format.bits_allocated)) return std::move(*refusal);
        // Two stored bytes per pixel: n pixels need 2n bytes from start.
        const uint64_t start = uint64_t{l.frame} * (frame_bits / 8);
        if (start + 2 * n > available) return DecodeError::invalid(text_of(Text::TruncatedYbr422));
        return expand_ybr_422(value.bytes.subspan(start, 2 * n), n, l.columns);
    }

    // n ≤ 120,000,000, samples ≤ 3 and bytes ≤ 4 keep f below 2^31, so neither the start
    // (frame < 2^32) nor the end can overflow 64 bits.
    const uint64_t sample_bytes = (l.format.bits_allocated + 7u) / 8u;
    const uint64_t f = frame_bits / 8;
    // Frame k starts k × f bytes in: 512 × 512 grey with 16 bits gives f 524,288, and frame 2
    // starts at 1,048,576.
    const uint64_t start = uint64_t{l.frame} * f;
    if (start + f > available)
        return DecodeError::invalid(
            fmt::format(text_of(Text::TruncatedFrame), available, uint64_t{l.frame} + 1, start, start + f));
    const std::span<const uint8_t> frame = value.bytes.subspan(start, f);

    const bool planar = l.samples_per_pixel == 3 && l.planar_configuration == 1;
    // With neither interleaving nor word swapping, the frame is returned as a view of the value's
    // bytes; the other cases build a buffer of their own.
    if (!planar && !value.swap_word_pairs) return FrameBytes::view(frame);
    std::vector<uint8_t> out;
    if (planar) {
        // interleave_planes grows out to f as it writes, so reserving once avoids repeated growth.
        out.reserve(f);
        interleave_planes(frame, 0, n, l.samples_per_pixel, static_cast<unsigned>(sample_bytes), out);
    } else {
        out.assign(frame.begin(), frame.end());
    }
    if (value.swap_word_pairs)  // a sample's four bytes move together, so the order of the two steps is free
        for (uint64_t i = 0; i + 4 <= f; i += 4) std::swap(out[i], out[i + 2]), std::swap(out[i + 1], out[i + 3]);
    return FrameBytes::owned(std::move(out));
}

//-----------------------------------------------------------------------------------------
// [SECTION] Display metadata
//-----------------------------------------------------------------------------------------

namespace {

std::optional<double> first_f64(const dicom::DataSet* ds, uint16_t group, uint16_t element) {
    auto values = attrs::get_f64s(ds, group, element);
    if (!values) return std::nullopt;
    // Only the first of several values is used: the first window of a multi-valued Window Center.
    return values->front();
}

VoiFunction voi_function(const dicom::DataSet& ds) {
    const auto t = attrs::get_string(&ds, 0x0028, 0x1056);
    if (!t) return VoiFunction::Linear;
    // Compared after trimming and upper-casing; any other name falls back to Linear.
    const std::string name = text::ascii_upper(text::trim_white(*t));
    if (name == "LINEAR_EXACT") return VoiFunction::LinearExact;
    if (name == "SIGMOID") return VoiFunction::Sigmoid;
    return VoiFunction::Linear;
}

// The functional group items of one frame: item f of the per-frame sequence and the first
// item of the shared sequence, where they exist.
struct GroupItems {
    const dicom::DataSet* per_frame = nullptr;
    const dicom::DataSet* shared = nullptr;
};

GroupItems group_items(const dicom::DataSet& ds, uint32_t frame) {
    GroupItems g;
    // Items are indexed by the zero-based frame number; a sequence with too few items leaves
    // per_frame null.
    if (const auto* seq = attrs::find_sequence(&ds, 0x5200, 0x9230); seq && seq->items.size() > frame)
        g.per_frame = seq->items[frame].get();
    if (const auto* seq = attrs::find_sequence(&ds, 0x5200, 0x9229); seq && !seq->items.empty())
        g.shared = seq->items.front().get();
    return g;
}

// The first item of a Frame VOI LUT Sequence in a functional group item.
const dicom::DataSet* frame_voi_item(const dicom::DataSet* group_item) {
    // Only the first item is used; an empty or missing sequence gives null.
    const auto* seq = attrs::find_sequence(group_item, 0x0028, 0x9132);
    return seq && !seq->items.empty() ? seq->items.front().get() : nullptr;
}

struct Spacing {
    std::optional<PixelSpacing> value;
    bool imager = false;
};

// Pixel Spacing for this frame when both values are positive; otherwise Imager Pixel Spacing, with
// imager set even when that is absent too.
Spacing read_spacing(const dicom::DataSet& ds, uint32_t frame) {
    const std::optional<PixelSpacing> pixel = attrs::pixel_spacing_for_frame(&ds, frame);
    Spacing s;
    if (pixel && pixel->row > 0 && pixel->column > 0) {
        s.value = pixel;
        return s;
    }
    s.imager = true;
    if (auto imager = attrs::get_f64s(&ds, 0x0018, 0x1164); imager && imager->size() >= 2 && (*imager)[0] > 0 &&
                                                             (*imager)[1] > 0)
        s.value = PixelSpacing{(*imager)[0], (*imager)[1]};
    return s;
}

bool is_lossy(const dicom::DataSet& ds, std::string_view uid) {
    // Lossy when Lossy Image Compression is "01" or when the transfer syntax itself is lossy.
    return attrs::get_string(&ds, 0x0028, 0x2110) == "01" || dicom::is_lossy_syntax(uid);
}

}  // namespace

std::optional<DefaultWindow> read_default_window(const dicom::DataSet& dataset) {
    const auto centre = first_f64(&dataset, 0x0028, 0x1050);
    if (!centre) return std::nullopt;
    const auto width = first_f64(&dataset, 0x0028, 0x1051);
    // !(*width > 0) also refuses a NaN width, which a test of *width <= 0 would let through.
    if (!width || !(*width > 0)) return std::nullopt;
    return DefaultWindow{{*centre, *width}, voi_function(dataset)};
}

std::optional<std::string> read_rescale_type(const dicom::DataSet& dataset) {
    auto type = attrs::get_string(&dataset, 0x0028, 0x1054);
    // A CT object without a Rescale Type is taken to be in HU.
    if (!type && attrs::get_string(&dataset, 0x0008, 0x0060) == "CT") type = "HU";
    return type;
}

DecodedFrame build_decoded_frame(const dicom::DataSet& ds, uint32_t frame, DecodedParts parts) {
    DecodedFrame out;
    // Read again from the dataset, with 0 where a value is out of range; read_pixel_module has
    // already required both.
    out.rows = get_u16(ds, 0x0028, 0x0010).value_or(0);
    out.columns = get_u16(ds, 0x0028, 0x0011).value_or(0);
    const GroupItems groups = group_items(ds, frame);
    const dicom::DataSet* per_frame_voi = frame_voi_item(groups.per_frame);
    const dicom::DataSet* shared_voi = frame_voi_item(groups.shared);

    if (parts.grey) {
        // The window comes from the per-frame VOI item, then the shared one, then the top-level
        // dataset: the first one with a centre and a positive width.
        std::optional<DefaultWindow> window;
        if (per_frame_voi) window = read_default_window(*per_frame_voi);
        if (!window && shared_voi) window = read_default_window(*shared_voi);
        if (!window) window = read_default_window(ds);
        if (window) {
            out.window = window->window;
            out.voi_function = window->function;
        }
        // Lookup tables are shown as present, never applied.
        if (ds.find(0x0028, 0x3010))
            parts.warnings.emplace_back(text_of(Text::VoiLutNotApplied));
        if (ds.find(0x0028, 0x3000))
            parts.warnings.emplace_back(text_of(Text::ModalityLutNotApplied));
    }

    // The explanation is looked up on its own: it may sit at another level than the window.
    if (per_frame_voi) out.explanation = attrs::get_string(per_frame_voi, 0x0028, 0x1055);
    if (!out.explanation && shared_voi) out.explanation = attrs::get_string(shared_voi, 0x0028, 0x1055);
    if (!out.explanation) out.explanation = attrs::get_string(&ds, 0x0028, 0x1055);

    const Spacing spacing = read_spacing(ds, frame);
    out.spacing = spacing.value;
    out.spacing_is_imager = spacing.imager;

    // The rescale type, like the window, is set only for grey frames.
    if (parts.grey) out.rescale_type = read_rescale_type(ds);
    out.lossy = is_lossy(ds, parts.uid);
    out.monochrome1 = parts.photometric == "MONOCHROME1";

    out.pixels = std::move(parts.pixels);
    out.sample_range = parts.sample_range;
    out.warnings = std::move(parts.warnings);
    out.photometric = std::move(parts.photometric);
    out.transfer_syntax = std::move(parts.transfer_syntax);
    const auto elapsed = std::chrono::steady_clock::now() - parts.start;
    // Measured from the start taken in decode_frame, and clamped at zero.
    out.decode_time = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed),
                               std::chrono::nanoseconds{0});
    return out;
}

}  // namespace decode
