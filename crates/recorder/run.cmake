# The recording run's recorder task, recorder events and piece writer (zuvo::recorder_task),
# over the piece cutter of zuvo::recorder. Needs the capture records (audio-actual) and the
# run's records (recording); skipped when the build is limited to modules without them.
if(ZUVO_MODULES AND NOT ("audio-actual" IN_LIST ZUVO_MODULES AND "recording" IN_LIST ZUVO_MODULES))
  return()
endif()

zuvo_library(zuvo_recorder_task ALIAS zuvo::recorder_task
  SOURCES src/events.cpp src/frames.cpp src/writer.cpp src/task.cpp
  PUBLIC_DEPS zuvo::recorder zuvo::recording zuvo::audio_actual_core zuvo::runtime zuvo::seal
  PRIVATE_DEPS zuvo::logging)

if(ZUVO_BUILD_TESTS AND TARGET zuvo::test_servers)
  find_package(OpenSSL 3 REQUIRED)
  zuvo_test(zuvo_recorder_task_test
    SOURCES tests/run/events_test.cpp tests/run/writer_test.cpp tests/run/recorder_test.cpp
    DEPS zuvo::recorder_task zuvo::logging zuvo::test_servers PkgConfig::ZUVO_OPUSFILE OpenSSL::Crypto
    LABELS tsan
    TIMEOUT 300)
endif()

zuvo_benchmark(zuvo_recorder_run_bench
  SOURCES bench/run_bench.cpp
  DEPS zuvo::recorder_task PkgConfig::ZUVO_OPUS)
