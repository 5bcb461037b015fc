# The microphone side (src/mic): our ALSA device layer.
target_link_libraries(zuvo_audio_actual PUBLIC zuvo::alsa PRIVATE zuvo::logging)

if(TARGET zuvo_alsa_test_pcm AND TARGET zuvo::test_servers)
  # Against real alsa-lib with fake clocked devices (the ALSA layer's test plugin).
  zuvo_test(zuvo_audio_actual_mic_test
    SOURCES tests/mic/mic_unit_test.cpp tests/mic/mic_device_test.cpp tests/pulse_client_test.cpp
    DEPS zuvo::audio_actual zuvo::logging zuvo::test_servers
    ENV "ZUVO_TEST_PCM_PLUGIN=$<TARGET_FILE:zuvo_alsa_test_pcm>")
  target_include_directories(zuvo_audio_actual_mic_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                             ${PROJECT_SOURCE_DIR}/crates/recording/tests)
  add_dependencies(zuvo_audio_actual_mic_test zuvo_alsa_test_pcm)
endif()

# Against a private PulseAudio server through the system's ALSA configuration.
if(TARGET zuvo::test_servers)
  zuvo_test(zuvo_audio_actual_mic_pulse_test
    SOURCES tests/mic/mic_pulse_test.cpp
    DEPS zuvo::audio_actual zuvo::logging zuvo::test_servers
    LABELS pulseaudio
    TIMEOUT 180)
  if(TARGET zuvo_audio_actual_mic_pulse_test)
    target_include_directories(zuvo_audio_actual_mic_pulse_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
endif()

zuvo_benchmark(zuvo_audio_actual_mic_bench
  SOURCES bench/mic_push_bench.cpp
  DEPS zuvo::audio_actual)
if(TARGET zuvo_audio_actual_mic_bench)
  target_include_directories(zuvo_audio_actual_mic_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
