# The GUI toolkit: Dear ImGui 1.86 from Debian 12's source package, which
# scripts/toolkit-source.sh (called by scripts/install-deps.sh) unpacks in .cache/toolkit/.
# Debian's own build of it reads every character above U+FFFF as U+FFFD; built here as a
# static library with 32-bit characters, the CJK Extension B names of Japan, Hong Kong and
# China show their own glyphs. Debian's files and settings are kept (the system's
# stb_truetype and stb_rect_pack, as its Makefile has them), for the parts the program
# uses: the core, draw, tables and widgets, the std::string text box, and the SDL and
# OpenGL 2 backends.
#
# Every user of its headers gets IMGUI_USE_WCHAR32 with them, so that no file sees 16-bit
# characters; the headers are found here alone (the layout check refuses <imgui/...>).

set(BREVALT_TOOLKIT_DIR ${CMAKE_SOURCE_DIR}/.cache/toolkit)
if(NOT EXISTS ${BREVALT_TOOLKIT_DIR}/.brevalt-source)
  message(FATAL_ERROR "The GUI toolkit's source is not in ${BREVALT_TOOLKIT_DIR}: "
    "scripts/install-deps.sh fetches it (or scripts/toolkit-source.sh alone).")
endif()
# A new unpack (another version pinned) configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BREVALT_TOOLKIT_DIR}/.brevalt-source)

pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)

add_library(imgui STATIC
  ${BREVALT_TOOLKIT_DIR}/imgui.cpp
  ${BREVALT_TOOLKIT_DIR}/imgui_draw.cpp
  ${BREVALT_TOOLKIT_DIR}/imgui_tables.cpp
  ${BREVALT_TOOLKIT_DIR}/imgui_widgets.cpp
  ${BREVALT_TOOLKIT_DIR}/misc/cpp/imgui_stdlib.cpp
  ${BREVALT_TOOLKIT_DIR}/backends/imgui_impl_sdl.cpp
  ${BREVALT_TOOLKIT_DIR}/backends/imgui_impl_opengl2.cpp)
# As a system library's headers: their warnings are not ours to mend.
target_include_directories(imgui SYSTEM PUBLIC ${BREVALT_TOOLKIT_DIR} ${BREVALT_TOOLKIT_DIR}/misc/cpp)
target_compile_definitions(imgui
  PUBLIC IMGUI_USE_WCHAR32
  PRIVATE
    IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION "IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>"
    IMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION "IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>")
target_compile_options(imgui PRIVATE -w)
target_link_libraries(imgui PUBLIC PkgConfig::STB SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
