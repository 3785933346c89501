// The anchor of the start-up figure: a bare SDL2 + OpenGL window of the viewer's size,
// opened the way the viewer opens its own, that shows one cleared frame and prints how
// long after the start of its process that frame was on screen. It then closes.
//
//   bare_window   →   "[timing] first frame on screen 81.52ms after start"
//
// bench/startup/first_image.sh runs it beside the viewer under Xvfb.
#include <SDL.h>
#include <SDL_opengl.h>

#include <chrono>
#include <cstdio>

#include "common/process_clock.hpp"

int main(int, char**) {
    const auto started_at = process_clock::started_at();
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "cannot start the video system: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_Window* window = SDL_CreateWindow("bare window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 800,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!gl) {
        std::fprintf(stderr, "cannot open the window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(1);

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.106f, 0.106f, 0.106f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_at);
    std::fprintf(stderr, "[timing] first frame on screen %.2fms after start\n", elapsed.count());

    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
