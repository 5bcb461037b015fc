# End-to-end tests of the joined capture (start_capture_stream) against real sound servers: each
# test file starts its own private server, so the two may run in parallel.
if(TARGET zuvo::test_servers)
  foreach(_joined_test pulseaudio pipewire)
    zuvo_test(zuvo_audio_actual_joined_${_joined_test}_test
      SOURCES tests/joined/joined_${_joined_test}_test.cpp
      DEPS zuvo::audio_actual zuvo::audio_utils zuvo::logging zuvo::test_servers
      LABELS ${_joined_test}
      TIMEOUT 180)
    if(TARGET zuvo_audio_actual_joined_${_joined_test}_test)
      target_include_directories(zuvo_audio_actual_joined_${_joined_test}_test PRIVATE
                                 ${CMAKE_CURRENT_SOURCE_DIR}/src)
    endif()
  endforeach()
endif()
