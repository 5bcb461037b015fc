# Sources and tests of this module, added to the targets of apps/desktop: saving downloads and the
# microphone list command.
target_sources(zuvo_desktop_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/download/save_download.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/src/download/list_input_devices.cpp)

if(ZUVO_BUILD_TESTS)
  # Downloads into temporary folders; the microphone list on ALSA configurations of its own.
  zuvo_test(zuvo_desktop_download_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/download_test.cpp
    DEPS zuvo::desktop_lib zuvo::alsa zuvo::audio_actual
    TIMEOUT 120)
  # The microphone list against a private PulseAudio.
  if(TARGET zuvo::test_servers)
    zuvo_test(zuvo_desktop_download_pulseaudio_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/download_pulseaudio_test.cpp
      DEPS zuvo::desktop_lib zuvo::alsa zuvo::test_servers
      LABELS pulseaudio
      TIMEOUT 120)
  endif()
endif()
