// Between SDL's keys and ours (platform-internal: includes SDL).
#pragma once

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include "platform/gui.hpp"

namespace platform {

// The logical key of an SDL key code (layout applied) with the modifier state it came
// with: a keypad digit key is a digit with NumLock on and a navigation key with it off.
// Key::Unknown for the rest.
Key key_from_sdl(SDL_Keycode code, uint16_t mod);
// The modifier state of an SDL modifier mask.
Modifiers modifiers_from_sdl(uint16_t mod);
// The scan code the toolkit's key array uses for a key (the headless shell feeds it).
SDL_Scancode scancode_of(Key key);

}  // namespace platform
