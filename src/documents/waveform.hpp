// Waveform objects (ECG, haemodynamic, respiratory …) as HTML pages with one SVG trace
// per channel on millimetre paper: 25 mm/s, 10 mm/mV for channels in µV or mV, other
// channels scaled into a 30 mm strip. Every multiplex group is validated before anything
// is drawn; the first fault is the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dicom/dataset.hpp"
#include "documents/html.hpp"

namespace waveform {

struct WaveformChannel {
    std::string label;
    std::string units;          // Code Value of the sensitivity units ("uV", "mV", "mmHg" …)
    std::vector<float> values;  // physical units; a padding sample is NaN
    std::optional<std::pair<double, double>> filter;  // low, high (Hz), only with both
};

struct WaveformGroup {
    std::string label;
    std::string originality;
    std::vector<WaveformChannel> channels;
    double frequency = 0;  // Hz
    uint64_t samples = 0;
};

inline constexpr int64_t kMaxChannels = 64;
inline constexpr int64_t kMaxGroupSamples = 50'000'000;  // channels × samples
inline constexpr double kMaxDrawnSeconds = 60;
inline constexpr uint64_t kMaxChunks = 6000;
// A page stops growing near this size: once it holds this much, the traces still to come
// are left out and a note says how many. Decimation bounds each trace, but not the number
// of groups a file holds nor the length of the numbers its samples make.
inline constexpr size_t kMaxPageBytes = 16 << 20;

// Every group of the Waveform Sequence, validated and converted, or the first fault.
documents::Expected<std::vector<WaveformGroup>> read_waveform_groups(const dicom::DataSet& ds);

// A channel in µV or mV, drawn at 10 mm/mV.
bool is_ecg_channel(const WaveformChannel& channel);
// y in mm of an ECG value: h/2 − 10 × (value in mV).
double ecg_trace_y(std::string_view units, double h, double value);
// y in mm of a scaled value: (h − 3) − (h − 6) × (value − minimum) / span.
double scaled_trace_y(double h, double minimum, double span, double value);

// The SVG path of the first n values: at most kMaxChunks chunks of one or two points,
// a chunk with a NaN breaking the line. x is index / frequency × 25 mm.
std::string trace_path(const std::vector<float>& values, uint64_t n, double frequency,
                       const std::function<double(double)>& y);

// The page, or the validation fault. At most about kMaxPageBytes long.
documents::Expected<documents::HtmlPage> waveform_to_html(const dicom::DataSet& ds);

}  // namespace waveform
