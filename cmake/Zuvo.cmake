# Helpers shared by every module's CMakeLists.txt.
include_guard(GLOBAL)

set(ZUVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)

# zuvo_library(<target> [ALIAS <ns::name>] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A module library with its public headers in include/.
function(zuvo_library name)
  cmake_parse_arguments(Z "" "ALIAS" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(Z_SOURCES)
    add_library(${name} STATIC ${Z_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${ZUVO_WARNINGS})
    target_link_libraries(${name} PUBLIC ${Z_PUBLIC_DEPS} PRIVATE ${Z_PRIVATE_DEPS})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${Z_PUBLIC_DEPS})
  endif()
  target_compile_features(${name} PUBLIC cxx_std_20)
  if(Z_ALIAS)
    add_library(${Z_ALIAS} ALIAS ${name})
  endif()
endfunction()

# zuvo_test(<target> SOURCES ... [DEPS ...] [LABELS ...] [FIXTURES ...] [TIMEOUT s] [ENV ...])
# One GoogleTest executable registered with ctest as one test. LABELS lets suites that need a
# real server (pulseaudio, pipewire, gui) or ThreadSanitizer (tsan) be run or skipped as a group;
# FIXTURES names ctest fixtures it requires (FIXTURES_REQUIRED).
function(zuvo_test name)
  if(NOT ZUVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(Z "" "TIMEOUT" "SOURCES;DEPS;LABELS;FIXTURES;ENV" ${ARGN})
  add_executable(${name} ${Z_SOURCES})
  target_compile_options(${name} PRIVATE ${ZUVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${Z_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT Z_TIMEOUT)
    set(Z_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${Z_TIMEOUT})
  if(Z_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${Z_LABELS}")
  endif()
  if(Z_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${Z_FIXTURES}")
  endif()
  if(Z_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${Z_ENV}")
  endif()
endfunction()

# zuvo_benchmark(<target> SOURCES ... [DEPS ...]): a Google Benchmark executable (not a test).
function(zuvo_benchmark name)
  if(NOT ZUVO_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(Z "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Z_SOURCES})
  target_compile_options(${name} PRIVATE ${ZUVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${Z_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Build steps and test scripts use Debian's interpreter, which sees the Python packages of
# scripts/packages.txt (python3-brotli, python3-cryptography), whatever python3 is first on PATH.
find_program(ZUVO_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# zuvo_program_load_order(<target>): for the program's executables, which load WebKitGTK.
# WebKitGTK brings about 195 libraries. At launch the dynamic loader binds each symbol by looking
# along the program's list of libraries in order, and some of WebKit's dependencies bind tens of
# thousands of their own symbols from far down that list (one speech voice of flite alone about
# 31,000, from place 81). Naming them, and the libraries most bound to, first among the program's
# libraries shortens those walks: exec to main 148 -> 123 ms (median of 15 interleaved launches,
# Debian 12). What each symbol binds to is unchanged there (the LD_DEBUG=bindings lists of the two
# link orders compared equal). A library missing here is skipped; sanitizer builds keep their
# runtime first and are left alone.
set(ZUVO_EARLY_LIBRARIES
  libflite_cmu_time_awb.so.1 libc.so.6 libjavascriptcoregtk-4.1.so.0 libglib-2.0.so.0
  libgobject-2.0.so.0 libstdc++.so.6 libepoxy.so.0 libyuv.so.0 libsqlite3.so.0 libicuuc.so.72
  libflite.so.1 libgnutls.so.30 libnettle.so.8 libunistring.so.2 libgstreamer-1.0.so.0 libX11.so.6)
function(zuvo_program_load_order name)
  if(ZUVO_ASAN OR ZUVO_TSAN)
    return()
  endif()
  set(paths)
  foreach(library IN LISTS ZUVO_EARLY_LIBRARIES)
    find_library(path NAMES ${library} NO_CACHE)
    if(path)
      list(APPEND paths ${path})
    endif()
    unset(path)
  endforeach()
  if(paths)
    target_link_options(${name} BEFORE PRIVATE "LINKER:--push-state,--no-as-needed" ${paths} "LINKER:--pop-state")
  endif()
endfunction()
