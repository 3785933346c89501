// The texts of the volume folder: why a series gives no volume (each follows "Volume not
// available: ", and says wherever else the program tells why), the plane labels and the
// names of the 3D presets.
#pragma once

#include <cstdint>

#include "common/text_table.hpp"

namespace mpr {

enum class Text : uint8_t {
    // Why a build gives no volume
    Cancelled,
    PositionMissing,
    Colour,
    SpacingMissing,
    TooFewSlices,
    BadOrientation,
    SizesDiffer,
    OrientationsDiffer,
    TooFewPositions,
    IrregularSpacing,
    Sheared,
    InternalError,
    TooLarge,

    // Geometry that no scanner produces
    PixelSpacingRange,
    SliceSpacingRange,
    ExtentRange,

    // Refusals of the eligibility test that the build has no text for
    NotCtOrMr,
    MultiFrameAmongOthers,

    // The planes
    Axial,
    Coronal,
    Sagittal,

    // The 3D presets
    Bone,
    Skin,
    SoftTissue,
    MinIp,
    VascularCta,
    AirwaysLung,
    Mip,
    ColourRamp,

    Count
};

constexpr const char* text_of(Text id) {
    switch (id) {
        case Text::Cancelled: return "cancelled";
        case Text::PositionMissing: return "image position / orientation missing";
        case Text::Colour: return "colour images are not supported for MPR";
        case Text::SpacingMissing: return "pixel spacing missing";
        case Text::TooFewSlices: return "fewer than 3 slices";
        case Text::BadOrientation: return "invalid image orientation";
        case Text::SizesDiffer: return "slices differ in size";
        case Text::OrientationsDiffer: return "slices differ in orientation";
        case Text::TooFewPositions: return "fewer than 3 distinct slice positions";
        case Text::IrregularSpacing: return "slice spacing is not uniform (gaps or overlap)";
        case Text::Sheared: return "gantry tilt / sheared volume is not supported";
        case Text::InternalError: return "internal error while building the volume";
        case Text::TooLarge: return "volume too large ({} million voxels)";

        case Text::PixelSpacingRange: return "pixel spacing not between 0.001 and 100 mm";
        case Text::SliceSpacingRange: return "slice spacing not between 0.001 and 100 mm";
        case Text::ExtentRange: return "volume larger than 3 m along an axis";

        case Text::NotCtOrMr: return "not a CT or MR series";
        case Text::MultiFrameAmongOthers: return "multi-frame image in a series of several images";

        case Text::Axial: return "Axial";
        case Text::Coronal: return "Coronal";
        case Text::Sagittal: return "Sagittal";

        case Text::Bone: return "Bone";
        case Text::Skin: return "Skin";
        case Text::SoftTissue: return "Soft tissue";
        case Text::MinIp: return "MinIP";
        case Text::VascularCta: return "Vascular (CTA)";
        case Text::AirwaysLung: return "Airways / lung";
        case Text::Mip: return "MIP";
        case Text::ColourRamp: return "Colour ramp";

        case Text::Count: break;
    }
    return "";
}

static_assert(text_table::well_formed<Text>(text_of));

}  // namespace mpr
