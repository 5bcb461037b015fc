# Sources and tests of this module, added to the targets of apps/desktop.
target_sources(zuvo_desktop_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/upload/upload.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/src/upload/upload_commands.cpp)

if(ZUVO_BUILD_TESTS)
  find_package(OpenSSL 3 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZUVO_UPLOAD_OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
  # Run folders made by real runs over scripted captures; sealed keys opened by Python's
  # cryptography package.
  zuvo_test(zuvo_desktop_upload_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/upload_test.cpp
    DEPS zuvo::desktop_lib zuvo::test_servers zuvo::logging PkgConfig::ZUVO_UPLOAD_OPUSFILE OpenSSL::Crypto
    LABELS tsan
    TIMEOUT 300)
  if(TARGET zuvo_desktop_upload_test)
    target_include_directories(zuvo_desktop_upload_test PRIVATE ${PROJECT_SOURCE_DIR}/crates/recorder/tests
                               ${CMAKE_CURRENT_LIST_DIR}/tests)
    target_compile_definitions(zuvo_desktop_upload_test PRIVATE
      ZUVO_UPLOAD_OPEN_SEALED="${CMAKE_CURRENT_LIST_DIR}/tests/upload_open_sealed.py"
      ZUVO_PYTHON="${ZUVO_PYTHON}")
  endif()
endif()

if(ZUVO_BUILD_TESTS)
  # Links, hard links, FIFOs, devices and huge files planted in the program's folders, over real
  # runs of scripted captures.
  zuvo_test(zuvo_desktop_files_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/planted_files_test.cpp
    DEPS zuvo::desktop_lib zuvo::test_servers zuvo::logging PkgConfig::ZUVO_UPLOAD_OPUSFILE OpenSSL::Crypto
    TIMEOUT 300)
  if(TARGET zuvo_desktop_files_test)
    target_include_directories(zuvo_desktop_files_test PRIVATE ${PROJECT_SOURCE_DIR}/crates/recorder/tests
                               ${PROJECT_SOURCE_DIR}/crates/recording/tests ${CMAKE_CURRENT_LIST_DIR}/tests)
  endif()
endif()
