# The shell over the web-view application: the context, start-up, the setup step, exit, the main
# window, the tray and the shell port, and the executable zuvo-desktop.

# A test of the real program's test build under a private X display, session bus and sound server
# (label gui); DEPS and DEFINITIONS add to what every such test has.
function(zuvo_e2e_test name source timeout)
  cmake_parse_arguments(E "" "" "DEPS;DEFINITIONS" ${ARGN})
  zuvo_test(${name}
    SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/e2e/${source}
    DEPS zuvo::desktop_lib zuvo::test_servers ${E_DEPS}
    LABELS gui
    TIMEOUT ${timeout})
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE ZUVO_E2E_PROGRAM="$<TARGET_FILE:zuvo-desktop-e2e>" ${E_DEFINITIONS})
    add_dependencies(${name} zuvo-desktop-e2e)
  endif()
endfunction()

# A benchmark of the real program's test build, which it starts under its own private X display,
# session bus and sound server; DEPS add to what every such benchmark has.
function(zuvo_program_benchmark name source)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  zuvo_benchmark(${name}
    SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/bench/${source}
    DEPS zuvo::desktop_lib zuvo::test_servers GTest::gtest ${B_DEPS})
  if(TARGET ${name})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/e2e)
    target_compile_definitions(${name} PRIVATE ZUVO_E2E_PROGRAM="$<TARGET_FILE:zuvo-desktop-e2e>")
    add_dependencies(${name} zuvo-desktop-e2e)
  endif()
endfunction()

set(ZUVO_UPDATES_BASE "" CACHE STRING "Address of the update host; empty: this build never checks for updates")

find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUVO_SHELL_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
find_package(fmt REQUIRED)

target_sources(zuvo_desktop_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/prompt_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/tray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/install_update.cpp)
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
zuvo_program_load_order(zuvo-desktop)

