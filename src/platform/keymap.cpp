// Between SDL's keys and ours.
#include "platform/keymap.hpp"

#include <SDL_keyboard.h>

namespace platform {

namespace {

// A keypad key with NumLock off: the navigation key printed under its digit (5 has none).
Key keypad_navigation(SDL_Keycode code) {
    // Only the nine keypad digits that carry a navigation key map; anything else, including keypad
    // 5, gives Key::Unknown.
    switch (code) {
        case SDLK_KP_0: return Key::Insert;
        case SDLK_KP_1: return Key::End;
        case SDLK_KP_2: return Key::Down;
        case SDLK_KP_3: return Key::PageDown;
        case SDLK_KP_4: return Key::Left;
        case SDLK_KP_6: return Key::Right;
        case SDLK_KP_7: return Key::Home;
        case SDLK_KP_8: return Key::Up;
        case SDLK_KP_9: return Key::PageUp;
        default: return Key::Unknown;
    }
}

}  // namespace

Key key_from_sdl(SDL_Keycode code, uint16_t mod) {
    // Needs Key::A to Key::Z to be contiguous and in SDL's order: SDLK_c gives Key::A + 2.
    if (code >= SDLK_a && code <= SDLK_z) return Key(uint8_t(Key::A) + (code - SDLK_a));
    // Needs Key::Num0 to Key::Num9 to be contiguous, from 0 up.
    if (code >= SDLK_0 && code <= SDLK_9) return Key(uint8_t(Key::Num0) + (code - SDLK_0));
    // SDL names the keypad keys by their digit whatever the NumLock state.
    const bool keypad_digit = code == SDLK_KP_0 || (code >= SDLK_KP_1 && code <= SDLK_KP_9);
    // Without NumLock a keypad digit is a navigation key, and keypad 5 comes back as Key::Unknown;
    // the test must come before the digit mapping below.
    if (keypad_digit && !(mod & KMOD_NUM)) return keypad_navigation(code);
    // With NumLock, keypad 1 to 9 give the same keys as the main row; keypad 0 is outside this run
    // and is matched in the switch.
    if (code >= SDLK_KP_1 && code <= SDLK_KP_9) return Key(uint8_t(Key::Num1) + (code - SDLK_KP_1));
    if (code >= SDLK_F1 && code <= SDLK_F12) return Key(uint8_t(Key::F1) + (code - SDLK_F1));
    switch (code) {
        case SDLK_KP_0: return Key::Num0;
        case SDLK_TAB: return Key::Tab;
        case SDLK_ESCAPE: return Key::Escape;
        // Both Enter keys give one Key, so the app cannot tell them apart.
        case SDLK_RETURN: case SDLK_KP_ENTER: return Key::Enter;
        case SDLK_BACKSPACE: return Key::Backspace;
        case SDLK_DELETE: return Key::Delete;
        case SDLK_INSERT: return Key::Insert;
        case SDLK_SPACE: return Key::Space;
        case SDLK_LEFT: return Key::Left;
        case SDLK_RIGHT: return Key::Right;
        case SDLK_UP: return Key::Up;
        case SDLK_DOWN: return Key::Down;
        case SDLK_PAGEUP: return Key::PageUp;
        case SDLK_PAGEDOWN: return Key::PageDown;
        case SDLK_HOME: return Key::Home;
        case SDLK_END: return Key::End;
        case SDLK_LSHIFT: return Key::LeftShift;
        case SDLK_RSHIFT: return Key::RightShift;
        case SDLK_LCTRL: return Key::LeftCtrl;
        case SDLK_RCTRL: return Key::RightCtrl;
        case SDLK_LALT: return Key::LeftAlt;
        case SDLK_RALT: return Key::RightAlt;
        case SDLK_LGUI: return Key::LeftSuper;
        case SDLK_RGUI: return Key::RightSuper;
        default: return Key::Unknown;
    }
}

// A modifier on either side counts; the fields go alt, ctrl, shift, command.
Modifiers modifiers_from_sdl(uint16_t mod) {
    return {(mod & KMOD_ALT) != 0, (mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_GUI) != 0};
}

// The reverse mapping for frame: keypad keys come back as main row scancodes, and Num0 is checked
// apart because SDL's 0 scancode follows its 9 rather than coming before 1.
SDL_Scancode scancode_of(Key key) {
    const auto k = uint8_t(key);
    if (k >= uint8_t(Key::A) && k <= uint8_t(Key::Z)) return SDL_Scancode(SDL_SCANCODE_A + (k - uint8_t(Key::A)));
    if (key == Key::Num0) return SDL_SCANCODE_0;
    if (k >= uint8_t(Key::Num1) && k <= uint8_t(Key::Num9))
        return SDL_Scancode(SDL_SCANCODE_1 + (k - uint8_t(Key::Num1)));
    if (k >= uint8_t(Key::F1) && k <= uint8_t(Key::F12)) return SDL_Scancode(SDL_SCANCODE_F1 + (k - uint8_t(Key::F1)));
    switch (key) {
        case Key::Tab: return SDL_SCANCODE_TAB;
        case Key::Escape: return SDL_SCANCODE_ESCAPE;
        case Key::Enter: return SDL_SCANCODE_RETURN;
        case Key::Backspace: return SDL_SCANCODE_BACKSPACE;
        case Key::Delete: return SDL_SCANCODE_DELETE;
        case Key::Insert: return SDL_SCANCODE_INSERT;
        case Key::Space: return SDL_SCANCODE_SPACE;
        case Key::Left: return SDL_SCANCODE_LEFT;
        case Key::Right: return SDL_SCANCODE_RIGHT;
        case Key::Up: return SDL_SCANCODE_UP;
        case Key::Down: return SDL_SCANCODE_DOWN;
        case Key::PageUp: return SDL_SCANCODE_PAGEUP;
        case Key::PageDown: return SDL_SCANCODE_PAGEDOWN;
        case Key::Home: return SDL_SCANCODE_HOME;
        case Key::End: return SDL_SCANCODE_END;
        case Key::LeftShift: return SDL_SCANCODE_LSHIFT;
        case Key::RightShift: return SDL_SCANCODE_RSHIFT;
        case Key::LeftCtrl: return SDL_SCANCODE_LCTRL;
        case Key::RightCtrl: return SDL_SCANCODE_RCTRL;
        case Key::LeftAlt: return SDL_SCANCODE_LALT;
        case Key::RightAlt: return SDL_SCANCODE_RALT;
        case Key::LeftSuper: return SDL_SCANCODE_LGUI;
        case Key::RightSuper: return SDL_SCANCODE_RGUI;
        // SDL_SCANCODE_UNKNOWN makes frame leave key state alone.
        default: return SDL_SCANCODE_UNKNOWN;
    }
}

}  // namespace platform
