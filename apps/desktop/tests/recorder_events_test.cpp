// The run's event callback: recorder events to the web application and the silence rule.
#include <gtest/gtest.h>

#include "desktop_support.hpp"
#include "zuvo/logging/testing.hpp"

namespace {

using namespace zuvo_desktop_lib::desktop_testing;
namespace rec = zuvo_desktop_lib::recording;
namespace zr = zuvo_recorder;
using json = nlohmann::ordered_json;

// Level events every 100 ms up to `until_ms`, the microphone peak from `mic`, the system peak
// from `system` (none: a microphone-only run).
void send_levels(const zr::EventSink& sink, std::uint64_t until_ms, const std::function<float(std::uint64_t)>& mic,
                 const std::function<std::optional<float>(std::uint64_t)>& system) {
  // Times start at 100 and include `until_ms`, so 20,000 gives 200 events. Nothing waits here: the
  // ten seconds of the rule pass in event time.
  for (std::uint64_t t = 100; t <= until_ms; t += 100) sink(zr::Level{t, mic(t), system(t)});
}

// Keeps every call but the level emits, in order. The cases compare the whole list, so an extra or
// repeated call fails a case as well as a missing one.
std::vector<std::string> silence_calls(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c != "emit recorder:level") out.push_back(c);
  return out;
}

// Each case sends 20 s of levels, twice the time the rule needs, so a second decision after the
// first would show up as extra calls. A peak of 0.001 at 9,900 ms is enough to count as heard,
// while sound that starts after 10,000 ms comes too late to change the decision.
TEST(RecorderEvents, SilenceRuleDecidesOnceAtTenSeconds) {
  // The card belongs to the microphone: a silent system side gives the event and the warning but
  // no card. `seq` is 1 each time because every case has a program of its own.
  const std::string card = R"(show_prompt {"seq":1,"card":{"kind":"silent","channel":"mic"}})";
  const struct {
    const char* name;
    std::function<float(std::uint64_t)> mic;
    // `nullopt` means that the run has no system side, so nothing is decided about it; 0.0 is a
    // system side that is there and silent.
    std::function<std::optional<float>(std::uint64_t)> system;
    std::vector<std::string> calls;
    // The log spells the channels "Mic" and "System", while the event payloads say "mic" and
    // "system".
    std::vector<std::string> logged;
  } cases[] = {
      {"microphone silent", [](auto) { return 0.0f; }, [](auto) { return std::nullopt; },
       {"emit recorder:silent", card}, {"Mic"}},
      {"one sample heard", [](std::uint64_t t) { return t == 9900 ? 0.001f : 0.0f; }, [](auto) { return std::nullopt; },
       {}, {}},
      {"heard only after ten seconds", [](std::uint64_t t) { return t > 10000 ? 0.5f : 0.0f; },
       [](auto) { return std::nullopt; }, {"emit recorder:silent", card}, {"Mic"}},
      {"system silent", [](auto) { return 0.3f; }, [](auto) { return std::optional<float>(0.0f); },
       {"emit recorder:silent"}, {"System"}},
      {"both silent", [](auto) { return 0.0f; }, [](auto) { return std::optional<float>(0.0f); },
       {"emit recorder:silent", card, "emit recorder:silent"}, {"Mic", "System"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zuvo::logging::testing::CaptureSink logs;
    TestProgram program;
    // No run is started. The callback is made directly and fed by hand, with a new one for each
    // case so that no earlier decision carries over.
    auto sink = rec::recorder_event_sink(program.app, program.recordings_dir() / "run");
    send_levels(sink, 20000, c.mic, c.system);
    EXPECT_EQ(silence_calls(program.shell->calls()), c.calls);
    auto warned = logs.find("recording_side_silent", "zuvo_desktop_lib::recording");
    // This has to stop the case on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(warned.size(), c.logged.size());
    for (std::size_t i = 0; i < warned.size(); ++i) EXPECT_EQ(warned[i].field("channel"), c.logged[i]);
    auto silent = program.shell->events("recorder:silent");
    // The call list holds just the event's name, so the payloads are compared here, the microphone
    // before the system.
    if (c.logged.size() == 2) { EXPECT_EQ(silent, (std::vector<json>{"mic", "system"})); }
    // The decision comes right before the level event of 10,000 ms; every level is sent.
    auto levels = program.shell->events("recorder:level");
    ASSERT_EQ(levels.size(), 200u);
    if (!c.calls.empty()) {
      auto calls = program.shell->calls();
      // The 100th level event is the one of 100 * 100 = 10,000 ms. With a silent microphone, calls
      // 0 to 98 are levels, 99 is the silent event, 100 the card and 101 that level, so call 100
      // must be the card. The check for 200 levels above ensures that the 100th is found and the
      // index minus one stays valid.
      std::size_t level_10s = 0, seen = 0;
      for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i] == "emit recorder:level" && ++seen == 100) level_10s = i;
      EXPECT_EQ(calls[level_10s - 1], c.calls.back());
    }
  }
}

