# Sources and tests of this module, added to the targets of apps/desktop: the command dispatcher
# and the permission and location answers.
find_package(fmt REQUIRED)
target_sources(zuvo_desktop_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/dispatch/dispatch.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/src/dispatch/permissions.cpp)
target_link_libraries(zuvo_desktop_lib PUBLIC zuvo::webview PRIVATE fmt::fmt zuvo::logging)

if(ZUVO_BUILD_TESTS AND TARGET zuvo::test_servers)
  find_package(OpenSSL 3 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZUVO_DISPATCH_OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
  # Real invocations through dispatch_command on a real run time, over a temporary data folder,
  # a recording shell port and scripted captures.
  zuvo_test(zuvo_desktop_dispatch_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/dispatch_test.cpp
    DEPS zuvo::desktop_lib zuvo::test_servers zuvo::logging PkgConfig::ZUVO_DISPATCH_OPUSFILE OpenSSL::Crypto
    LABELS tsan
    TIMEOUT 180)
  if(TARGET zuvo_desktop_dispatch_test)
    target_include_directories(zuvo_desktop_dispatch_test PRIVATE ${PROJECT_SOURCE_DIR}/crates/recorder/tests
                               ${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_LIST_DIR}/src)
  endif()
endif()