if(ZUVO_BUILD_TESTS)
  # The program as the end-to-end tests run it: the same start, plus a control socket that lets a
  # test evaluate scripts in its pages. Never installed or shipped.
  add_executable(zuvo-desktop-e2e ${CMAKE_CURRENT_LIST_DIR}/tests/e2e/program_main.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/tests/e2e/control.cpp)
  target_compile_options(zuvo-desktop-e2e PRIVATE ${ZUVO_WARNINGS})
  target_link_libraries(zuvo-desktop-e2e PRIVATE zuvo::desktop_lib zuvo::webview_testing)
  zuvo_program_load_order(zuvo-desktop-e2e)

  # The context and the libraries' log records (no display).
  zuvo_test(zuvo_desktop_shell_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shell_test.cpp
    DEPS zuvo::desktop_lib zuvo::logging PkgConfig::ZUVO_SHELL_GLIB
    TIMEOUT 60)

  pkg_check_modules(ZUVO_SHELL_OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
  find_package(OpenSSL 3 REQUIRED)
  # Whole processes on a private X display, session bus and PulseAudio (about five minutes).
  zuvo_test(zuvo_desktop_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/e2e/e2e_test.cpp
    DEPS zuvo::desktop_lib zuvo::test_servers PkgConfig::ZUVO_SHELL_OPUSFILE OpenSSL::Crypto
    LABELS gui
    TIMEOUT 900)
  target_include_directories(zuvo_desktop_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/crates/recorder/tests)
  target_compile_definitions(zuvo_desktop_e2e_test PRIVATE
    ZUVO_E2E_PROGRAM="$<TARGET_FILE:zuvo-desktop-e2e>"
    ZUVO_SHIPPED_PROGRAM="$<TARGET_FILE:zuvo-desktop>"
    ZUVO_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT ZUVO_UPDATES_BASE STREQUAL "")
    target_compile_definitions(zuvo_desktop_e2e_test PRIVATE ZUVO_E2E_UPDATES_BASE_SET)
  endif()
  add_dependencies(zuvo_desktop_e2e_test zuvo-desktop zuvo-desktop-e2e)
  # The sound-server outages of a recording: twenty kills of the server, over four minutes of
  # outage in real time, in a ctest entry of their own.
  set_tests_properties(zuvo_desktop_e2e_test PROPERTIES ENVIRONMENT "GTEST_FILTER=-Outage.*")
  add_test(NAME zuvo_desktop_e2e_outage_test COMMAND zuvo_desktop_e2e_test --gtest_filter=Outage.*)
  set_tests_properties(zuvo_desktop_e2e_outage_test PROPERTIES LABELS gui TIMEOUT 900)

  # The island window on two RandR monitors in the real program (about a minute).
  zuvo_e2e_test(zuvo_desktop_island_e2e_test island_test.cpp 300)

  # The web half's service client in the real program against the loopback stand-in service over
  # TLS (needs node and openssl; the stand-in is built by scripts/web).
  zuvo_e2e_test(zuvo_desktop_service_e2e_test service_test.cpp 300
    DEFINITIONS ZUVO_SHIPPED_PROGRAM="$<TARGET_FILE:zuvo-desktop>"
                ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist")

  # Sealing across the two halves in the real program: the page's sealers against the shared
  # vectors and the native sealer, and sealed keys opened by the stand-in service (about a minute).
  zuvo_e2e_test(zuvo_desktop_seal_e2e_test seal_test.cpp 300
    DEPS PkgConfig::ZUVO_SHELL_OPUSFILE OpenSSL::Crypto
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist"
                ZUVO_SEAL_VECTORS="${PROJECT_SOURCE_DIR}/crates/seal/tests/vectors/pieces.json")
  if(TARGET zuvo_desktop_seal_e2e_test)
    target_include_directories(zuvo_desktop_seal_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/crates/recorder/tests)
  endif()

  # Sign-in through the browser hand-off and the upload of a recording made signed out, in the
  # real program against the loopback stand-in service and its storage, with a keyring and a
  # registered https handler of its own (needs node, openssl, espeak-ng, sox, gnome-keyring,
  # secret-tool and python3-cryptography; about two minutes).
  zuvo_e2e_test(zuvo_desktop_sign_in_e2e_test sign_in_upload_test.cpp 600
    DEPS PkgConfig::ZUVO_SHELL_OPUSFILE OpenSSL::Crypto
    DEFINITIONS ZUVO_SHIPPED_PROGRAM="$<TARGET_FILE:zuvo-desktop>"
                ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist"
                ZUVO_UPLOAD_OPEN_SEALED="${CMAKE_CURRENT_LIST_DIR}/tests/upload_open_sealed.py")
  if(TARGET zuvo_desktop_sign_in_e2e_test)
    add_dependencies(zuvo_desktop_sign_in_e2e_test zuvo-desktop)
  endif()
  # Live recording from the page in the real program: a session token in a private keyring, spoken
  # words into a private PulseAudio microphone, and the stand-in service with its speech endpoint
  # (needs node, openssl, espeak-ng and gnome-keyring; a few minutes at most).
  zuvo_e2e_test(zuvo_desktop_live_e2e_test live_test.cpp 420
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist")

  # The signed-in frame in the real program against the stand-in service over TLS, with a session
  # token in a private keyring: a refused recordings list and "Try again", Persian turning the frame
  # right to left and back, and screenshots in light and dark, English and Persian, into
  # frame-looks/ beside this build folder (needs node, openssl and gnome-keyring; a few minutes).
  zuvo_e2e_test(zuvo_desktop_frame_looks_e2e_test frame_looks_test.cpp 600
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist"
                ZUVO_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  # The main window's frame around a recording in the real program, with a keyring and the stand-in
  # service: the sidebar's "Now" signed in (about a minute), and, in a ctest entry of its own, a
  # three-minute run made signed out from the tray (needs node, openssl, sox, gnome-keyring and
  # secret-tool).
  zuvo_e2e_test(zuvo_desktop_frame_e2e_test frame_test.cpp 300
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist"
                ZUVO_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  if(TARGET zuvo_desktop_frame_e2e_test)
    set_tests_properties(zuvo_desktop_frame_e2e_test PROPERTIES ENVIRONMENT "GTEST_FILTER=-*SignedOut*")
    add_test(NAME zuvo_desktop_frame_signed_out_e2e_test COMMAND zuvo_desktop_frame_e2e_test --gtest_filter=*SignedOut*)
    set_tests_properties(zuvo_desktop_frame_signed_out_e2e_test PROPERTIES LABELS gui TIMEOUT 600)
  endif()

  # The settings overlay's Recording section and About in the real program, signed in with the
  # stand-in service and a keyring: settings.json follows the switch, a change from the prompt page
  # arrives (needs node, openssl, gnome-keyring and secret-tool; about a minute).
  zuvo_e2e_test(zuvo_desktop_settings_e2e_test settings_test.cpp 300
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist"
                ZUVO_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")

  # The welcome screen's reveal and the settings overlay in the real program, English and Persian,
  # signed out and signed in with a keyring and the stand-in service: screenshots into screens/
  # beside this build folder (needs node, openssl, gnome-keyring and secret-tool; about a minute).
  zuvo_e2e_test(zuvo_desktop_welcome_looks_e2e_test welcome_looks_test.cpp 300
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist"
                ZUVO_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")

  # The interface language in the real program: German from the locale, Arabic stored (right to
  # left, its font, its numbers and dates against Node's), screenshots into screens/ beside this
  # build folder (needs node, openssl, gnome-keyring, secret-tool and Debian's Noto fonts).
  zuvo_e2e_test(zuvo_desktop_languages_e2e_test languages_test.cpp 300
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist"
                ZUVO_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")

  # The home screen and the recordings list in the real program, with a keyring and the stand-in
  # service: voice typing from the private microphone to the speech stand-in through the web view's
  # own capture, and screenshots in light and dark into screens/ beside this build folder (needs
  # node, openssl, sox and gnome-keyring; a few minutes).
  zuvo_e2e_test(zuvo_desktop_screens_e2e_test screens_test.cpp 600
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist"
                ZUVO_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")

  # Exports of a recording in the real program with the stand-in service: a Markdown file and a
  # PDF land in the download folder byte for byte (needs node, openssl and gnome-keyring; about a
  # minute).
  zuvo_e2e_test(zuvo_desktop_export_e2e_test export_test.cpp 300
    DEPS zuvo::seal
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist")
  # The assistant's chat page in the real program, with a keyring and the stand-in service: an
  # answer streamed in small chunks shows its words before it ends, a PDF dropped into the chat is
  # sealed, stored and opened by the stand-in with its own key, and a screenshot of the chat goes
  # to chats/ beside this build folder (needs node, openssl and gnome-keyring; about a minute).
  zuvo_e2e_test(zuvo_desktop_chats_e2e_test chats_test.cpp 300
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist"
                ZUVO_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  # The places page in the real program without a location service, with a keyring and the
  # stand-in service: "Add place" says it couldn't locate and the page goes on working; a
  # screenshot of the calendar week goes to places/ beside this build folder (needs node, openssl
  # and gnome-keyring; about a minute).
  zuvo_e2e_test(zuvo_desktop_places_e2e_test places_test.cpp 300
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist"
                ZUVO_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  # Importing an Ogg file and an MP4 made with ffmpeg through the home screen's import dialog in
  # the real program, with a keyring and the stand-in service and storage: lengths read by the web
  # view, both parts opened by the stand-in (needs node, openssl, ffmpeg, gstreamer1.0-libav and
  # gnome-keyring; about a minute).
  zuvo_e2e_test(zuvo_desktop_import_e2e_test import_test.cpp 300
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist"
                ZUVO_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")

  # Connecting Slack in the real program, with a keyring, the stand-in service and a browser
  # registered in the test's XDG folders: the address goes to the browser, the window stays
  # (needs node, openssl, gnome-keyring and secret-tool; about a minute).
  zuvo_e2e_test(zuvo_desktop_connectors_e2e_test connectors_test.cpp 300
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist")

  # Buying a plan in the real program, with a keyring, the stand-in service and a browser registered
  # in the test's XDG folders: a card payment's page goes to the browser, the window stays and shows
  # the purchase being confirmed; a screenshot of the plans page goes to plans/ beside this build
  # folder (needs node, openssl, gnome-keyring and secret-tool; about a minute).
  zuvo_e2e_test(zuvo_desktop_billing_e2e_test billing_test.cpp 300
    DEFINITIONS ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist"
                ZUVO_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")

  # A bounded fuzz run of every command against the test build of the program (about 3 minutes).
  zuvo_e2e_test(zuvo_desktop_fuzz_test fuzz_test.cpp 600)
endif()

if(ZUVO_BUILD_TESTS)
  # Self-update in the whole program against a loopback HTTPS feed (needs openssl, minisign and
  # python3), the main page's required-update gate, and a build without an update base (about a
  # minute).
  # The website host the pages are built with comes from the same environment (scripts/web).
  zuvo_e2e_test(zuvo_desktop_updates_e2e_test updates_e2e_test.cpp 600
    DEFINITIONS ZUVO_UPDATER_TEST_DIR="${PROJECT_SOURCE_DIR}/platform/updater/tests"
                ZUVO_E2E_WEBSITE_HOST="$ENV{ZUVO_WEBSITE_HOST}")
  if(TARGET zuvo_desktop_updates_e2e_test)
    target_include_directories(zuvo_desktop_updates_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/updater/tests)
    if(NOT ZUVO_UPDATES_BASE STREQUAL "")
      target_compile_definitions(zuvo_desktop_updates_e2e_test PRIVATE ZUVO_E2E_UPDATES_BASE_SET)
    endif()
  endif()

  # The update check's waits on a test runtime's clock against a loopback HTTPS feed; the install
  # over an executable in a private folder and its steps around scripted recording runs.
  zuvo_test(zuvo_desktop_updates_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/updates_test.cpp
    DEPS zuvo::desktop_lib zuvo::logging zuvo::test_servers PkgConfig::ZUVO_SHELL_OPUSFILE OpenSSL::Crypto
    TIMEOUT 300)
  if(TARGET zuvo_desktop_updates_test)
    target_include_directories(zuvo_desktop_updates_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/updater/tests
                               ${PROJECT_SOURCE_DIR}/crates/recorder/tests ${CMAKE_CURRENT_LIST_DIR}/tests)
    target_compile_definitions(zuvo_desktop_updates_test PRIVATE
      ZUVO_UPDATER_TEST_DIR="${PROJECT_SOURCE_DIR}/platform/updater/tests")
  endif()
endif()

if(ZUVO_BUILD_TESTS)
  # The prompt's card from the finished hold to its paint, and the island page's CPU cost while
  # recording, in the real program under a private Xvfb, bus and PulseAudio (about ten minutes).
  pkg_check_modules(ZUVO_BENCH_X REQUIRED IMPORTED_TARGET x11)
  zuvo_program_benchmark(zuvo_desktop_windows_bench windows_bench.cpp DEPS PkgConfig::ZUVO_BENCH_X)
  # The reference the windows benchmark and scripts/frame-bench hold the program against: a
  # minimal GTK 3 + WebKitGTK program loading a local page of bench/minimal. It shares no code
  # with the program.
  if(ZUVO_BUILD_BENCHMARKS)
    pkg_check_modules(ZUVO_BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
    add_executable(minimal-webview ${CMAKE_CURRENT_LIST_DIR}/bench/minimal/minimal_webview.c)
    target_link_libraries(minimal-webview PRIVATE PkgConfig::ZUVO_BENCH_WEBKIT)
    if(TARGET zuvo_desktop_windows_bench)
      add_dependencies(zuvo_desktop_windows_bench minimal-webview)
      target_compile_definitions(zuvo_desktop_windows_bench PRIVATE
        ZUVO_MINIMAL_WEBVIEW="$<TARGET_FILE:minimal-webview>"
        ZUVO_MINIMAL_PAGES="${CMAKE_CURRENT_LIST_DIR}/bench/minimal")
    endif()
  endif()
  # upload_waiting over twelve waiting folders with large upload states in the real program: its
  # time, the program's peak memory and the longest main-thread stall (a minute or two).
  zuvo_program_benchmark(zuvo_desktop_upload_bench upload_bench.cpp)
  # The UI process's and the process tree's memory over a long recording with the island shown,
  # beside a minimal GTK 3 + WebKitGTK program animating the same meter (an hour by default;
  # ZUVO_MEMORY_BENCH_SECS shortens it).
  pkg_check_modules(ZUVO_BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(zuvo_desktop_minimal_meter ${CMAKE_CURRENT_LIST_DIR}/bench/minimal_meter.c)
  target_link_libraries(zuvo_desktop_minimal_meter PRIVATE PkgConfig::ZUVO_BENCH_WEBKIT m)
  zuvo_program_benchmark(zuvo_desktop_memory_bench memory_bench.cpp)
  if(TARGET zuvo_desktop_memory_bench)
    target_compile_definitions(zuvo_desktop_memory_bench PRIVATE
      ZUVO_MINIMAL_METER="$<TARGET_FILE:zuvo_desktop_minimal_meter>"
      ZUVO_MINIMAL_METER_PAGE="${CMAKE_CURRENT_LIST_DIR}/bench/minimal_meter.html")
    add_dependencies(zuvo_desktop_memory_bench zuvo_desktop_minimal_meter)
  endif()
  # Launch to the welcome screen's first paint, signed out against the stand-in service (median of 10).
  zuvo_program_benchmark(zuvo_desktop_welcome_bench welcome_bench.cpp)
  if(TARGET zuvo_desktop_welcome_bench)
    target_compile_definitions(zuvo_desktop_welcome_bench PRIVATE
      ZUVO_FAKE_SERVICE_DIR="${PROJECT_SOURCE_DIR}/packages/fake-service/dist")
  endif()
endif()
