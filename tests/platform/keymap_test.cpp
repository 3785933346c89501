// SDL key codes to the viewer's keys: the keypad follows NumLock, other keys ignore it.
#include <gtest/gtest.h>

#include "platform/keymap.hpp"

namespace {

using platform::Key;

// Each case pairs an SDL key code with the key expected with NumLock off and with it on; keypad 5
// has no navigation meaning, so without NumLock it gives Key::Unknown.
TEST(keymap, keypad_digits_follow_numlock) {
    const struct {
        SDL_Keycode code;
        Key numlock_off, numlock_on;
    } cases[] = {
        {SDLK_KP_0, Key::Insert, Key::Num0},   {SDLK_KP_1, Key::End, Key::Num1},
        {SDLK_KP_2, Key::Down, Key::Num2},     {SDLK_KP_3, Key::PageDown, Key::Num3},
        {SDLK_KP_4, Key::Left, Key::Num4},     {SDLK_KP_5, Key::Unknown, Key::Num5},
        {SDLK_KP_6, Key::Right, Key::Num6},    {SDLK_KP_7, Key::Home, Key::Num7},
        {SDLK_KP_8, Key::Up, Key::Num8},       {SDLK_KP_9, Key::PageUp, Key::Num9},
        // Keys off the keypad are the same either way.
        {SDLK_2, Key::Num2, Key::Num2},        {SDLK_DOWN, Key::Down, Key::Down},
        {SDLK_r, Key::R, Key::R},              {SDLK_KP_ENTER, Key::Enter, Key::Enter},
    };
    for (const auto& c : cases) {
        // The trace names the failing key code, since one loop checks every case.
        SCOPED_TRACE(::testing::Message() << "SDL key code " << c.code);
        EXPECT_EQ(platform::key_from_sdl(c.code, KMOD_NONE), c.numlock_off);
        // Shift alone keeps the NumLock-off key, so only the KMOD_NUM bit switches the keypad to
        // digits.
        EXPECT_EQ(platform::key_from_sdl(c.code, KMOD_SHIFT), c.numlock_off) << "other modifiers do not count";
        EXPECT_EQ(platform::key_from_sdl(c.code, KMOD_NUM), c.numlock_on);
        // Ctrl on top of NumLock still gives the digit.
        EXPECT_EQ(platform::key_from_sdl(c.code, KMOD_NUM | KMOD_CTRL), c.numlock_on);
    }
}

}  // namespace
