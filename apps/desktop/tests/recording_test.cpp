// Recording runs end to end over scripted captures: start, pause, stop, the folder, the
// records, the events to the web application and the calls into the shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "desktop_support.hpp"
#include "zuvo/logging/testing.hpp"

namespace {

using namespace zuvo_desktop_lib::desktop_testing;
namespace rec = zuvo_desktop_lib::recording;
using json = nlohmann::ordered_json;

bool contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The first match counts. A call that is missing gives `calls.size()`, past every real index, so
// it fails when it is the left side of an EXPECT_LT.
std::size_t index_of(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

// Follows one run from start to stop. Each tone block is 100 ms: three before the pause, four
// during it and two after it, of which the recording keeps 3 + 2 = 5 blocks, or 500 ms.
TEST(Recording, StartPauseAndStopARun) {
  zuvo::logging::testing::CaptureSink logs;
  TestProgram program;
  Script script;
  script.tones(3);
  // The starter gets the capture's end of the script; the test keeps `script` and feeds more
  // blocks through it while the run is going.
  program.starter->add(script.take());

  auto started = program.start({{"source", "mic_and_system"}, {"device", ""}});
  ASSERT_TRUE(started) << started.error();
  const json& status = *started;
  // Without `into` the run is a new recording: run 0, not continued, from 0 ms and without a
  // title.
  EXPECT_EQ(status["run"], 0);
  EXPECT_EQ(status["continued"], false);
  EXPECT_EQ(status["fromMs"], 0);
  EXPECT_TRUE(status["title"].is_null());
  EXPECT_EQ(status["source"], "mic_and_system");
  EXPECT_EQ(status["sampleRate"], 48000);
  EXPECT_EQ(status["channels"], 2);
  EXPECT_EQ(status["pieceSeconds"], 30);
  EXPECT_EQ(status["origin"], json({{"kind", "manual"}}));
  EXPECT_EQ(status["paused"], false);
  EXPECT_GT(status["startedAtMs"].get<std::uint64_t>(), 0u);
  std::vector<std::string> keys;
  for (auto it = status.begin(); it != status.end(); ++it) keys.push_back(it.key());
  // The eleven fields checked above plus `dir` and `recordingId`. A field added to or dropped from
  // the status fails here.
  ASSERT_EQ(keys.size(), 13u);

  // An empty preferred microphone is the default one.
  ASSERT_EQ(program.starter->requests().size(), 1u);
  EXPECT_FALSE(program.starter->requests()[0].device);

  // The folder is named after the start's local time, and holds the first record.
  const fs::path dir = status["dir"].get<std::string>();
  EXPECT_EQ(dir.parent_path(), program.recordings_dir());
  // The clock is not fixed in this test, so just the length of the name is compared: 19
  // characters, which also rules out a suffix such as "_2".
  EXPECT_EQ(dir.filename().string().size(), std::string("2026-03-14_09-05-07").size());
  json manifest = manifest_json(dir);
  EXPECT_EQ(manifest["recordingId"], status["recordingId"]);
  EXPECT_EQ(manifest["run"], 0);
  // A bare 32-byte key would take 44 base64 characters. The 80 here show that the record holds the
  // key in its longer, wrapped form.
  EXPECT_EQ(manifest["localKey"].get<std::string>().size(), 80u);
  EXPECT_TRUE(manifest["finishedAtMs"].is_null());

  // Published, announced, the island shown, the tray refreshed.
  EXPECT_EQ(program.status().value(), status);
  // The event carries the same status that the command answered and that is published.
  EXPECT_EQ(program.shell->events("recorder:started"), std::vector<json>{status});
  auto calls = program.shell->calls();
  EXPECT_LT(index_of(calls, "emit recorder:started"), index_of(calls, "island_hide_pending false"));
  EXPECT_LT(index_of(calls, "island_hide_pending false"), index_of(calls, "place_island"));
  EXPECT_LT(index_of(calls, "place_island"), index_of(calls, "refresh_tray"));
  auto started_log = logs.find("recording_started", "zuvo_desktop_lib::recording");
  ASSERT_EQ(started_log.size(), 1u);
  EXPECT_EQ(started_log[0].field("dir"), dir.string());
  EXPECT_EQ(started_log[0].field("origin"), "Manual");

  // A second start is refused and changes nothing.
  EXPECT_EQ(program.start({{"source", "mic"}}).error(), "Already recording.");
  // The refused start leaves no folder behind.
  EXPECT_EQ(program.run_folders().size(), 1u);

  // Paused: the blocks that arrive are dropped until it resumes.
  script.wait_handled();
  // The first three blocks have to be handled before this, or the pause could drop some of them
  // and the duration would come out short.
  auto paused = program.pause({{"paused", true}});
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ((*paused)["paused"], true);
  EXPECT_EQ(program.status().value()["paused"], true);
  script.tones(4);
  script.wait_handled();
  // In the same way the four blocks must have met the pause before it is lifted; any handled later
  // would be recorded.
  auto resumed = program.pause({{"paused", false}});
  ASSERT_TRUE(resumed);
  EXPECT_EQ((*resumed)["paused"], false);
  // The payload is the bare boolean, not an object.
  EXPECT_EQ(program.shell->events("recorder:paused"), (std::vector<json>{true, false}));
  script.tones(2);
  script.wait_handled();

  // Forgets the start's calls and events. `index_of` finds the first match, so the `refresh_tray`
  // of the start would otherwise be taken for the one of the stop.
  program.shell->clear();
  auto stopped = program.stop();
  ASSERT_TRUE(stopped) << stopped.error();
  const json& summary = *stopped;
  EXPECT_EQ(summary["dir"], status["dir"]);
  EXPECT_EQ(summary["durationMs"], 500);
  // The paused time is not reported as a gap, and it does not count in the duration either.
  EXPECT_EQ(summary["gapMs"], 0);
  EXPECT_TRUE(summary["error"].is_null());
  // 500 ms is far below the 30 seconds of a full piece, so the stop closes the one unfinished
  // piece.
  ASSERT_EQ(summary["pieces"].size(), 1u);
  EXPECT_EQ(summary["pieces"][0]["durationMs"], 500);
  EXPECT_EQ(program.shell->events("recorder:stopped"), std::vector<json>{summary});
  EXPECT_EQ(program.shell->events("recorder:piece"), std::vector<json>{summary["pieces"][0]});

  // Saved, released, and the island asked to hide.
  manifest = manifest_json(dir);
  EXPECT_FALSE(manifest["finishedAtMs"].is_null());
  ASSERT_EQ(manifest["pieces"].size(), 1u);
  EXPECT_EQ(manifest["pieces"][0]["file"], "0000.acp");
  EXPECT_EQ(manifest["pieces"][0]["bytes"], fs::file_size(dir / "0000.acp"));
  EXPECT_TRUE(program.status().value().is_null());
  calls = program.shell->calls();
  // Called for this run too, although it was started by hand.
  EXPECT_TRUE(contains(calls, "end_meeting_recording"));
  EXPECT_LT(index_of(calls, "emit recorder:stopped"), index_of(calls, "island_hide_pending true"));
  EXPECT_LT(index_of(calls, "island_hide_pending true"), index_of(calls, "emit_to island island:hide"));
  EXPECT_LT(index_of(calls, "emit_to island island:hide"), index_of(calls, "hide_island_later"));
  EXPECT_LT(index_of(calls, "hide_island_later"), index_of(calls, "refresh_tray"));
  auto stopped_log = logs.find("recording_stopped", "zuvo_desktop_lib::recording");
  ASSERT_EQ(stopped_log.size(), 1u);
  EXPECT_EQ(stopped_log[0].field("duration_ms"), "500");
  EXPECT_EQ(stopped_log[0].field("pieces"), "1");

  // Stopping twice, and pausing without a run.
  EXPECT_EQ(program.stop().error(), "Not recording.");
  EXPECT_EQ(program.pause({{"paused", true}}).error(), "Not recording.");
  // The shell was cleared after the two real changes, so a refused pause must not have announced
  // anything.
  EXPECT_EQ(program.shell->events("recorder:paused").size(), 0u);
}

// Both starts are spawned before either is waited for. Which one wins is left open; the test asks
// that exactly one does.
TEST(Recording, StartsAtTheSameTimeAreSerialised) {
  TestProgram program;
  Script a, b;
  program.starter->add(a.take());
  // A second capture is on offer, so a second start that got through would not fail for lack of
  // one.
  program.starter->add(b.take());
  auto first = program.rt.spawn(rec::commands::start_recording(program.app, {{"source", "mic"}}));
  auto second = program.rt.spawn(rec::commands::start_recording(program.app, {{"source", "mic_and_system"}}));
  auto one = program.run(first.join());
  auto two = program.run(second.join());
  // The outer value says that the task came to its end, the inner one is the command's own answer.
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->has_value(), two->has_value());
  // Picks the answer of the start that lost.
  EXPECT_EQ((one->has_value() ? *two : *one).error(), "Already recording.");
  EXPECT_EQ(program.run_folders().size(), 1u);
  // The loser is turned away before it asks for a capture.
  EXPECT_EQ(program.starter->requests().size(), 1u);
}

// Once the exit has begun, the running run is saved and no run starts any more, whether its
// start came after the exit began or was already waiting for the run slot.
TEST(Recording, NoRunStartsOnceTheExitHasBegun) {
  TestProgram program;
  Script script;
  program.starter->add(script.take());
  ASSERT_TRUE(program.start({{"source", "mic"}}));
  auto exit = program.rt.spawn(rec::end_recording_for_exit(program.app));
  // This start may meet the run still active or the exit already begun. The two give different
  // error texts, so below it is only required to be refused.
  auto waiting = program.rt.spawn(rec::commands::start_recording(program.app, {{"source", "mic"}}));
  ASSERT_TRUE(program.run(exit.join()));
  auto refused = program.run(waiting.join());
  ASSERT_TRUE(refused);
  if (*refused) ADD_FAILURE() << "a start got in before the exit: " << (*refused)->dump();
  EXPECT_FALSE(program.current_recording());
  // With the exit over, the reason is certain and the text can be compared.
  EXPECT_EQ(program.start({{"source", "mic"}}).error(), "The app is quitting.");
  EXPECT_EQ(program.starter->requests().size(), 1u);
  ASSERT_EQ(program.run_folders().size(), 1u);
  EXPECT_FALSE(manifest_json(program.run_folders()[0])["finishedAtMs"].is_null()) << "the run was saved";
}

TEST(Recording, RunsStartedInTheSameSecondGetFoldersOfTheirOwn) {
  TestProgram program;
  // The clock stands still, so all three starts want the same folder name.
  program.fix_wall_clock(std::chrono::system_clock::now());
  std::vector<fs::path> dirs;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    Script script;
    // The runs get 1, 2 and 3 blocks, so their pieces last 100, 200 and 300 ms and a piece written
    // into another run's folder would be noticed.
    script.tones(i + 1);
    program.starter->add(script.take());
    auto started = program.start({{"source", "mic"}});
    ASSERT_TRUE(started) << started.error();
    dirs.emplace_back((*started)["dir"].get<std::string>());
    ids.push_back((*started)["recordingId"]);
    // The blocks must be handled before the stop for the durations below to be certain.
    script.wait_handled();
    ASSERT_TRUE(program.stop());
  }
  // The first folder has no suffix; counting starts at 2.
  EXPECT_EQ(dirs[1].filename().string(), dirs[0].filename().string() + "_2");
  EXPECT_EQ(dirs[2].filename().string(), dirs[0].filename().string() + "_3");
  for (int i = 0; i < 3; ++i) {
    json manifest = manifest_json(dirs[i]);
    EXPECT_EQ(manifest["recordingId"], ids[i]);
    ASSERT_EQ(manifest["pieces"].size(), 1u);
    EXPECT_EQ(manifest["pieces"][0]["durationMs"], 100 * (i + 1)) << "run " << i << " kept its own piece";
  }
}

