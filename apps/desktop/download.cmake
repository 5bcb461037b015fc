# Sources and tests of this module, added to the targets of apps/desktop.
target_sources(zuvo_desktop_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/download/download_commands.cpp)
