// Waveform objects as HTML pages with one SVG trace per channel, every multiplex group
// checked before anything is drawn.
#include "documents/waveform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/text.hpp"
#include "dicom/attrs.hpp"
#include "documents/documents_texts.hpp"

namespace waveform {

namespace {

using dicom::DataSet;
using documents::html_escape;
using documents::Text;
using documents::text_of;

// Pairs a sample width in bits with the interpretation string that must sit beside it; is_signed
// decides whether read_sample sign-extends.
struct SampleFormat {
    int bits;
    std::string_view interpretation;
    bool is_signed;
};
// The only accepted combinations, six in all. read_group looks up the pair that the group
// declares, and a pair that is not listed turns into UnsupportedFormat.
constexpr SampleFormat kFormats[] = {
    {8, "SB", true}, {8, "UB", false}, {16, "SS", true}, {16, "US", false}, {32, "SL", true}, {32, "UL", false},
};

// One little-endian sample of the format at the byte position.
int64_t read_sample(const uint8_t* p, const SampleFormat& format) {
    // A width of 8 or 16 takes its own branch. The 32-bit entries of kFormats fall through to the
    // default branch, which assembles four bytes with the lowest byte first. For example, the
    // bytes FF FF read as SS give −1 and read as US give 65535.
    switch (format.bits) {
        case 8: return format.is_signed ? int64_t(int8_t(p[0])) : int64_t(p[0]);
        case 16: {
            const uint16_t u = uint16_t(p[0] | (p[1] << 8));
            return format.is_signed ? int64_t(int16_t(u)) : int64_t(u);
        }
        default: {
            const uint32_t u = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
            return format.is_signed ? int64_t(int32_t(u)) : int64_t(u);
        }
    }
}

// A double beyond the float range would be undefined to convert: it becomes an infinity.
float to_float(double v) {
    // kMax is the largest finite float. Anything above it, or below its negative, maps to an
    // infinity rather than being narrowed.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax) return std::numeric_limits<float>::infinity();
    if (v < -kMax) return -std::numeric_limits<float>::infinity();
    return float(v);
}

// The first value of a multi-valued numeric attribute. The fallback is used both when the
// attribute is absent and when it holds no values.
double first_or(const DataSet& ds, uint16_t group, uint16_t element, double fallback) {
    const auto values = attrs::get_f64s(&ds, group, element);
    return values && !values->empty() ? values->front() : fallback;
}

// Only the first item is examined: a sequence whose first item is null yields nullptr even when
// later items exist.
const DataSet* first_item(const DataSet& ds, uint16_t group, uint16_t element) {
    const dicom::Element* e = attrs::find_sequence(&ds, group, element);
    return e && !e->items.empty() && e->items[0] ? e->items[0].get() : nullptr;
}

// The padding value is found in one of two ways. A non-OB/OW element is first converted as a
// number. An OB or OW element, or one that will not convert, is instead decoded from its raw bytes
// with the group's own sample format, which needs at least one full sample width of bytes.
std::optional<int64_t> padding_value(const DataSet& ds, const SampleFormat& format) {
    const dicom::Element* e = ds.find(0x5400, 0x100A);
    if (!e) return std::nullopt;
    if (e->vr != dicom::Vr::OB && e->vr != dicom::Vr::OW)
        if (const auto v = ds.to_int64(*e)) return v;
    const size_t width = size_t(format.bits / 8);
    if (e->kind == dicom::ValueKind::Primitive && e->bytes.size() >= width) return read_sample(e->bytes.data(), format);
    return std::nullopt;
}

// Validates in a fixed order and returns the first failure as text; only a group that passes every
// check is converted. Counts and frequency come first, then the size limits, then the sample
// format, the data length, and the channel definitions.
documents::Expected<WaveformGroup> read_group(const DataSet& item) {
    using E = documents::Expected<WaveformGroup>;
    const auto channels = attrs::get_int(&item, 0x003A, 0x0005);
    if (!channels) return E(text_of(Text::MissingChannels));
    const auto samples = attrs::get_int(&item, 0x003A, 0x0010);
    if (!samples) return E(text_of(Text::MissingSamples));
    const auto frequencies = attrs::get_f64s(&item, 0x003A, 0x001A);
    if (!frequencies || frequencies->empty()) return E(text_of(Text::MissingFrequency));
    const double frequency = frequencies->front();
    // `!(frequency > 0)` also rejects NaN. The later steps divide by frequency, so it must be a
    // positive number.
    if (*channels < 1 || *samples < 1 || !(frequency > 0)) return E(text_of(Text::InvalidDimensions));
    int64_t total = 0;
    // The multiplication is checked for overflow before the channels × samples product is compared
    // with kMaxGroupSamples. This caps total at 50,000,000, so `needed` below is at most
    // 200,000,000 bytes at 32 bits.
    if (*channels > kMaxChannels || __builtin_mul_overflow(*channels, *samples, &total) || total > kMaxGroupSamples)
        return E(text_of(Text::WaveformTooLarge));
    const auto bits = attrs::get_int(&item, 0x5400, 0x1004);
    if (!bits) return E(text_of(Text::MissingBits));
    const auto interpretation = attrs::get_string(&item, 0x5400, 0x1006);
    if (!interpretation) return E(text_of(Text::MissingInterpretation));
    const SampleFormat* format = nullptr;
    // The pairs in kFormats are unique, so at most one entry matches.
    for (const auto& f : kFormats)
        if (f.bits == *bits && f.interpretation == *interpretation) format = &f;
    if (!format) return E(fmt::format(text_of(Text::UnsupportedFormat), *bits, *interpretation));
    const dicom::Element* data = item.find(0x5400, 0x1010);
    if (!data) return E(text_of(Text::MissingData));
    if (data->kind != dicom::ValueKind::Primitive) return E(text_of(Text::UnreadableData));
    const uint64_t width = uint64_t(format->bits / 8);
    const uint64_t needed = uint64_t(total) * width;
    // Data longer than needed is accepted and the excess is ignored. Shorter data is reported with
    // both byte counts.
    if (data->bytes.size() < needed) return E(fmt::format(text_of(Text::DataTooShort), data->bytes.size(), needed));
    const auto padding = padding_value(item, *format);
    const dicom::Element* definitions = attrs::find_sequence(&item, 0x003A, 0x0200);
    if (!definitions) return E(text_of(Text::MissingDefinitions));
    // Every channel needs exactly one definition item. A count of 3 channels with 2 items fails
    // here, before any sample is decoded.
    if (int64_t(definitions->items.size()) != *channels) return E(text_of(Text::DefinitionsMismatch));

    WaveformGroup group;
    group.frequency = frequency;
    group.samples = uint64_t(*samples);
    const uint64_t count = uint64_t(*channels);
    group.channels.reserve(size_t(count));
    for (uint64_t c = 0; c < count; ++c) {
        // A null definition item is read as this empty data set, so the channel falls back to
        // sensitivity 1, correction 1, baseline 0 and a numbered label.
        static const DataSet kEmpty;
        const DataSet& def = definitions->items[size_t(c)] ? *definitions->items[size_t(c)] : kEmpty;
        WaveformChannel channel;
        // A physical value is raw × sensitivity × correction + baseline. For example, a raw 200
        // with sensitivity 2.5, correction 1 and baseline 0 gives 500.
        const double sensitivity = first_or(def, 0x003A, 0x0210, 1.0);
        const double correction = first_or(def, 0x003A, 0x0212, 1.0);
        const double baseline = first_or(def, 0x003A, 0x0213, 0.0);
        if (const DataSet* units = first_item(def, 0x003A, 0x0211))
            channel.units = attrs::get_string(units, 0x0008, 0x0100).value_or("");
        // The label is chosen from a chain of sources. An explicit label comes first. Otherwise
        // the first source item's meaning is used, then its code value, and failing both a
        // numbered text with c + 1, so channel index 0 becomes "1".
        if (auto label = attrs::get_string(&def, 0x003A, 0x0203)) {
            channel.label = std::move(*label);
        } else if (const DataSet* source = first_item(def, 0x003A, 0x0208);
                   source && (attrs::get_string(source, 0x0008, 0x0104) || attrs::get_string(source, 0x0008, 0x0100))) {
            channel.label = attrs::get_string(source, 0x0008, 0x0104)
                                .value_or(attrs::get_string(source, 0x0008, 0x0100).value_or(""));
        } else {
            channel.label = fmt::format(text_of(Text::Channel), c + 1);
        }
        channel.values.resize(size_t(group.samples));
        for (uint64_t m = 0; m < group.samples; ++m) {
            // Samples are multiplexed: sample m of channel c starts at (m × channels + c) × width.
            // With 3 channels of 16 bits, sample 2 of channel 1 starts at byte (2 × 3 + 1) × 2 =
            // 14.
            const int64_t raw = read_sample(data->bytes.data() + (m * count + c) * width, *format);
            // A raw sample equal to the padding value becomes NaN before scaling. trace_path later
            // breaks the line at such a sample.
            channel.values[size_t(m)] = padding && raw == *padding ? std::numeric_limits<float>::quiet_NaN()
                                                                   : to_float(double(raw) * sensitivity * correction + baseline);
        }
        const auto low = attrs::get_f64s(&def, 0x003A, 0x0220);
        const auto high = attrs::get_f64s(&def, 0x003A, 0x0221);
        // A filter band is kept only when both the low and the high frequency have a first value.
        if (low && !low->empty() && high && !high->empty()) channel.filter = std::pair(low->front(), high->front());
        group.channels.push_back(std::move(channel));
    }
    group.label = attrs::get_string(&item, 0x003A, 0x0020).value_or("");
    group.originality = attrs::get_string(&item, 0x003A, 0x0004).value_or("");
    return group;
}

// Appended after the shared base style, so `main{max-width:none}` overrides the base page width
// and lets the traces run wide.
constexpr std::string_view kExtraStyle =
    "main{max-width:none}.grp{margin:22px 0 8px}.lead{display:flex;align-items:center;margin:2px 0}"
    ".lab{width:96px;flex:none;font-weight:600;font-size:13px;padding-right:8px;text-align:right}"
    ".lab small{display:block;font-weight:400;color:#889;font-size:11px}"
    "svg.trace{flex:none;background:#fffdfd;border:1px solid #e8b9b9}.note{color:#889;font-size:12px}"
    "@media print{.banner{display:none}@page{size:landscape;margin:8mm}}";

// Two tiled patterns in millimetre user units: a 1 mm grid and a 5 mm grid. Each trace's two rects
// fill with `url(#mm)` and `url(#cm)`, so this block must appear in the page before any trace.
constexpr std::string_view kGridPatterns =
    "<svg width=\"0\" height=\"0\" style=\"position:absolute\"><defs><pattern id=\"mm\" width=\"1\" height=\"1\" "
    "patternUnits=\"userSpaceOnUse\"><path d=\"M1 0H0V1\" fill=\"none\" stroke=\"#f6d3d3\" stroke-width=\"0.07\"/>"
    "</pattern><pattern id=\"cm\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\"><path d=\"M5 0H0V5\" "
    "fill=\"none\" stroke=\"#e8a3a3\" stroke-width=\"0.16\"/></pattern></defs></svg>\n";

// Writes one label cell and one SVG strip. The strip is width mm wide and height mm tall, and its
// viewBox equals its size, so one user unit is one millimetre.
void append_channel(std::string& out, const WaveformChannel& channel, uint64_t n, double frequency, double width) {
    const bool ecg = is_ecg_channel(channel);
    double height = 30;
    double minimum = 0, maximum = 1;
    std::function<double(double)> y;
    if (ecg) {
        // Values in uV are divided by 1000 so that peak is always in mV.
        const double scale = channel.units == "uV" ? 1000.0 : 1.0;
        double peak = 0;
        for (const float v : channel.values)
            if (std::isfinite(v)) peak = std::max(peak, std::abs(double(v) / scale));
        // The half range is the peak rounded up to the next 0.5 mV, never below 1.5 mV. A peak of
        // 2.3 mV gives ceil(4.6) / 2 = 2.5, so a 50 mm strip; a peak of 0.8 mV gives 1.0, which is
        // raised to 1.5, so 30 mm.
        const double half_range = std::max(std::ceil(2 * peak) / 2, 1.5);
        height = half_range * 2 * 10;
        // The lambda captures a copy of units, so it does not depend on the channel beyond this
        // call.
        y = [units = channel.units, height](double v) { return ecg_trace_y(units, height, v); };
    } else {
        bool any = false;
        for (const float v : channel.values) {
            if (!std::isfinite(v)) continue;
            minimum = any ? std::min(minimum, double(v)) : double(v);
            maximum = any ? std::max(maximum, double(v)) : double(v);
            any = true;
        }
        // A channel with no finite value, such as one made entirely of padding, falls back to the
        // range 0..1.
        if (!any) minimum = 0, maximum = 1;
        // The 1e-9 floor keeps a constant channel from dividing by zero in scaled_trace_y.
        const double span = std::max(maximum - minimum, 1e-9);
        y = [height, minimum, span](double v) { return scaled_trace_y(height, minimum, span, v); };
    }
    std::string note;
    // Scaled channels show their value range under the label, while ECG channels show the filter
    // band if there is one.
    if (!ecg)
        note = fmt::format("<small>{}</small>",
                           fmt::format(text_of(Text::ChannelRange), minimum, maximum, html_escape(channel.units)));
    else if (channel.filter)
        note = fmt::format("<small>{}</small>",
                           fmt::format(text_of(Text::FilterBand), channel.filter->first, channel.filter->second));
    out += fmt::format(
        "<div class=\"lead\"><div class=\"lab\">{0}{1}</div><svg class=\"trace\" width=\"{2:.1f}mm\" "
        "height=\"{3:.1f}mm\" viewBox=\"0 0 {2:.1f} {3:.1f}\"><rect width=\"{2:.1f}\" height=\"{3:.1f}\" "
        "fill=\"url(#mm)\"/><rect width=\"{2:.1f}\" height=\"{3:.1f}\" fill=\"url(#cm)\"/>",
        html_escape(channel.label), note, width, height);
    // ECG strips get a dashed zero line at mid-height and a 1 mV calibration pulse. The pulse is
    // 10 mm tall and 5 mm wide, which is 0.2 s at 25 mm/s.
    if (ecg)
        out += fmt::format(
            "<path d=\"M0 {0:.2f}H{1:.1f}\" stroke=\"#c9a0a0\" stroke-width=\"0.12\" stroke-dasharray=\"1 1\" "
            "fill=\"none\"/><path d=\"M1 {0:.2f}H3V{2:.2f}H8V{0:.2f}H10\" stroke=\"#555\" stroke-width=\"0.3\" "
            "fill=\"none\"/>",
            height / 2, width, height / 2 - 10);
    out += fmt::format(
        "<path d=\"{}\" fill=\"none\" stroke=\"#111\" stroke-width=\"0.28\" stroke-linejoin=\"round\" "
        "stroke-linecap=\"round\"/></svg></div>\n",
        trace_path(channel.values, n, frequency, y));
}

}  // namespace

// One bad group fails the whole object, because its error is returned at once. A null item is read
// as an empty data set, not skipped, and a sequence with no items is an error too.
documents::Expected<std::vector<WaveformGroup>> read_waveform_groups(const DataSet& ds) {
    using E = documents::Expected<std::vector<WaveformGroup>>;
    const dicom::Element* sequence = attrs::find_sequence(&ds, 0x5400, 0x0100);
    if (!sequence) return E(text_of(Text::NoWaveformSequence));
    std::vector<WaveformGroup> groups;
    for (const auto& item : sequence->items) {
        static const DataSet kEmpty;
        auto group = read_group(item ? *item : kEmpty);
        if (auto* error = std::get_if<std::string>(&group)) return E(std::move(*error));
        groups.push_back(std::move(std::get<WaveformGroup>(group)));
    }
    if (groups.empty()) return E(text_of(Text::EmptyWaveformSequence));
    return groups;
}

// The comparison is exact and case-sensitive; any other unit string is scaled into a 30 mm strip.
bool is_ecg_channel(const WaveformChannel& channel) { return channel.units == "uV" || channel.units == "mV"; }

double ecg_trace_y(std::string_view units, double h, double value) {
    const double mv = units == "uV" ? value / 1000 : value;
    // SVG y grows downward, so positive voltages rise above the midline. With h = 30, 1 mV lands
    // at y = 5.
    return h / 2 - 10 * mv;
}

double scaled_trace_y(double h, double minimum, double span, double value) {
    // The channel minimum maps to h − 3 and the maximum to 3, leaving 3 mm margins. With h = 30,
    // the midpoint of the range lands at 15.
    return (h - 3) - (h - 6) * (value - minimum) / span;
}

std::string trace_path(const std::vector<float>& values, uint64_t n, double frequency,
                       const std::function<double(double)>& y) {
    // n is clamped to the number of values so that indexing can never pass the end.
    n = std::min<uint64_t>(n, values.size());
    // k is the chunk length, ceil(n / kMaxChunks), at least 1. For n = 30000, k = 5, so there are
    // 6000 chunks and at most 12000 points.
    const uint64_t k = std::max<uint64_t>((n + kMaxChunks - 1) / kMaxChunks, 1);
    std::string path;
    char pen = 'M';
    // x in mm is index / frequency × 25. The first point after a start or a gap uses M, and every
    // later point uses L.
    const auto point = [&](uint64_t index) {
        fmt::format_to(std::back_inserter(path), "{}{:.2f} {:.2f} ", pen, double(index) / frequency * 25,
                       y(double(values[size_t(index)])));
        pen = 'L';
    };
    for (uint64_t start = 0; start < n; start += k) {
        const uint64_t end = std::min(start + k, n);
        uint64_t lo = start, hi = start;
        bool gap = false;
        for (uint64_t i = start; i < end; ++i) {
            const float v = values[size_t(i)];
            // A NaN anywhere in a chunk drops the entire chunk and lifts the pen, so the next
            // drawn point starts a new subpath.
            if (std::isnan(v)) {
                gap = true;
                break;
            }
            // Only the extremes are kept: lo and hi are the indices of the chunk's minimum and
            // maximum, which preserves peaks after decimation.
            if (v < values[size_t(lo)]) lo = i;
            if (v > values[size_t(hi)]) hi = i;
        }
        if (gap) {
            pen = 'M';
            continue;
        }
        // The two extremes are emitted in index order so the line stays monotonic in x. A chunk of
        // one value, or a flat one, emits a single point.
        if (lo == hi) {
            point(lo);
        } else {
            point(std::min(lo, hi));
            point(std::max(lo, hi));
        }
    }
    return path;
}

documents::Expected<documents::HtmlPage> waveform_to_html(const DataSet& ds) {
    // Nothing is drawn unless every group validated; otherwise the first fault is the whole
    // result.
    auto read = read_waveform_groups(ds);
    if (auto* error = std::get_if<std::string>(&read)) return std::move(*error);
    const auto& groups = std::get<std::vector<WaveformGroup>>(read);

    std::string out;
    documents::html_page_head(out, text_of(Text::WaveformTitle), kExtraStyle);
    // The grid patterns must come right after the head, before any trace fills with them.
    out += kGridPatterns;
    documents::html_header_table(out, ds, false);
    out += fmt::format("<p class=\"note\">{}</p>\n", text_of(Text::PaperNote));
    size_t left_out = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        const WaveformGroup& group = groups[g];
        // The size check runs before each group and before each channel, so the page can exceed
        // kMaxPageBytes by at most the one trace that crossed it. Every skipped channel is counted
        // in left_out.
        if (out.size() >= kMaxPageBytes) {
            left_out += group.channels.size();
            continue;
        }
        const double duration = double(group.samples) / group.frequency;
        // Only the first 60 s are drawn. The paper width is drawn × 25 mm, for example 20 s gives
        // 500 mm.
        const double drawn = std::min(duration, kMaxDrawnSeconds);
        const double width = drawn * 25;
        const std::string originality =
            group.originality.empty() ? std::string() : fmt::format(" ({})", html_escape(text::to_lower(group.originality)));
        out += fmt::format("<h2 class=\"grp\">{}</h2><p class=\"note\">{}",
                           fmt::format(text_of(Text::GroupHeading), g + 1, html_escape(group.label), originality),
                           fmt::format(text_of(Text::GroupFacts), group.frequency, duration, group.channels.size()));
        if (duration > kMaxDrawnSeconds) out += fmt::format(text_of(Text::ShowingFirst), kMaxDrawnSeconds);
        out += "</p>\n";
        // At 500 Hz, 120000 samples last 240 s, so drawn is 60, n is 30000 and the ShowingFirst
        // note is added. For 10000 samples, n is 10000.
        const uint64_t n = uint64_t(std::min(double(group.samples), std::ceil(drawn * group.frequency)));
        for (const WaveformChannel& channel : group.channels) {
            if (out.size() >= kMaxPageBytes)
                ++left_out;
            else
                append_channel(out, channel, n, group.frequency, width);
        }
    }
    // One note after all groups reports how many traces were left out.
    if (left_out > 0)
        out += fmt::format("<p class=\"note\">{}</p>\n", fmt::format(text_of(Text::SizeLimit), left_out));
    documents::html_page_end(out, text_of(Text::Waveform));
    return documents::HtmlPage{std::move(out)};
}

}  // namespace waveform