// `into` makes the start go on with an existing recording, taking its id, run number, key,
// position and title from the caller. The second half checks that bad arguments are refused with
// the exact text and leave nothing behind.
TEST(Recording, ContinuingARecordingAndRefusedArguments) {
  TestProgram program;
  const std::string key = zuvo_seal::encode_base64(std::vector<std::uint8_t>(32, 9));
  // The id is given in upper case and comes back in lower case; the unknown key `extra` is
  // ignored.
  const json into = {{"recordingId", "0190A3C4-5B6D-7E8F-9A0B-1C2D3E4F5A6B"},
                     {"run", 4},
                     {"key", key},
                     {"fromMs", 61000},
                     {"title", "Weekly"},
                     {"extra", true}};
  Script script;
  program.starter->add(script.take());
  // The source may also be written as an object with a null value, which means the same as the
  // string "mic".
  auto started = program.start({{"source", {{"mic", nullptr}}}, {"device", "USB Mic"}, {"into", into}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["recordingId"], "0190a3c4-5b6d-7e8f-9a0b-1c2d3e4f5a6b");
  EXPECT_EQ((*started)["run"], 4);
  EXPECT_EQ((*started)["continued"], true);
  EXPECT_EQ((*started)["fromMs"], 61000);
  EXPECT_EQ((*started)["title"], "Weekly");
  EXPECT_EQ((*started)["channels"], 1);
  EXPECT_EQ(program.starter->requests()[0].device, "USB Mic");
  const fs::path dir = (*started)["dir"].get<std::string>();
  EXPECT_EQ(manifest_json(dir)["run"], 4);
  ASSERT_TRUE(program.stop());

  // The first two cases fail while the arguments are read, and their errors name the argument and
  // the command. The others are well formed but hold a bad value inside `into`. A key of 31 bytes
  // and one that is not base64 get the same error.
  const struct {
    json args;
    const char* error;
  } refused[] = {
      {json::object(), "invalid args `source` for command `start_recording`: command start_recording missing required key source"},
      {{{"source", "mic"}, {"device", 5}}, "invalid args `device` for command `start_recording`: invalid type: integer `5`, expected a string"},
      {{{"source", "mic"}, {"into", {{"recordingId", "not a uuid"}, {"run", 1}, {"key", key}, {"fromMs", 0}, {"title", ""}}}},
       "The recording's id is not a UUID."},
      {{{"source", "mic"},
        {"into", {{"recordingId", "0190a3c4-5b6d-7e8f-9a0b-1c2d3e4f5a6b"}, {"run", 1},
                  {"key", zuvo_seal::encode_base64(std::vector<std::uint8_t>(31, 1))}, {"fromMs", 0}, {"title", ""}}}},
       "The recording's key must be 32 bytes, base64."},
      {{{"source", "mic"},
        {"into", {{"recordingId", "0190a3c4-5b6d-7e8f-9a0b-1c2d3e4f5a6b"}, {"run", 1}, {"key", "***"}, {"fromMs", 0}, {"title", ""}}}},
       "The recording's key must be 32 bytes, base64."},
  };
  // Counted after the good run above, whose folder stays.
  const auto folders = program.run_folders().size();
  for (const auto& c : refused) {
    auto answer = program.start(c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(program.run_folders().size(), folders);
  EXPECT_TRUE(program.status().value().is_null());

  EXPECT_EQ(program.pause(json::object()).error(),
            "invalid args `paused` for command `pause_recording`: command pause_recording missing required key paused");
  EXPECT_EQ(program.pause({{"paused", "yes"}}).error(),
            "invalid args `paused` for command `pause_recording`: invalid type: string \"yes\", expected a boolean");
}

TEST(Recording, ACaptureThatEndsByItselfEndsTheRunOnce) {
  TestProgram program;
  Script script;
  // The capture ends after two blocks without anyone calling stop.
  script.tones(2).end();
  program.starter->add(script.take());
  auto started = program.start({{"source", "mic_and_system"}});
  ASSERT_TRUE(started);
  // The stop happens in the background, so the test waits for its event before it looks at
  // anything else.
  program.shell->wait_for_event("recorder:stopped");
  auto statuses = program.shell->events("recorder:status");
  // The end is announced once, as a status, and the same text becomes the error of the summary.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], json({{"kind", "ended"}, {"error", "the capture ended"}}));
  auto stopped = program.shell->events("recorder:stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0]["error"], "the capture ended");
  EXPECT_EQ(stopped[0]["durationMs"], 200);
  // The run has already been taken down, so a stop from the user finds none and sends no second
  // event.
  EXPECT_EQ(program.stop().error(), "Not recording.");
  EXPECT_EQ(program.shell->events("recorder:stopped").size(), 1u);
  EXPECT_FALSE(manifest_json(fs::path(started.value()["dir"].get<std::string>()))["finishedAtMs"].is_null());
}

TEST(Recording, EndingByFolderLeavesAnotherRunAlone) {
  TestProgram program;
  Script script;
  program.starter->add(script.take());
  auto started = program.start({{"source", "mic"}});
  ASSERT_TRUE(started);
  const fs::path dir = (*started)["dir"].get<std::string>();
  // A folder that is not the active run's gets the same answer as a run that is over, and the
  // active run goes on.
  auto other = program.run(rec::end_recording(program.app, program.recordings_dir() / "2000-01-01_00-00-00"));
  EXPECT_EQ(other.error(), "That recording already stopped.");
  EXPECT_TRUE(program.current_recording());
  // The same folder, written with a doubled and a trailing separator.
  auto same = program.run(rec::end_recording(program.app, fs::path(dir.parent_path().string() + "//" +
                                                                   dir.filename().string() + "/")));
  // The folder is compared as a path and not as text, so the extra separators do not matter.
  ASSERT_TRUE(same) << same.error();
  auto again = program.run(rec::end_recording(program.app, dir));
  EXPECT_EQ(again.error(), "That recording already stopped.");
}

// A run whose recorder is done still occupies the slot until something ends it. A new start clears
// it away without a stopped event; if that start then fails, the old run's status and keep-awake
// must go as well.
TEST(Recording, AFinishedRunIsReplacedQuietlyAndAFailedStartReleasesIt) {
  FakeInhibit inhibit;
  // The fake's folder comes first in PATH, so the keep-awake starts the fake and its process ids
  // can be checked.
  ScopedSetEnv path("PATH", inhibit.dir().string() + ":" + ::getenv("PATH"));
  TestProgram program;

  // A run whose recorder has ended by itself but that nobody ended yet.
  auto plant_finished_run = [&] {
    rec::ActiveRun run;
    run.dir = program.recordings_dir() / "old";
    run.paused = std::make_shared<std::atomic<bool>>(false);
    // The lambda captures nothing, so the coroutine needs nothing from the lambda object, which is
    // a temporary. The loop below waits until the task is done, since a recorder still working
    // would make this an active run.
    run.recorder = program.rt.spawn([]() -> zuvo::runtime::Task<rec::RecordingSummary> { co_return rec::RecordingSummary{}; }());
    while (!run.recorder.is_finished()) std::this_thread::yield();
    rec::RecordingStatus status;
    status.dir = run.dir;
    // Put straight into the slot, with no start command, so no events are sent and the folder
    // "old" is not made on disk.
    program.recordings->run.emplace(std::move(run));
    // Takes the keep-awake as for a published run, so that there is an inhibitor to hand over or
    // release.
    zuvo_desktop_lib::awake::sync_keep_awake(*program.recordings, status);
  };

  plant_finished_run();
  // The inhibitor is a process of its own and needs a moment to appear.
  ASSERT_TRUE(inhibit.wait_for_pids(1));
  Script script;
  program.starter->add(script.take());
  auto started = program.start({{"source", "mic"}});
  ASSERT_TRUE(started) << started.error();
  // The replaced run ends without being announced to the web application.
  EXPECT_EQ(program.shell->events("recorder:stopped").size(), 0u);
  EXPECT_EQ(program.current_recording()->dir, fs::path((*started)["dir"].get<std::string>()));
  EXPECT_EQ(inhibit.pids().size(), 1u) << "the held inhibitor serves the new run";
  ASSERT_TRUE(program.stop());
  // Signal 0 sends nothing and just asks whether the process exists; -1 means that it is gone.
  EXPECT_EQ(::kill(inhibit.pids()[0], 0), -1);

  plant_finished_run();
  // The list of ids keeps the first inhibitor, so the second planted run makes it two.
  ASSERT_TRUE(inhibit.wait_for_pids(2));
  program.starter->add_error("mic_open_failed");
  // Cleared so that the `refresh_tray` found below comes from the failed start.
  program.shell->clear();
  auto refused = program.start({{"source", "mic"}});
  EXPECT_EQ(refused.error(), "mic_open_failed");
  EXPECT_FALSE(program.current_recording()) << "the ended run's status stays published";
  EXPECT_EQ(::kill(inhibit.pids()[1], 0), -1) << "the ended run's keep-awake is still held";
  EXPECT_TRUE(contains(program.shell->calls(), "refresh_tray"));
  EXPECT_EQ(program.run_folders().size(), 2u);  // the failed start's folder stays, with its record
}

TEST(Recording, AFailedTaskStillGivesASummary) {
  TestProgram program;
  rec::ActiveRun run;
  run.dir = "/r/x";
  run.source = rec::RecordingSource::MicAndSystem;
  run.paused = std::make_shared<std::atomic<bool>>(false);
  // The `co_return` after the throw is never reached, but it makes the lambda a coroutine. Without
  // it the exception would leave the call right here instead of being kept in the task.
  run.recorder = program.rt.spawn([]() -> zuvo::runtime::Task<rec::RecordingSummary> {
    throw std::runtime_error("boom");
    co_return rec::RecordingSummary{};
  }());
  auto summary = program.run(rec::finish_recorder(std::move(run)));
  // The task left no summary, so the folder and the source are taken from the run itself.
  EXPECT_EQ(summary.dir, "/r/x");
  EXPECT_EQ(summary.source, rec::RecordingSource::MicAndSystem);
  EXPECT_TRUE(summary.pieces.empty());
  EXPECT_EQ(summary.duration_ms, 0u);
  // Empty although the run had a system side, because nothing was measured.
  EXPECT_FALSE(summary.system_peak);
  EXPECT_EQ(summary.error, "recording task failed: boom");
}

// Ending a run by folder relies on this comparison. Doubled and trailing separators and "." make
// no difference, but a folder differs from its subfolder and an absolute path from a relative one.
TEST(Recording, FolderComparison) {
  EXPECT_TRUE(rec::same_folder("/a/b", "/a//b/"));
  EXPECT_TRUE(rec::same_folder("/a/./b", "/a/b"));
  EXPECT_FALSE(rec::same_folder("/a/b", "/a/b/c"));
  EXPECT_FALSE(rec::same_folder("/a/b", "a/b"));
}

}  // namespace
