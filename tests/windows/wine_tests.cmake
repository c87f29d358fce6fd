# The Windows units' tests as part of this build's tests: the units are cross-compiled with
# mingw-w64 in a build tree of their own (the root project with TARVIK_WINDOWS_UNITS_ONLY), and
# the test windows_units_under_wine runs that tree's tests, which make a private Wine prefix,
# run every test program in it and remove it.
include(ExternalProject)
set(TARVIK_WINDOWS_UNITS_DIR ${CMAKE_BINARY_DIR}/windows-units)
set(cross_arguments
  -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/mingw-w64-x86_64.cmake
  -DTARVIK_WINDOWS_UNITS_ONLY=ON
  -DCMAKE_BUILD_TYPE=Release)
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND cross_arguments -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
ExternalProject_Add(windows_units
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${TARVIK_WINDOWS_UNITS_DIR}
  CMAKE_ARGS ${cross_arguments}
  # The sub-build knows its own sources: it runs at every build and does nothing when nothing changed.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  TEST_COMMAND "")
add_test(NAME windows_units_under_wine
  COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${TARVIK_WINDOWS_UNITS_DIR} --output-on-failure)
set_tests_properties(windows_units_under_wine PROPERTIES TIMEOUT 600)
