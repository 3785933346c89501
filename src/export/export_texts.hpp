// The texts of the PNG export: why a picture cannot be encoded.
#pragma once

#include <cstdint>

#include "common/text_table.hpp"

namespace export_ {

enum class Text : uint8_t {
    WrongByteCount,
    TooLargeForPng,

    Count
};

constexpr const char* text_of(Text id) {
    switch (id) {
        case Text::WrongByteCount: return "PNG encoder: the byte count is not width × height × 3";
        case Text::TooLargeForPng: return "the image is too large for a PNG file";

        case Text::Count: break;
    }
    return "";
}

static_assert(text_table::well_formed<Text>(text_of));

}  // namespace export_
