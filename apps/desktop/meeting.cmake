# Sources and tests of this module, added to the targets of apps/desktop: meeting settings and
# detection state, the island's placement, the update state, the prompt's cards, the meeting
# watcher and the prompt's commands.

set(_meeting_src ${CMAKE_CURRENT_LIST_DIR}/src/meeting)
target_sources(zuvo_desktop_lib PRIVATE ${_meeting_src}/json_read.cpp ${_meeting_src}/settings.cpp
                                        ${_meeting_src}/island.cpp ${_meeting_src}/island_window.cpp
                                        ${_meeting_src}/updates.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/src/prompt/prompt_card.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/src/prompt/prompt.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/src/prompt/watcher.cpp)
# The detector, the listing and the hold timers.
target_link_libraries(zuvo_desktop_lib PUBLIC zuvo::detect)

if(ZUVO_BUILD_TESTS)
  # Settings and placement reading, settings.json on real folders, the detection state, the
  # settings commands over a recording shell port.
  zuvo_test(zuvo_desktop_meeting_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/meeting_test.cpp
    DEPS zuvo::desktop_lib zuvo::logging
    TIMEOUT 120)
endif()
