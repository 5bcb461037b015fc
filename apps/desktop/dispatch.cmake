# Sources and tests of this module, added to the targets of apps/desktop.
target_sources(zuvo_desktop_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/dispatch/dispatch.cpp)
target_link_libraries(zuvo_desktop_lib PUBLIC zuvo::webview)
