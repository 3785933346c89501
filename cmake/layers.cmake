# The source folders and the arrows between them, written once. The build makes one
# library per folder, linking the libraries of the folders it uses (CMakeLists.txt);
# tests/layout_check.cmake holds every include of src/, tests/ and bench/ to the same
# arrows. Read by both with include().
#
#   brevalt_layer(NAME [USES folder...] [PRIVATE folder...] [TOOLKIT] [IN library])
#
# A folder may include itself, the folders it USES and what those may show in turn.
# PRIVATE folders serve its own files only: its users do not see them. TOOLKIT marks the
# folder of the window, the one that brings in the GUI toolkit (ImGui); a folder may
# include the toolkit only when it sees that folder. Every folder is listed after those
# it uses, so there is no cycle. Parts of one library are listed with IN: src/app/ is one
# library in floors (brevalt_layer_of says which file stands on which).

set(BREVALT_LAYERS "")
set(BREVALT_TEST_FOLDERS "")

macro(brevalt_define_layer list name)
  cmake_parse_arguments(ARG "TOOLKIT" "IN" "USES;PRIVATE" ${ARGN})
  set(_sees "${name}")
  set(_allowed "")
  foreach(_used IN LISTS ARG_USES ARG_PRIVATE)
    if(NOT DEFINED BREVALT_SEES_${_used})
      message(FATAL_ERROR "layers: ${name} uses ${_used}, which is not listed before it")
    endif()
  endforeach()
  foreach(_used IN LISTS ARG_USES)
    list(APPEND _sees ${BREVALT_SEES_${_used}})
  endforeach()
  list(REMOVE_DUPLICATES _sees)
  set(_allowed ${_sees})
  foreach(_used IN LISTS ARG_PRIVATE)
    list(APPEND _allowed ${BREVALT_SEES_${_used}})
  endforeach()
  list(REMOVE_DUPLICATES _allowed)
  set(BREVALT_SEES_${name} ${_sees})
  set(BREVALT_MAY_INCLUDE_${name} ${_allowed})
  set(BREVALT_USES_${name} ${ARG_USES})
  set(BREVALT_PRIVATE_USES_${name} ${ARG_PRIVATE})
  set(BREVALT_LIBRARY_OF_${name} ${name})
  if(ARG_IN)
    set(BREVALT_LIBRARY_OF_${name} ${ARG_IN})
  endif()
  set(BREVALT_TOOLKIT_${name} ${ARG_TOOLKIT})
  foreach(_seen IN LISTS _allowed)
    if(BREVALT_TOOLKIT_${_seen})
      set(BREVALT_TOOLKIT_${name} TRUE)
    endif()
  endforeach()
  list(APPEND ${list} ${name})
endmacro()

macro(brevalt_layer name)
  brevalt_define_layer(BREVALT_LAYERS ${name} ${ARGN})
endmacro()

# A folder of tests/ or bench/ that holds no source folder's tests: what it may include.
# (The tests and benchmarks of a source folder, tests/<folder>/ and bench/<folder>/, keep
# to that folder's arrows.)
macro(brevalt_test_folder name)
  brevalt_define_layer(BREVALT_TEST_FOLDERS ${name} ${ARGN})
endmacro()

# What computes.
brevalt_layer(common)
brevalt_layer(platform USES common TOOLKIT)
brevalt_layer(dicom USES common)
brevalt_layer(catalogue USES dicom)
brevalt_layer(decoding/jpegls)
brevalt_layer(decoding/codecs USES common)
brevalt_layer(decoding USES catalogue PRIVATE decoding/jpegls decoding/codecs)
brevalt_layer(viewing USES decoding)
brevalt_layer(volume USES viewing)
brevalt_layer(documents USES decoding)
brevalt_layer(export USES viewing)

# What draws: the records of the cells and of the volume views (which stand beside the
# screens that work on them, and which the application record holds), the shell's floor
# under the screens, the per-frame update and the keyboard shortcuts on top.
brevalt_layer(app/records IN app USES viewing volume platform)
brevalt_layer(app/floor IN app USES app/records documents export)
brevalt_layer(app/documents IN app USES app/floor)
brevalt_layer(app/volume IN app USES app/floor)
brevalt_layer(app/viewing IN app USES app/documents app/volume)
brevalt_layer(app/panels IN app USES app/viewing)
brevalt_layer(app/top IN app USES app/panels)

# Beside the tests: fixture writers and oracles (tests/support/, which every test and
# benchmark may include), the fuzz harnesses (which build without the window, and ask the
# codecs' budgets which large frames to decode), the probe
# program and the end-to-end tests (the whole program), the start-up anchor
# (bench/startup/) and the benchmarks' shared helpers (bench/'s root, ".").
brevalt_test_folder(support USES platform volume decoding/jpegls)
brevalt_test_folder(fuzz USES documents viewing volume decoding/codecs)
brevalt_test_folder(probe USES app/top)
brevalt_test_folder(e2e USES app/top)
brevalt_test_folder(startup USES common)
brevalt_test_folder(. USES decoding)

# The layer of a file, given by its path below src/ (or below tests/ or bench/, whose
# folders follow src/'s): its folder, "." at the root, and inside app/ the part of the
# shell. At the root of app/ stands the floor, but for the per-frame update and the
# keyboard shortcuts, which call the screens; the tests at the root of tests/app/ drive
# the shell whole. A screen's record (app/viewing/viewport_state.hpp, say) stands below
# the floor, which holds it in the application record.
function(brevalt_layer_of relative tree out)
  get_filename_component(folder "${relative}" DIRECTORY)
  get_filename_component(stem "${relative}" NAME_WE)
  if(folder STREQUAL "")
    set(folder ".")
  elseif(folder STREQUAL "app")
    if(NOT tree STREQUAL "src" OR stem STREQUAL "update" OR stem STREQUAL "shortcuts")
      set(folder "app/top")
    else()
      set(folder "app/floor")
    endif()
  elseif(tree STREQUAL "src" AND folder MATCHES "^app/(viewing|volume)$" AND stem MATCHES "_state$")
    set(folder "app/records")
  elseif(NOT DEFINED BREVALT_SEES_${folder})
    # A test folder's sub-folders belong to it (tests/fuzz/corpus, say).
    string(REGEX REPLACE "/.*" "" top "${folder}")
    if(top IN_LIST BREVALT_TEST_FOLDERS)
      set(folder "${top}")
    endif()
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()
