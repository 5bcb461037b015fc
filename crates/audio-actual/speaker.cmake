# The system-audio side (src/speaker): libpulse for the sink choice and the monitor fallback,
# libpipewire for the preferred capture stream.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUVO_SPEAKER_PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(ZUVO_SPEAKER_PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
target_link_libraries(zuvo_audio_actual PRIVATE PkgConfig::ZUVO_SPEAKER_PULSE
                      PkgConfig::ZUVO_SPEAKER_PIPEWIRE zuvo::logging)

# Tests: the pieces that need no server, then the capture against a private PulseAudio server and
# against a private PipeWire daemon (each test file starts its own servers).
foreach(_speaker_test unit pulseaudio pipewire)
  set(_labels)
  if(NOT _speaker_test STREQUAL "unit")
    set(_labels ${_speaker_test})
  endif()
  zuvo_test(zuvo_audio_actual_speaker_${_speaker_test}_test
    SOURCES tests/speaker/speaker_${_speaker_test}_test.cpp
    DEPS zuvo::audio_actual zuvo::logging zuvo::test_servers PkgConfig::ZUVO_SPEAKER_PULSE
         PkgConfig::ZUVO_SPEAKER_PIPEWIRE
    LABELS ${_labels}
    TIMEOUT 180)
  if(TARGET zuvo_audio_actual_speaker_${_speaker_test}_test)
    target_include_directories(zuvo_audio_actual_speaker_${_speaker_test}_test PRIVATE
                               ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests/speaker)
  endif()
endforeach()

# The driver of bench/capture_cpu.sh: records from the sound server in its environment and
# reports its CPU time over wall time.
if(ZUVO_BUILD_BENCHMARKS)
  add_executable(zuvo_audio_actual_capture_cpu bench/capture_cpu_driver.cpp)
  target_compile_options(zuvo_audio_actual_capture_cpu PRIVATE ${ZUVO_WARNINGS})
  target_link_libraries(zuvo_audio_actual_capture_cpu PRIVATE zuvo::audio_actual zuvo::runtime)
endif()
