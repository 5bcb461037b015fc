# The shell over the web-view application: the context, start-up, the setup step, exit, the main
# window, the tray and the shell port, and the executable zuvo-desktop.
set(ZUVO_UPDATES_BASE "" CACHE STRING "Address of the update host; empty: this build never checks for updates")

find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUVO_SHELL_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
find_package(fmt REQUIRED)

target_sources(zuvo_desktop_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/shell.cpp)
target_link_libraries(zuvo_desktop_lib PUBLIC zuvo::webview zuvo::desktop_context
  PRIVATE zuvo::logging PkgConfig::ZUVO_SHELL_GLIB fmt::fmt)
# The base goes into a C++ string literal: escape what a literal cannot hold as it is.
string(REPLACE "\\" "\\\\" _zuvo_updates_base "${ZUVO_UPDATES_BASE}")
string(REPLACE "\"" "\\\"" _zuvo_updates_base "${_zuvo_updates_base}")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/shell/shell.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZUVO_UPDATES_BASE=\"${_zuvo_updates_base}\"")

add_executable(zuvo-desktop ${CMAKE_CURRENT_LIST_DIR}/src/main.cpp)
target_compile_options(zuvo-desktop PRIVATE ${ZUVO_WARNINGS})
target_link_libraries(zuvo-desktop PRIVATE zuvo::desktop_lib)
