# The layout check run on a small tree of its own: every include against the arrows, in
# src/, tests/ and bench/, is named, and nothing else; without them the tree passes. Run as
# `cmake -DWORK=<empty folder> -P layout_self_test.cmake`.

cmake_minimum_required(VERSION 3.25)
set(check ${CMAKE_CURRENT_LIST_DIR}/layout_check.cmake)
file(REMOVE_RECURSE "${WORK}")

function(write path)
  list(JOIN ARGN "\n" lines)
  file(WRITE "${WORK}/${path}" "${lines}\n")
endfunction()

# Keeping to the layers.
write(src/common/text.hpp "#pragma once")
write(src/dicom/reader.hpp "#include \"common/text.hpp\"")
write(src/decoding/jpegls/scan.hpp "#pragma once")
write(src/decoding/decode.cpp "#include \"jpegls/scan.hpp\"" "#include \"dicom/reader.hpp\"")
write(src/app/viewing/cell_state.hpp "#include \"dicom/reader.hpp\"")
write(src/app/state.hpp "#include <imgui.h>" "#include \"dicom/reader.hpp\"" "#include \"app/viewing/cell_state.hpp\"")
write(src/app/viewing/grid.hpp "#include \"app/state.hpp\"")
write(src/app/update.cpp "#include \"app/viewing/grid.hpp\"")
write(src/platform/toolkit_internals.cpp "#include <imgui.h>" "#include <imgui_internal.h>")
write(tests/support/fixtures.hpp "#include \"dicom/reader.hpp\"")
write(tests/support/toolkit_probe.cpp "#include <imgui.h>" "#include <imgui_internal.h>")
write(tests/dicom/reader_test.cpp "#include \"dicom/reader.hpp\"" "#include \"support/fixtures.hpp\"")
write(tests/app/app_test.cpp "#include \"app/viewing/grid.hpp\"")
write(bench/frames.hpp "#include \"dicom/reader.hpp\"")
write(bench/dicom/reader_bench.cpp "#include \"frames.hpp\"" "#include \"dicom/reader.hpp\"")

# Against them, with the line each must give.
write(src/common/paths.cpp "#include \"dicom/reader.hpp\"")
write(src/app/floor.cpp "#include \"viewing/grid.hpp\"")
write(src/app/volume/plane_state.hpp "#include \"app/state.hpp\"")
write(src/app/popup.cpp "#include <imgui_internal.h>")
write(src/app/system_toolkit.cpp "#include <imgui/imgui.h>")
write(src/viewing/bad.hpp "#include \"decoding/jpegls/scan.hpp\"")
write(tests/dicom/shell_test.cpp "#include \"app/state.hpp\"")
write(tests/dicom/toolkit_test.cpp "#include <imgui.h>")
write(tests/dicom/bench_test.cpp "#include \"frames.hpp\"")
write(tests/app/popup_test.cpp "#include <imgui_internal.h>")
write(tests/nowhere/lost_test.cpp "#include \"dicom/reader.hpp\"")
write(bench/common/text_bench.cpp "#include \"dicom/reader.hpp\"")
write(bench/app/viewing/grid_bench.cpp "#include \"app/update.cpp\"")
set(expected
  "  src/app/floor.cpp: includes src/app/viewing/grid.hpp (app/floor may not use app/viewing)"
  "  src/app/popup.cpp: includes the toolkit's internals (only src/platform/toolkit_internals.cpp may)"
  "  src/app/system_toolkit.cpp: includes the toolkit through a system folder (by its own names only)"
  "  src/app/volume/plane_state.hpp: includes src/app/state.hpp (app/records may not use app/floor)"
  "  src/common/paths.cpp: includes src/dicom/reader.hpp (common may not use dicom)"
  "  src/viewing/bad.hpp: includes src/decoding/jpegls/scan.hpp (viewing may not use decoding/jpegls)"
  "  tests/dicom/bench_test.cpp: includes bench/frames.hpp (dicom may not use .)"
  "  tests/dicom/shell_test.cpp: includes src/app/state.hpp (dicom may not use app/floor)"
  "  tests/dicom/toolkit_test.cpp: includes ImGui (dicom does not see the window)"
  "  tests/app/popup_test.cpp: includes the toolkit's internals (only tests/support/toolkit_probe.cpp may)"
  "  tests/nowhere/lost_test.cpp: folder nowhere has no place in the layers"
  "  bench/app/viewing/grid_bench.cpp: includes src/app/update.cpp (app/viewing may not use app/top)"
  "  bench/common/text_bench.cpp: includes src/dicom/reader.hpp (common may not use dicom)")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${check} RESULT_VARIABLE status
  OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with includes against the layers:\n${out}")
endif()
string(REGEX MATCHALL "  [a-z]+/[^\n]*" found "${out}")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  list(JOIN found "\n" found_text)
  list(JOIN expected "\n" expected_text)
  message(FATAL_ERROR "the check named\n${found_text}\ninstead of\n${expected_text}")
endif()

file(REMOVE "${WORK}/src/common/paths.cpp" "${WORK}/src/app/floor.cpp" "${WORK}/src/app/popup.cpp"
  "${WORK}/src/app/system_toolkit.cpp" "${WORK}/src/app/volume/plane_state.hpp"
  "${WORK}/src/viewing/bad.hpp" "${WORK}/tests/dicom/shell_test.cpp" "${WORK}/tests/dicom/toolkit_test.cpp"
  "${WORK}/tests/dicom/bench_test.cpp" "${WORK}/tests/app/popup_test.cpp"
  "${WORK}/tests/nowhere/lost_test.cpp" "${WORK}/bench/common/text_bench.cpp" "${WORK}/bench/app/viewing/grid_bench.cpp")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${check} RESULT_VARIABLE status
  OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the check refused a tree that keeps to the layers:\n${out}")
endif()
message(STATUS "the check names every include against the layers, and only those")
