// The texts of the viewing folder: the names of the hanging protocols' layouts and the
// labels of measurements (lengths, angles, areas and region statistics).
#pragma once

#include <cstdint>

#include "common/text_table.hpp"

namespace viewing {

// Every id up to Count has a string in text_of; Count ends the list and is not a text.
enum class Text : uint8_t {
    // Layout names
    Series,
    CtSeries,
    CtSlices,
    Axial,
    Coronal,
    Sagittal,
    Oblique,
    Mr,
    Mammography,
    Projection,
    Ultrasound,

    // Measurement labels
    LengthPixels,
    LengthMillimetres,
    LengthCentimetres,
    Angle,
    AreaPixels,
    AreaSquareMillimetres,
    AreaSquareCentimetres,
    MeanAndDeviation,
    MinimumAndMaximum,

    Count
};

// fmt format strings whose {} fields the callers fill in order. The millimetre and area texts take
// the "~" or empty prefix first, then the number.
constexpr const char* text_of(Text id) {
    switch (id) {
        case Text::Series: return "Series";
        case Text::CtSeries: return "CT series";
        case Text::CtSlices: return "CT {} {} slices";
        case Text::Axial: return "AX";
        case Text::Coronal: return "COR";
        case Text::Sagittal: return "SAG";
        case Text::Oblique: return "OBL";
        case Text::Mr: return "MR";
        case Text::Mammography: return "Mammography RCC\u00B7LCC / RMLO\u00B7LMLO";
        case Text::Projection: return "Projection images (PA / lateral)";
        case Text::Ultrasound: return "Ultrasound images and cine loops";

        // Lengths get one decimal; square centimetres get two, so 25 mm² still shows as 0.25 cm².
        case Text::LengthPixels: return "{:.1f} px";
        case Text::LengthMillimetres: return "{}{:.1f} mm";
        case Text::LengthCentimetres: return "{}{:.1f} cm";
        case Text::Angle: return "{:.1f}°";
        case Text::AreaPixels: return "{} px";
        case Text::AreaSquareMillimetres: return "{}{:.1f} mm²";
        case Text::AreaSquareCentimetres: return "{}{:.2f} cm²";
        case Text::MeanAndDeviation: return "mean {:.1f}{}  SD {:.1f}";
        case Text::MinimumAndMaximum: return "min {:.0f}  max {:.0f}";

        case Text::Count: break;
    }
    // Count, and any value outside the enum, leave the switch and get the empty string.
    return "";
}

// The table is checked while compiling; the build fails when text_table::well_formed rejects it.
static_assert(text_table::well_formed<Text>(text_of));

}  // namespace viewing
