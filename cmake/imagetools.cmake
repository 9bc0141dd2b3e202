# Shared build settings and the helpers every subsystem folder uses.

# Test sources are compiled a few files at a time (unity build): most of a
# test file's compile time is the headers and GoogleTest templates every test
# file of a folder shares. Helpers of a test file therefore live in a
# namespace named after the file, never in a shared anonymous namespace.
set(IT_TEST_UNITY_BATCH 8 CACHE STRING "test sources compiled together in one unity file")
set(IT_WARNINGS -Wall -Wextra -Wformat=2)
if(IT_SANITIZE)
  list(APPEND IT_WARNINGS -Werror)
  add_compile_options(-O1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(IT_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NOT IT_SANITIZE AND NOT IT_FUZZ)
  # Programs carry only the code they call: less to load and keep in
  # memory for every run.
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()

# it_library(<target> DIR <folder> [DEPS <targets...>])
# One static library per subsystem folder; its sources are the .cpp/.c files
# directly in the folder. A folder with no sources yet makes no target.
function(it_library target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
  if(NOT srcs)
    return()
  endif()
  # A layer that has no sources yet is skipped in the chain below it.
  set(deps)
  foreach(dep ${ARG_DEPS})
    if(dep MATCHES "^imagetools_" AND NOT TARGET ${dep})
      continue()
    endif()
    list(APPEND deps ${dep})
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${IT_WARNINGS}>)
  target_link_libraries(${target} PUBLIC ${deps})
endfunction()

# it_test_executable(<name> <folder> <deps...>)
# The test binary <name> of every *_test.cpp (and *_fixture.cpp) in the
# folder, made only when the folder has tests and every dependency exists;
# sets <name>_MADE in the caller.
function(it_test_executable name folder)
  set(${name}_MADE FALSE PARENT_SCOPE)
  file(GLOB srcs CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  foreach(dep ${ARGN})
    if(NOT TARGET ${dep})
      return()
    endif()
  endforeach()
  file(GLOB helpers CONFIGURE_DEPENDS ${folder}/*_fixture.cpp)
  add_executable(${name} ${srcs} ${helpers})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${IT_TEST_UNITY_BATCH})
  target_compile_options(${name} PRIVATE ${IT_WARNINGS})
  target_compile_definitions(${name} PRIVATE IT_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  target_link_libraries(${name} PRIVATE ${ARGN})
  set(${name}_MADE TRUE PARENT_SCOPE)
endfunction()

# it_tests(<name> DIR <folder> DEPS <targets...>)
# One test binary per subsystem: every *_test.cpp in the folder.
function(it_tests name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  it_test_executable(${name} ${ARG_DIR} ${ARG_DEPS})
  if(NOT ${name}_MADE)
    return()
  endif()
  # Every test file includes GoogleTest; compiling it once per binary keeps
  # the sanitizer build short.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <filesystem> <string> <vector>)
  target_link_libraries(${name} PRIVATE it_testsupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# it_gui_tests(<name> DIR <folder> DEPS <targets...> [SERIAL <gtest filter>])
# A desktop program's test binary: every *_test.cpp in the folder, run with
# one QApplication drawn offscreen (tests/support/qt), CTest label "gui".
# Screenshots go to <build>/screens. Tests matching SERIAL measure the GUI
# thread's own work: CTest runs each of them with no other test beside it.
function(it_gui_tests name)
  cmake_parse_arguments(ARG "" "DIR;SERIAL" "DEPS" ${ARGN})
  if(NOT TARGET it_guitestsupport)
    return()
  endif()
  it_test_executable(${name} ${ARG_DIR} ${ARG_DEPS})
  if(NOT ${name}_MADE)
    return()
  endif()
  target_link_libraries(${name} PRIVATE it_guitestsupport)
  if(ARG_SERIAL)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_SERIAL}" TEST_LIST ${name}_PARALLEL
      PROPERTIES TIMEOUT 600 LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_SERIAL}" TEST_LIST ${name}_SERIAL
      PROPERTIES TIMEOUT 600 LABELS gui RUN_SERIAL TRUE ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 600 LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
endfunction()
