// The spacing of an image's pixels (`PixelSpacing`), as Pixel Spacing and Imager Pixel
// Spacing give it: row spacing first, then column spacing, in millimetres.
#pragma once

struct PixelSpacing {
    double row = 0;     // between the centres of adjacent rows
    double column = 0;  // between the centres of adjacent columns

    bool operator==(const PixelSpacing&) const = default;
};
