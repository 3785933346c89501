// Decoded frames and volumes made in memory, for the tests of what computes and the tests
// of the screens that show the same pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "decoding/frame.hpp"
#include "volume/mpr.hpp"

namespace fixture {

// A frame of the given pixels, as the decoder gives it.
inline decode::DecodedFrame frame_of(uint32_t columns, uint32_t rows, decode::FramePixels pixels) {
    decode::DecodedFrame f;
    f.columns = columns;
    f.rows = rows;
    f.pixels = std::move(pixels);
    return f;
}
inline decode::DecodedFrame grey(uint32_t columns, uint32_t rows, std::vector<float> samples) {
    return frame_of(columns, rows, decode::GreyPixels{std::move(samples)});
}
inline decode::DecodedFrame colour(uint32_t columns, uint32_t rows, std::vector<uint8_t> bytes) {
    return frame_of(columns, rows, decode::RgbPixels{std::move(bytes)});
}

// A grey frame whose sample i is first + i (row after row).
inline std::shared_ptr<decode::DecodedFrame> grey_frame(uint32_t columns, uint32_t rows, float first = 0) {
    auto frame = std::make_shared<decode::DecodedFrame>();
    frame->columns = columns;
    frame->rows = rows;
    std::vector<float> samples(size_t(columns) * rows);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = first + float(i);
    frame->sample_range = std::pair(samples.front(), samples.back());
    frame->pixels = decode::GreyPixels{std::move(samples)};
    frame->photometric = "MONOCHROME2";
    return frame;
}

inline std::shared_ptr<decode::DecodedFrame> rgb_frame(uint32_t columns, uint32_t rows) {
    auto frame = std::make_shared<decode::DecodedFrame>();
    frame->columns = columns;
    frame->rows = rows;
    frame->pixels = decode::RgbPixels{std::vector<uint8_t>(size_t(columns) * rows * 3, 100)};
    frame->photometric = "RGB";
    return frame;
}

// 3 columns × 2 rows × 4 slices; stored voxel (x, y, z) = 100 z + 10 y + x.
inline MprVolume small_volume() {
    MprVolume v;
    v.nx = 3;
    v.ny = 2;
    v.nz = 4;
    for (uint16_t z = 0; z < 4; ++z)
        for (uint16_t y = 0; y < 2; ++y)
            for (uint16_t x = 0; x < 3; ++x) v.voxels.push_back(uint16_t(100 * z + 10 * y + x));
    v.value_offset = -5;
    return v;
}

}  // namespace fixture
