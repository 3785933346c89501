# Keeps the includes of src/, tests/ and bench/ to the arrows of cmake/layers.cmake: run as
# `cmake -DROOT=<source tree> -P layout_check.cmake`.
#
# What computes lives in src/<subsystem>/ and never reaches the user interface; what
# draws lives in src/app/. A file may include the folders its layer may include, and the
# GUI toolkit only where its layer sees the window's folder; the toolkit's private parts
# (imgui_internal.h) only in src/platform/toolkit_internals.cpp and, for the tests,
# tests/support/toolkit_probe.cpp; and the toolkit's headers by their own names, never
# from a system folder. Tests and benchmarks follow the folder they stand in
# (tests/viewing/ keeps to viewing's arrows); besides, every one may include
# tests/support/, and every benchmark bench/'s root helpers.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/layers.cmake)

set(failures "")
set(count 0)

# The file that an include names, as the build finds it: beside the including file, then
# below src/, tests/ and bench/. Sets the tree it lies in and its path below that, or an
# empty tree when it is none of ours.
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
function(resolve_include including_dir target tree_var path_var)
  set(${tree_var} "" PARENT_SCOPE)
  set(candidates "${including_dir}/${target}")
  foreach(tree IN ITEMS src tests bench)
    list(APPEND candidates "${ROOT}/${tree}/${target}")
  endforeach()
  foreach(candidate IN LISTS candidates)
    if(NOT EXISTS "${candidate}" OR IS_DIRECTORY "${candidate}")
      continue()
    endif()
    get_filename_component(absolute "${candidate}" ABSOLUTE)
    foreach(tree IN ITEMS src tests bench)
      string(FIND "${absolute}" "${ROOT}/${tree}/" at)
      if(at EQUAL 0)
        file(RELATIVE_PATH relative "${ROOT}/${tree}" "${absolute}")
        set(${tree_var} "${tree}" PARENT_SCOPE)
        set(${path_var} "${relative}" PARENT_SCOPE)
      endif()
    endforeach()
    return()
  endforeach()
endfunction()

foreach(tree IN ITEMS src tests bench)
  if(NOT IS_DIRECTORY "${ROOT}/${tree}")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE "${ROOT}/${tree}" "${ROOT}/${tree}/*.cpp" "${ROOT}/${tree}/*.hpp")
  foreach(file IN LISTS files)
    set(where "${tree}/${file}")
    if(where STREQUAL "src/main.cpp")
      continue()
    endif()
    math(EXPR count "${count} + 1")
    brevalt_layer_of("${file}" ${tree} layer)
    if(tree STREQUAL "src" AND layer STREQUAL ".")
      string(APPEND failures "  ${where}: lies directly in src/ (only main.cpp may)\n")
      continue()
    endif()
    if(NOT DEFINED BREVALT_MAY_INCLUDE_${layer} OR (tree STREQUAL "src" AND layer IN_LIST BREVALT_TEST_FOLDERS))
      string(APPEND failures "  ${where}: folder ${layer} has no place in the layers\n")
      continue()
    endif()
    get_filename_component(dir "${ROOT}/${where}" DIRECTORY)
    file(STRINGS "${ROOT}/${where}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(line MATCHES "<imgui" AND NOT BREVALT_TOOLKIT_${layer})
        string(APPEND failures "  ${where}: includes ImGui (${layer} does not see the window)\n")
      endif()
      # The toolkit's headers by their own names, as the build's copy has them: through a
      # system folder (<imgui/imgui.h>) a file would meet headers of 16-bit characters.
      if(line MATCHES "<imgui/")
        string(APPEND failures "  ${where}: includes the toolkit through a system folder (by its own names only)\n")
      endif()
      # One file of the program and one of the tests reach into the toolkit's private
      # parts, so that an update is mended there.
      set(seam "src/platform/toolkit_internals.cpp")
      if(NOT tree STREQUAL "src")
        set(seam "tests/support/toolkit_probe.cpp")
      endif()
      if(line MATCHES "<imgui_internal" AND NOT where STREQUAL seam)
        string(APPEND failures "  ${where}: includes the toolkit's internals (only ${seam} may)\n")
      endif()
      if(NOT line MATCHES "\"([^\"]+)\"")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      resolve_include("${dir}" "${target}" target_tree target_path)
      if(target_tree STREQUAL "")
        continue()  # none of ours
      endif()
      brevalt_layer_of("${target_path}" ${target_tree} target_layer)
      if(target_tree STREQUAL "src")
        if(target_layer IN_LIST BREVALT_MAY_INCLUDE_${layer} AND NOT target_layer IN_LIST BREVALT_TEST_FOLDERS)
          continue()
        endif()
      elseif(NOT tree STREQUAL "src")
        # Another test file: its own folder's, the shared support, a benchmark's helpers.
        if(target_tree STREQUAL tree AND target_layer STREQUAL layer)
          continue()
        endif()
        if(target_tree STREQUAL "tests" AND target_layer STREQUAL "support")
          continue()
        endif()
        if(tree STREQUAL "bench" AND target_tree STREQUAL "bench" AND target_layer STREQUAL ".")
          continue()
        endif()
      endif()
      string(APPEND failures "  ${where}: includes ${target_tree}/${target_path} (${layer} may not use ${target_layer})\n")
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes that run against the layers:\n${failures}")
endif()
message(STATUS "${count} files of src/, tests/ and bench/ keep to the layers")
