// The texts of the window's folder: why the window cannot open, and the dialogs' own
// texts and failures.
#pragma once

#include <cstdint>

#include "common/text_table.hpp"

namespace platform {

enum class Text : uint8_t {
    // Why the window cannot open (each followed by SDL's own text, but the renderer's)
    NoVideoSystem,
    NoRepaintEvent,
    NoWindow,
    NoOpenGlContext,
    NoRenderer,

    // The dialogs
    ReplaceQuestion,
    ReplaceButton,
    CancelButton,
    DialogNotShown,
    DialogFailed,

    Count
};

constexpr const char* text_of(Text id) {
    switch (id) {
        case Text::NoVideoSystem: return "cannot start the video system";
        case Text::NoRepaintEvent: return "cannot register the repaint event";
        case Text::NoWindow: return "cannot create the window";
        case Text::NoOpenGlContext: return "cannot create the OpenGL context";
        case Text::NoRenderer: return "cannot start the OpenGL renderer";

        case Text::ReplaceQuestion: return "A file named “{}” already exists. Do you want to replace it?";
        case Text::ReplaceButton: return "Replace";
        case Text::CancelButton: return "Cancel";
        case Text::DialogNotShown: return "cannot show the dialog (zenity): {}";
        case Text::DialogFailed: return "the dialog (zenity) failed with status {}";

        case Text::Count: break;
    }
    return "";
}

static_assert(text_table::well_formed<Text>(text_of));

}  // namespace platform