TEST(RecorderEvents, PayloadsOfEveryKind) {
  TestProgram program;
  auto sink = rec::recorder_event_sink(program.app, program.recordings_dir() / "run");
  // 0.5 and 0.25 are exact in binary, so they compare equal after going from float to JSON's
  // double.
  sink(zr::Level{100, 0.5f, 0.25f});
  sink(zr::SideAudio{"AAAA"});
  // `seq` and the start time are left alone and must still be sent, as 0.
  zr::PieceFinished piece;
  piece.piece.index = 1;
  piece.piece.path = "/r/0000.acp";
  piece.piece.duration_ms = 30000;
  piece.piece.bytes = 1234;
  sink(piece);
  // A channel without a device name sends `device` as null; the key is not left out.
  sink(zr::ChannelReady{rec::RecordingChannel::System, std::nullopt});
  sink(zr::ChannelFailed{rec::RecordingChannel::Mic, "mic_stream_ended"});

  EXPECT_EQ(program.shell->events("recorder:level"), std::vector<json>{json::parse(R"({"elapsedMs":100,"mic":0.5,"system":0.25})")});
  EXPECT_EQ(program.shell->events("recorder:audio"), std::vector<json>{"AAAA"});
  // Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(program.shell->events("recorder:piece")[0].dump(),
            R"({"index":1,"seq":0,"path":"/r/0000.acp","startMs":0,"durationMs":30000,"bytes":1234})");
  EXPECT_EQ(program.shell->events("recorder:status"),
            (std::vector<json>{json::parse(R"({"kind":"channelReady","channel":"system","device":null})"),
                               json::parse(R"({"kind":"channelFailed","channel":"mic","error":"mic_stream_ended"})")}));
}

TEST(RecorderEvents, EventsThatCannotBeSentAreLoggedAndLost) {
  zuvo::logging::testing::CaptureSink logs;
  TestProgram program;
  program.shell->fail_emits("the window is gone");
  auto sink = rec::recorder_event_sink(program.app, program.recordings_dir() / "run");
  // A single level at 10,000 ms is enough for the decision, as nothing was heard before it.
  sink(zr::Level{10000, 0.0f, std::nullopt});  // silent: recorder:silent fails without a word
  zr::PieceFinished piece;
  // The bytes ff and fe never occur in UTF-8, so this path cannot become JSON text. Emits work
  // again by the time the piece is sent, which leaves the path as the one cause of its failure.
  piece.piece.path = std::string("/r/\xff\xfe.acp");
  program.shell->fail_emits(std::nullopt);
  sink(piece);
  auto warned = logs.find("recorder_event_not_sent", "zuvo_desktop_lib::recording");
  // Three sends fail but two are logged: the level and the piece.
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].field("error"), "the window is gone");  // the level
  EXPECT_EQ(warned[1].field("error"), "path contains invalid UTF-8 characters");
  EXPECT_TRUE(program.shell->events("recorder:piece").empty());
  // The card does not depend on any emit.
  auto calls = program.shell->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), R"(show_prompt {"seq":1,"card":{"kind":"silent","channel":"mic"}})"), calls.end());
}

TEST(RecorderEvents, EndedStopsOnlyItsOwnRun) {
  TestProgram program;
  Script script;
  program.starter->add(script.take());
  auto started = program.start({{"source", "mic"}});
  ASSERT_TRUE(started);
  // `ended` from an older run: the status goes out, and its stop leaves the new run alone.
  auto old = rec::recorder_event_sink(program.app, program.recordings_dir() / "older");
  // The event names no folder. The one given when the callback was made says which run has ended.
  old(zr::Ended{"the capture ended"});
  EXPECT_EQ(program.shell->events("recorder:status"),
            std::vector<json>{json::parse(R"({"kind":"ended","error":"the capture ended"})")});
  // Run to its end here, so that the checks below do not pass merely because a stop is still on
  // its way.
  program.run(rec::stop_when_capture_ends(program.app, program.recordings_dir() / "older"));
  EXPECT_TRUE(program.current_recording());
  EXPECT_TRUE(program.shell->events("recorder:stopped").empty());
  // Its own folder ends it.
  program.run(rec::stop_when_capture_ends(program.app, fs::path((*started)["dir"].get<std::string>())));
  EXPECT_FALSE(program.current_recording());
  // One event in all: the stop for the older folder added none.
  EXPECT_EQ(program.shell->events("recorder:stopped").size(), 1u);
}

}  // namespace
