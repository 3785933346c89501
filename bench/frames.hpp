// Frames for the window/level benchmarks, made in memory, and their rate counter.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoding/frame.hpp"

namespace bench {

// Integer samples like a CT or a mammogram: a smooth body with noise, clipped to a range.
inline std::shared_ptr<decode::DecodedFrame> grey_frame(uint32_t columns, uint32_t rows, float low, float high,
                                                        uint32_t seed) {
    auto frame = std::make_shared<decode::DecodedFrame>();
    frame->columns = columns;
    frame->rows = rows;
    std::vector<float> samples(size_t(columns) * rows);
    uint32_t noise = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < columns; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const float dx = (float(x) - columns / 2.0f) / columns, dy = (float(y) - rows / 2.0f) / rows;
            const float body = dx * dx + dy * dy < 0.16f ? 0.55f : 0.02f;
            const float value = low + (high - low) * body + float(noise >> 24) - 128.0f;
            samples[size_t(y) * columns + x] = std::round(std::clamp(value, low, high));
        }
    frame->sample_range = std::pair(low, high);
    frame->pixels = decode::GreyPixels{std::move(samples)};
    frame->window = Window{40, 400};
    frame->rescale_type = "HU";
    return frame;
}

// Pixels per second, in millions.
inline void set_pixel_rate(benchmark::State& state, size_t pixels) {
    state.counters["MP/s"] =
        benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace bench
