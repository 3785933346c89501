// Reads a PNG back with libpng, which checks the signature, every chunk CRC, the zlib
// header and the Adler-32: the oracle for the files our own writer makes. Header-only,
// because only the test binary links libpng.
#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

struct PngPixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// The pixels as RGB, or nothing with libpng's message in `error`.
inline std::optional<PngPixels> read_png(const std::vector<uint8_t>& file, std::string* error = nullptr) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        if (error) *error = image.message;
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGB;
    PngPixels out;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        if (error) *error = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

}  // namespace fixture
