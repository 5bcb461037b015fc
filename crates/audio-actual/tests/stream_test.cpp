// The joiner (fed SourceEvents directly) and the capture streams (scripted starts), on a
// TestRuntime: manual clock with auto-advance, no real sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "capture/joiner.hpp"
#include "scripted_side.hpp"
#include "zuvo/audio_actual/capture/joined.hpp"
#include "zuvo/audio_actual/capture/stream.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/test_runtime.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zuvo::runtime::awaitable_operators;
using namespace zuvo_audio_actual::capture;
using stream::CaptureStream;
using zuvo::runtime::Task;
using zuvo_test::ScriptedSide;

std::string block_text(const Block& b) {
  return std::to_string(b->size()) + "@" + (b->empty() ? "-" : std::to_string(int((*b)[0])));
}

// "ready:Mic:Desk", "failed:Speaker:<debug>", "audio:<n>@<first>/<n>@<first>", "gap:<n>",
// "error:<debug>".
std::string describe(const CaptureItem& item) {
  if (auto* error = std::get_if<CaptureError>(&item)) return "error:" + error->debug();
  const auto& event = std::get<CaptureEvent>(item);
  if (auto* r = std::get_if<ChannelReadyEvent>(&event)) {
    return "ready:" + std::string(channel_name(r->channel)) + ":" + r->device.value_or("-");
  }
  if (auto* f = std::get_if<ChannelFailedEvent>(&event)) {
    return "failed:" + std::string(channel_name(f->channel)) + ":" + f->error.debug();
  }
  if (auto* a = std::get_if<AudioEvent>(&event)) return "audio:" + block_text(a->mic) + "/" + block_text(a->speaker);
  const auto& g = std::get<GapEvent>(event);
  EXPECT_EQ(g.mic, g.speaker);  // one shared block for both sides
  return "gap:" + std::to_string(g.mic->size());
}

// ---- the joiner ---------------------------------------------------------------------------------

class JoinerTest : public ::testing::Test {
 protected:
  void start(std::uint64_t chunk = 4800, std::uint32_t rate = 48000) {
    auto [src_tx, src_rx] = zuvo::runtime::unbounded_channel<SourceEvent>();
    auto [out_tx, out_rx] = zuvo::runtime::channel<CaptureItem>(32);
    sources.emplace(std::move(src_tx));
    out.emplace(std::move(out_rx));
    t0 = rt.clock().now();
    joiner = rt.spawn(joiner::run_joiner(std::move(src_rx), std::move(out_tx), token, chunk, rate));
  }
  void ready(CaptureChannel side, std::optional<std::string> device = std::nullopt) {
    sources->send(SourceEvent{side, SourceEvent::Ready{std::move(device)}});
  }
  void failed(CaptureChannel side) {
    sources->send(SourceEvent{side, SourceEvent::Failed{CaptureError::initialization_failed(side, "audio stream ended")}});
  }
  void samples(CaptureChannel side, float value, std::size_t n = 4800) {
    sources->send(SourceEvent{side, SourceEvent::Samples{std::vector<float>(n, value), rt.clock().now()}});
  }
  double now() const { return std::chrono::duration<double>(rt.clock().now() - t0).count(); }

  // The next item within `limit`, described; "none" if nothing comes, "end" at the end.
  Task<std::string> next(zuvo::runtime::Duration limit = 1ms) {
    auto got = co_await (out->recv() || rt.clock().sleep_for(limit));
    if (got.index() == 1) co_return "none";
    std::optional<CaptureItem> item = std::move(std::get<0>(got));
    std::string described = item ? describe(*item) : std::string("end");
    co_return described;
  }
  Task<std::vector<std::string>> all(zuvo::runtime::Duration limit = 1ms) {
    std::vector<std::string> items;
    for (;;) {
      auto d = co_await next(limit);
      if (d == "none" || d == "end") co_return items;
      items.push_back(d);
    }
  }

  zuvo::runtime::TestRuntime rt;
  zuvo::runtime::CancellationToken token;
  std::optional<zuvo::runtime::UnboundedSender<SourceEvent>> sources;
  std::optional<zuvo::runtime::Receiver<CaptureItem>> out;
  zuvo::runtime::JoinHandle<void> joiner;
  zuvo::runtime::TimePoint t0;
};

TEST_F(JoinerTest, OnlyTheMicrophoneStarts) {
  rt.block_on([&]() -> Task<void> {
    start();
    ready(CaptureChannel::Mic, "Desk");
    samples(CaptureChannel::Mic, 1);
    samples(CaptureChannel::Mic, 2, 400);
    auto awaited19 = co_await all();
    EXPECT_EQ(awaited19, (std::vector<std::string>{"ready:Mic:Desk", "audio:4800@1/4800@0",
                                                         "audio:400@2/400@0"}));
  }());
}

TEST_F(JoinerTest, ALaggingSideHoldsTheOtherBackByAtMostFourBlocks) {
  rt.block_on([&]() -> Task<void> {
    start();
    ready(CaptureChannel::Mic);
    ready(CaptureChannel::Speaker);
    samples(CaptureChannel::Speaker, 100);
    samples(CaptureChannel::Mic, 1);
    auto awaited20 = co_await all();
    EXPECT_EQ(awaited20, (std::vector<std::string>{"ready:Mic:-", "ready:Speaker:-", "audio:4800@1/4800@100"}));
    // The microphone's blocks come at their pace, one every 100 ms.
    for (int v = 2; v <= 5; ++v) {
      co_await rt.clock().sleep_for(100ms);
      samples(CaptureChannel::Mic, float(v));
    }
    auto awaited21 = co_await all();
    EXPECT_EQ(awaited21, std::vector<std::string>{});  // four waiting
    co_await rt.clock().sleep_for(100ms);
    samples(CaptureChannel::Mic, 6);
    co_await rt.clock().sleep_for(100ms);
    samples(CaptureChannel::Mic, 7);
    auto awaited22 = co_await all();
    EXPECT_EQ(awaited22, (std::vector<std::string>{"audio:4800@2/4800@0", "audio:4800@3/4800@0"}));
    // The late speaker block pairs with whatever microphone block is then waiting.
    samples(CaptureChannel::Speaker, 101, 2000);
    auto awaited23 = co_await all();
    EXPECT_EQ(awaited23, (std::vector<std::string>{"audio:4800@4/2000@101"}));
  }());
}

// After a busy spell of the run time each keeper reads its side's backlog at once, one after the
// other: the first burst waits for the second instead of going out with zeros, so that the
// stretch is in the recording once, paired, and not once per side.
TEST_F(JoinerTest, BacklogsReadOneAfterTheOtherArePairedNotSentTwice) {
  rt.block_on([&]() -> Task<void> {
    start();
    ready(CaptureChannel::Mic);
    ready(CaptureChannel::Speaker);
    for (int v = 1; v <= 30; ++v) samples(CaptureChannel::Mic, float(v));
    co_await rt.clock().sleep_for(50ms);
    auto held = co_await all();
    EXPECT_EQ(held, (std::vector<std::string>{"ready:Mic:-", "ready:Speaker:-"}));
    for (int v = 1; v <= 30; ++v) samples(CaptureChannel::Speaker, float(100 + v));
    auto paired = co_await all();
    std::vector<std::string> want;
    for (int v = 1; v <= 30; ++v) want.push_back("audio:4800@" + std::to_string(v) + "/4800@" + std::to_string(100 + v));
    EXPECT_EQ(paired, want);
    // A side that then stays silent holds the other back no longer than four blocks last.
    for (int v = 31; v <= 36; ++v) {
      samples(CaptureChannel::Mic, float(v));
      co_await rt.clock().sleep_for(100ms);
    }
    auto alone = co_await all();
    EXPECT_EQ(alone, (std::vector<std::string>{"audio:4800@31/4800@0", "audio:4800@32/4800@0"}));
  }());
}

TEST_F(JoinerTest, AFailedSideIsZerosAndLosesItsQueue) {
  rt.block_on([&]() -> Task<void> {
    start();
    ready(CaptureChannel::Mic);
    ready(CaptureChannel::Speaker);
    samples(CaptureChannel::Speaker, 100);
    samples(CaptureChannel::Speaker, 101);
    failed(CaptureChannel::Speaker);
    samples(CaptureChannel::Mic, 1);
    auto awaited24 = co_await all();
    EXPECT_EQ(awaited24,
              (std::vector<std::string>{
                  "ready:Mic:-", "ready:Speaker:-",
                  "failed:Speaker:SpeakerStreamInitializationFailed(\"audio stream ended\")",
                  "audio:4800@1/4800@0"}));
  }());
}

// The sides' start-up is silence at the head of the timeline, sent just before the first block
// (which covers the 100 ms before its delivery); until then no tick sends any, however long both
// sides keep failing.
TEST_F(JoinerTest, TheStartUpIsSilenceSentOnlyOnceTheFirstBlockComes) {
  rt.block_on([&]() -> Task<void> {
    start();
    failed(CaptureChannel::Mic);
    failed(CaptureChannel::Speaker);
    auto awaited25 = co_await all(10s);
    EXPECT_EQ(awaited25.size(), 2u);
    co_await rt.clock().sleep_for(2500ms);
    const double first_block = now();
    ready(CaptureChannel::Speaker);
    samples(CaptureChannel::Speaker, 2);
    std::uint64_t gap = 0;
    std::vector<std::string> others;
    for (const auto& d : co_await all()) {
      if (d.starts_with("gap:")) {
        EXPECT_EQ(others, std::vector<std::string>{"ready:Speaker:-"}) << "silence out of place";
        gap += std::stoull(d.substr(4));
      } else {
        others.push_back(d);
      }
    }
    EXPECT_EQ(others, (std::vector<std::string>{"ready:Speaker:-", "audio:4800@0/4800@2"}));
    EXPECT_NEAR(double(gap), (first_block - 0.1) * 48000, 1.0);
  }());
}

TEST_F(JoinerTest, WallClockWhileBothSidesAreDownIsFilledWithGapSilence) {
  rt.block_on([&]() -> Task<void> {
    start();
    ready(CaptureChannel::Mic);
    ready(CaptureChannel::Speaker);
    co_await rt.clock().sleep_for(100ms);  // the first blocks start with the capture
    const double last_audio = now();
    samples(CaptureChannel::Mic, 1);
    samples(CaptureChannel::Speaker, 2);
    auto awaited26 = co_await all();
    EXPECT_EQ(awaited26.size(), 3u);
    co_await rt.clock().sleep_for(500ms);
    failed(CaptureChannel::Mic);
    auto awaited27 = co_await next();
    EXPECT_EQ(awaited27, "failed:Mic:MicStreamInitializationFailed(\"audio stream ended\")");
    co_await rt.clock().sleep_for(1500ms);
    failed(CaptureChannel::Speaker);  // 2 s after the last Audio

    // Read while the microphone comes back 3 s later.
    std::uint64_t gap_before_ready = 0, gap_on_ticks = 0;
    double ready_at = 0;
    std::vector<std::string> after;
    auto reader = [&]() -> Task<void> {
      for (;;) {
        auto d = co_await next(10s);
        if (d == "none" || d == "end") co_return;
        if (d.starts_with("gap:")) {
          const auto n = std::stoull(d.substr(4));
          EXPECT_LE(n, 4800u);
          gap_before_ready += n;
          if (now() - last_audio < 4.99) gap_on_ticks += n;
        } else {
          after.push_back(d);
          if (after.size() == 3) co_return;
        }
      }
    };
    auto mic_returns = [&]() -> Task<void> {
      co_await rt.clock().sleep_for(3s);
      ready_at = now();
      ready(CaptureChannel::Mic, "Desk");
      samples(CaptureChannel::Mic, 3);
    };
    co_await (reader() && mic_returns());
    EXPECT_EQ(after[0], "failed:Speaker:SpeakerStreamInitializationFailed(\"audio stream ended\")");
    EXPECT_EQ(after[1], "ready:Mic:Desk");
    EXPECT_EQ(after[2], "audio:4800@3/4800@0");
    // About 5 s of silence, counted from the last Audio event up to the start of the first block
    // after it (that block covers the 100 ms before its delivery).
    EXPECT_NEAR(ready_at - last_audio, 5.0, 0.01);
    EXPECT_NEAR(double(gap_before_ready), 48000.0 * (ready_at - 0.1 - last_audio), 1.0);
    EXPECT_GT(gap_on_ticks, 2u * 48000u);      // most of it came on the timer's ticks
    EXPECT_LT(gap_on_ticks, 5u * 48000u);
  }());
}

// Blocks that waited behind a consumer that read nothing for 20 s went out late; the silence
// after both sides failed still starts where their audio ended, not when they went out.
TEST_F(JoinerTest, SilenceAfterALaggingConsumerStartsWhereTheAudioEnded) {
  rt.block_on([&]() -> Task<void> {
    start();
    ready(CaptureChannel::Mic);
    ready(CaptureChannel::Speaker);
    for (int k = 0; k < 50; ++k) {  // 5 s of pairs, of which 32 items fit in the channel
      co_await rt.clock().sleep_for(100ms);
      samples(CaptureChannel::Mic, 1);
      samples(CaptureChannel::Speaker, 2);
    }
    const double audio_end = now();
    co_await rt.clock().sleep_for(5s);
    failed(CaptureChannel::Mic);
    failed(CaptureChannel::Speaker);
    co_await rt.clock().sleep_for(10s);
    const double read_at = now();
    std::uint64_t audio = 0, gap = 0;
    for (const auto& d : co_await all()) {
      if (d.starts_with("audio:")) audio += 4800;
      if (d.starts_with("gap:")) gap += std::stoull(d.substr(4));
    }
    EXPECT_EQ(audio, 50u * 4800u);
    EXPECT_NEAR(double(gap), (read_at - audio_end) * 48000, 4800);
  }());
}

// A busy run time can hand a keeper its block well after the block's audio ended. The silence of
// an outage that follows still starts where the audio sent ends by its samples: the 300 ms by
// which the last block before the outage came late are not lost from the timeline.
TEST_F(JoinerTest, ALateDeliveryBeforeAnOutageLosesNoTime) {
  rt.block_on([&]() -> Task<void> {
    start();
    ready(CaptureChannel::Mic);
    ready(CaptureChannel::Speaker);
    for (int k = 1; k <= 10; ++k) {  // 1 s of audio, its last block taken 300 ms late
      co_await rt.clock().sleep_for(k == 10 ? 400ms : 100ms);
      samples(CaptureChannel::Mic, 1);
      samples(CaptureChannel::Speaker, 2);
    }
    co_await rt.clock().sleep_for(5s);
    failed(CaptureChannel::Mic);
    failed(CaptureChannel::Speaker);
    co_await rt.clock().sleep_for(3s);
    const double back_at = now();
    ready(CaptureChannel::Mic);
    samples(CaptureChannel::Mic, 3);
    std::uint64_t before_back = 0;
    bool back = false;
    for (const auto& d : co_await all()) {
      if (d == "audio:4800@3/4800@0") back = true;
      if (!back && (d.starts_with("audio:") || d.starts_with("gap:"))) {
        before_back += d.starts_with("gap:") ? std::stoull(d.substr(4)) : 4800;
      }
    }
    EXPECT_TRUE(back);
    // Audio and silence reach up to where the block after the outage begins.
    EXPECT_NEAR(double(before_back), (back_at - 0.1) * 48000, 2.0);
  }());
}

TEST_F(JoinerTest, ALaggingConsumerLosesAndReordersNothing) {
  rt.block_on([&]() -> Task<void> {
    start();
    ready(CaptureChannel::Mic);
    for (int v = 1; v <= 100; ++v) samples(CaptureChannel::Mic, float(v));
    co_await rt.clock().sleep_for(10s);  // nobody reads meanwhile
    EXPECT_EQ(out->size(), 32u);
    auto items = co_await all();
    CO_ASSERT_EQ(items.size(), 101u);
    for (int v = 1; v <= 100; ++v) {
      EXPECT_EQ(items[std::size_t(v)], "audio:4800@" + std::to_string(v) + "/4800@0");
    }
  }());
}

TEST_F(JoinerTest, TheJoinerEndsWithItsSourcesOrItsConsumer) {
  rt.block_on([&]() -> Task<void> {
    start();
    ready(CaptureChannel::Mic);
    sources.reset();  // both keepers ended
    auto awaited28 = co_await next();
    EXPECT_EQ(awaited28, "ready:Mic:-");
    auto awaited29 = co_await next();
    EXPECT_EQ(awaited29, "end");
    EXPECT_TRUE(joiner.is_finished());

    start();
    ready(CaptureChannel::Mic);
    out.reset();  // the consumer has gone
    samples(CaptureChannel::Mic, 1);
    auto awaited30 = co_await joiner.join();
    EXPECT_TRUE(awaited30.has_value());
  }());
}

// ---- joined streams with scripted starts ------------------------------------------------------

class StreamTest : public ::testing::Test {
 protected:
  void TearDown() override {
    rt.run_until([] {
      return !recovery::pending_start(CaptureChannel::Mic) && !recovery::pending_start(CaptureChannel::Speaker);
    });
    rt.run_until_idle();
  }

  static Task<std::string> next(CaptureStream& s, zuvo::runtime::Clock& clock,
                                zuvo::runtime::Duration limit = 1ms) {
    auto got = co_await (s.next() || clock.sleep_for(limit));
    if (got.index() == 1) co_return "none";
    std::optional<CaptureItem> item = std::move(std::get<0>(got));
    std::string described = item ? describe(*item) : std::string("end");
    co_return described;
  }
  static Task<std::vector<std::string>> all(CaptureStream& s, zuvo::runtime::Clock& clock) {
    std::vector<std::string> items;
    for (;;) {
      auto d = co_await next(s, clock);
      if (d == "none" || d == "end") co_return items;
      items.push_back(d);
    }
  }

  zuvo::runtime::TestRuntime rt;
};

TEST_F(StreamTest, BothSidesReadyThenPairedBlocks) {
  auto mic = ScriptedSide::make({ScriptedSide::start("Desk")});
  auto speaker = ScriptedSide::make({ScriptedSide::start()});
  rt.block_on([&]() -> Task<void> {
    auto s = stream::start_capture_stream_with(CaptureStreamConfig{"Desk", 4800, 48000, false},
                                               mic->starter(), speaker->starter());
    EXPECT_TRUE(s->has_controls());
    co_await rt.clock().sleep_for(10ms);
    EXPECT_EQ(mic->calls().at(0).preferred, "Desk");
    EXPECT_EQ(speaker->calls().at(0).preferred, std::nullopt);
    mic->push(4800, 1);  // only the microphone is active: zeros for the speaker
    auto awaited31 = co_await all(*s, rt.clock());
    EXPECT_EQ(awaited31, (std::vector<std::string>{"ready:Mic:Desk", "audio:4800@1/4800@0"}));
    speaker->push(4800, 2);
    auto awaited32 = co_await all(*s, rt.clock());
    EXPECT_EQ(awaited32, (std::vector<std::string>{"ready:Speaker:-"}));
    mic->push(4800, 3);
    auto awaited33 = co_await all(*s, rt.clock());
    EXPECT_EQ(awaited33, (std::vector<std::string>{"audio:4800@3/4800@2"}));
    speaker->push(4800, 4);
    auto awaited34 = co_await all(*s, rt.clock());
    EXPECT_EQ(awaited34, std::vector<std::string>{});
    mic->push(4800, 5);
    auto awaited35 = co_await all(*s, rt.clock());
    EXPECT_EQ(awaited35, (std::vector<std::string>{"audio:4800@5/4800@4"}));
  }());
}

TEST_F(StreamTest, ASpeakerThatStallsIsReleasedAfterFiveBlocksWithZeros) {
  auto mic = ScriptedSide::make({ScriptedSide::start("Desk")});
  auto speaker = ScriptedSide::make({ScriptedSide::start()});
  rt.block_on([&]() -> Task<void> {
    auto s = stream::start_capture_stream_with(CaptureStreamConfig{}, mic->starter(), speaker->starter());
    co_await rt.clock().sleep_for(10ms);
    mic->push(4800, 1);
    auto awaited36 = co_await all(*s, rt.clock());
    EXPECT_EQ(awaited36.size(), 2u);
    speaker->push(4800, 100);
    auto awaited37 = co_await all(*s, rt.clock());
    EXPECT_EQ(awaited37.size(), 1u);
    std::vector<std::string> items;
    for (int v = 2; v <= 8; ++v) {
      co_await rt.clock().sleep_for(100ms);
      mic->push(4800, float(v));
      auto got = co_await all(*s, rt.clock());
      items.insert(items.end(), got.begin(), got.end());
    }
    // 2 pairs with the speaker's last block; 3 to 6 wait; from the fifth waiting block on, the
    // oldest goes out with zeros.
    EXPECT_EQ(items, (std::vector<std::string>{"audio:4800@2/4800@100", "audio:4800@3/4800@0",
                                               "audio:4800@4/4800@0"}));
  }());
}

TEST_F(StreamTest, ControlOperationsReachTheKeepers) {
  auto mic = ScriptedSide::make({ScriptedSide::start("Desk"), ScriptedSide::start("Desk")});
  auto speaker = ScriptedSide::make({ScriptedSide::start(), ScriptedSide::start()});
  rt.block_on([&]() -> Task<void> {
    auto s = stream::start_capture_stream_with(CaptureStreamConfig{"Desk", 4800, 48000, false},
                                               mic->starter(), speaker->starter());
    co_await rt.clock().sleep_for(10ms);
    mic->push(4800, 1);
    auto awaited38 = co_await all(*s, rt.clock());
    EXPECT_EQ(awaited38.size(), 2u);
    speaker->push(4800, 2);
    auto awaited39 = co_await all(*s, rt.clock());
    EXPECT_EQ(awaited39.size(), 1u);

    s->send_device_selection("Desk", 0);  // nothing changed: both ignore it
    mic->push(4800, 3);
    speaker->push(4800, 4);
    auto awaited40 = co_await all(*s, rt.clock());
    // The speaker's block waiting since the start pairs with the microphone's; 4 now waits.
    EXPECT_EQ(awaited40, (std::vector<std::string>{"audio:4800@3/4800@2"}));

    s->send_device_selection("Desk", 1);  // forced: the microphone restarts, the speaker ignores
    auto awaited41 = co_await all(*s, rt.clock());
    EXPECT_EQ(awaited41, (std::vector<std::string>{"failed:Mic:MicStreamInitializationFailed(\"retry requested\")",
                                                   "audio:4800@0/4800@4"}));
    co_await rt.clock().sleep_for(10ms);
    EXPECT_EQ(mic->calls().size(), 2u);
    EXPECT_EQ(speaker->calls().size(), 1u);

    s->send_retry_request();
    co_await rt.clock().sleep_for(600ms);
    auto awaited42 = co_await all(*s, rt.clock());
    // Both sides are down now: the failure, then silence for the time since the 300 ms of audio
    // sent (a block behind the clock).
    CO_ASSERT_GE(awaited42.size(), 2u);
    EXPECT_EQ(awaited42[0], "failed:Speaker:SpeakerStreamInitializationFailed(\"retry requested\")");
    EXPECT_TRUE(awaited42[1].starts_with("gap:"));
    co_await rt.clock().sleep_for(10ms);
    EXPECT_EQ(speaker->calls().size(), 2u);
  }());
}

// The sound server goes away with both sides running: neither side fails at once, both stop
// delivering and fail 5 s after their last block, every start fails until the server is back,
// then both deliver again. Audio and Gap together must cover the wall-clock time, the 5 s
// before the sides were declared failed included, whichever side had the last block queued.
TEST_F(StreamTest, AudioAndGapFollowTheWallClockAcrossAnOutage) {
  struct Case {
    zuvo::runtime::Duration outage;
    CaptureChannel last_block;  // the side whose block of the last 100 ms still came in
  };
  for (const Case c : {Case{5s, CaptureChannel::Speaker}, Case{15s, CaptureChannel::Mic}}) {
    SCOPED_TRACE(std::chrono::duration<double>(c.outage).count());
    auto mic = ScriptedSide::make({ScriptedSide::start("Desk")},
                                  ScriptedSide::fail(CaptureError::Kind::MicOpenFailed));
    auto speaker = ScriptedSide::make({ScriptedSide::start()},
                                      ScriptedSide::fail(CaptureError::Kind::SpeakerStreamSetupFailed));
    std::uint64_t audio = 0, gap = 0;
    int ready = 0, failed = 0;
    double first_block = 0, lost_at = 0, first_back = 0, last_block = 0;
    rt.block_on([&]() -> Task<void> {
      auto s = stream::start_capture_stream_with(CaptureStreamConfig{"Desk", 4800, 48000, false},
                                                 mic->starter(), speaker->starter());
      CO_ASSERT_TRUE(s.has_value());
      const auto t0 = rt.clock().now();
      auto seconds = [&] { return std::chrono::duration<double>(rt.clock().now() - t0).count(); };
      bool fed = false, gave_up = false;

      auto reader = [&]() -> Task<void> {
        while (!gave_up) {
          auto got = co_await (s->next() || rt.clock().sleep_for(200ms));
          if (got.index() == 1) {
            if (fed) co_return;
            continue;
          }
          auto item = std::move(std::get<0>(got));
          CO_ASSERT_TRUE(item && std::holds_alternative<CaptureEvent>(*item));
          const auto& event = std::get<CaptureEvent>(*item);
          if (auto* a = std::get_if<AudioEvent>(&event)) {
            audio += std::max(a->mic->size(), a->speaker->size());
          } else if (auto* g = std::get_if<GapEvent>(&event)) {
            gap += g->mic->size();
          } else if (std::holds_alternative<ChannelReadyEvent>(event)) {
            ++ready;
          } else {
            ++failed;
          }
        }
      };
      // One block per side every 100 ms while the side is up; each covers the 100 ms before it.
      auto feeder = [&]() -> Task<void> {
        co_await rt.clock().sleep_for(700ms);  // the sides take a while to start
        first_block = seconds();
        // The speaker's first block goes out alone; from then on the blocks pair up as they
        // come, with nothing left waiting.
        speaker->push(4800, 2);
        for (int k = 1; k < 30; ++k) {
          co_await rt.clock().sleep_for(100ms);
          mic->push(4800, 1);
          speaker->push(4800, 2);
        }
        // The server goes away: one side's last block still comes in and waits for its partner.
        co_await rt.clock().sleep_for(100ms);
        (c.last_block == CaptureChannel::Mic ? *mic : *speaker).push(4800, 3);
        lost_at = seconds();
        co_await rt.clock().sleep_for(c.outage);
        mic->add(ScriptedSide::start("Desk"));
        speaker->add(ScriptedSide::start());
        int both_up = 0;
        for (int k = 0; both_up < 30; ++k) {
          if (k == 200) {
            ADD_FAILURE() << "the sides did not come back";
            gave_up = true;  // the reader would go on reading Gap items
            co_return;
          }
          co_await rt.clock().sleep_for(100ms);
          if (mic->started() == 2) mic->push(4800, 4);
          if (speaker->started() == 2) speaker->push(4800, 5);
          if (first_back == 0 && (mic->started() == 2 || speaker->started() == 2)) first_back = seconds();
          if (mic->started() == 2 && speaker->started() == 2) ++both_up;
        }
        last_block = seconds();
        co_await rt.clock().sleep_for(50ms);
        fed = true;
      };
      co_await (reader() && feeder());
    }());
    EXPECT_EQ(ready, 4);
    EXPECT_GE(failed, 2);
    // The silence runs from the end of the last block before the outage to the start of the first
    // block after it (100 ms before its delivery), the 5 s in which the sides were not yet
    // declared failed included.
    EXPECT_GT(first_back - lost_at, std::chrono::duration<double>(c.outage).count());
    // With the 600 ms of the sides' start-up at the head.
    EXPECT_NEAR(double(gap), (first_back - 0.1 - lost_at + first_block - 0.1) * 48000, 2.0);
    // Audio and silence cover the wall-clock time from the capture's start to the last block.
    EXPECT_NEAR(double(audio + gap), last_block * 48000, 48);
  }
}

TEST_F(StreamTest, DroppingTheStreamStopsAllCapture) {
  auto mic = ScriptedSide::make({ScriptedSide::start("Desk")});
  auto speaker = ScriptedSide::make({ScriptedSide::start()});
  rt.block_on([&]() -> Task<void> {
    auto s = stream::start_capture_stream_with(CaptureStreamConfig{}, mic->starter(), speaker->starter());
    co_await rt.clock().sleep_for(10ms);
    mic->push(4800, 1);
    auto awaited43 = co_await all(*s, rt.clock());
    EXPECT_EQ(awaited43.size(), 2u);
    EXPECT_TRUE(mic->reader_alive(0));
    EXPECT_TRUE(speaker->reader_alive(0));
    s = zuvo::Err{std::string("dropped")};
    co_await rt.clock().sleep_for(1h);
    EXPECT_FALSE(mic->reader_alive(0));
    EXPECT_FALSE(speaker->reader_alive(0));
    EXPECT_EQ(mic->calls().size(), 1u);
    EXPECT_EQ(speaker->calls().size(), 1u);
  }());
}

TEST_F(StreamTest, StartRefusals) {
  zuvo::logging::testing::CaptureSink sink;
  auto outside = stream::start_capture_stream_with(CaptureStreamConfig{}, ScriptedSide::make()->starter(),
                                                   ScriptedSide::make()->starter());
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), "capture must be started from a task of the run time");
  rt.block_on([&]() -> Task<void> {
    auto zero_chunk = stream::start_capture_stream_with(CaptureStreamConfig{std::nullopt, 0, 48000, false},
                                                        ScriptedSide::make()->starter(), ScriptedSide::make()->starter());
    CO_ASSERT_TRUE(!zero_chunk.has_value());
    EXPECT_EQ(zero_chunk.error(), "invalid capture configuration: chunk_frames must be at least 1");
    auto zero_rate = stream::start_capture_stream_with(CaptureStreamConfig{std::nullopt, 4800, 0, false},
                                                       ScriptedSide::make()->starter(), ScriptedSide::make()->starter());
    CO_ASSERT_TRUE(!zero_rate.has_value());
    EXPECT_EQ(zero_rate.error(), "invalid capture configuration: sample_rate must be at least 1");
    EXPECT_TRUE(sink.find("aec_requested_but_not_ported").empty());

    auto echo = stream::start_capture_stream_with(CaptureStreamConfig{std::nullopt, 4800, 48000, true},
                                                  ScriptedSide::make()->starter(), ScriptedSide::make()->starter());
    EXPECT_TRUE(echo.has_value());
    auto warned = sink.find("aec_requested_but_not_ported", "zuvo_audio_actual::capture::stream");
    CO_ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, zuvo::logging::Level::Warn);
    co_return;
  }());
}

// ---- single-source streams --------------------------------------------------------------------

TEST_F(StreamTest, ASingleSourceStreamForwardsItsBlocksThenEndsWithItsError) {
  struct Case {
    CaptureChannel channel;
    bool conversion_error;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {CaptureChannel::Mic, false, {"audio:4800@1/4800@0", "audio:1000@2/1000@0", "error:MicStreamEnded", "end"}},
      {CaptureChannel::Speaker, false, {"audio:4800@0/4800@1", "audio:1000@0/1000@2", "error:SpeakerStreamEnded", "end"}},
      {CaptureChannel::Mic, true, {"audio:4800@1/4800@0", "error:MicResampleFailed", "end"}},
      {CaptureChannel::Speaker, true, {"audio:4800@0/4800@1", "error:SpeakerResampleFailed", "end"}},
  };
  for (const auto& c : cases) {
    zuvo_audio_actual::async_ring::SampleRingOptions options;
    options.device_rate = 48000;
    auto ring = zuvo_audio_actual::async_ring::SampleRing::create(options);
    auto reader = zuvo_audio_actual::async_ring::ChunkReaderBuilder(std::move(ring.consumer)).build();
    ASSERT_TRUE(reader.has_value());
    std::vector<std::string> items;
    rt.block_on([&]() -> Task<void> {
      auto s = stream::start_single_source_stream(std::move(*reader), c.channel);
      EXPECT_FALSE(s->has_controls());
      s->send_retry_request();  // absent: nothing happens
      ring.producer.push(std::vector<float>(4800, 1.0f));
      items.push_back(co_await next(*s, rt.clock(), 1s));  // taken at the first rate
      if (c.conversion_error) {
        ring.producer.set_device_rate(0);
        ring.producer.push(std::vector<float>(10, 9.0f));
      } else {
        ring.producer.push(std::vector<float>(1000, 2.0f));
        ring.producer.stop();
      }
      for (;;) {
        auto d = co_await next(*s, rt.clock(), 1s);
        items.push_back(d);
        if (d == "end" || d == "none") break;
      }
    }());
    EXPECT_EQ(items, c.items);
  }
}

// A side whose device stops delivering without ending its stream (a sound-server client stuck
// after its server went away) ends the stream with its error 5 s after the stream asked for a
// block; time spent waiting for a slow consumer does not count.
TEST_F(StreamTest, ASingleSourceThatStopsDeliveringEndsWithItsErrorAfterFiveSeconds) {
  struct Case {
    CaptureChannel channel;
    std::string block;
    std::string error;
  };
  const std::vector<Case> cases = {
      {CaptureChannel::Mic, "audio:4800@1/4800@0", "error:MicStreamEnded"},
      {CaptureChannel::Speaker, "audio:4800@0/4800@1", "error:SpeakerStreamEnded"},
  };
  for (const auto& c : cases) {
    zuvo::logging::testing::CaptureSink sink;
    auto ring = zuvo_audio_actual::async_ring::SampleRing::create();
    auto reader = zuvo_audio_actual::async_ring::ChunkReaderBuilder(std::move(ring.consumer))
                      .device_rate(48000)
                      .build();
    ASSERT_TRUE(reader.has_value());
    std::vector<std::string> items;
    zuvo::runtime::Duration stalled_after{};
    rt.block_on([&]() -> Task<void> {
      auto s = stream::start_single_source_stream(std::move(*reader), c.channel);
      // Blocks 4.9 s apart: more than 5 s in all, never 5 s without one.
      for (int i = 0; i < 3; ++i) {
        ring.producer.push(std::vector<float>(4800, 1.0f));
        items.push_back(co_await next(*s, rt.clock(), 1s));
        co_await rt.clock().sleep_for(4900ms);
      }
      // 40 blocks pile up, 10 every 4 s, behind a consumer that then reads nothing for another
      // 20 s (the item channel holds 32, so the stream waits in its send all that time), and are
      // all read.
      for (int batch = 0; batch < 4; ++batch) {
        ring.producer.push(std::vector<float>(10 * 4800, 1.0f));
        co_await rt.clock().sleep_for(4s);
      }
      co_await rt.clock().sleep_for(20s);
      for (int i = 0; i < 40; ++i) items.push_back(co_await next(*s, rt.clock(), 1s));
      // Then nothing more arrives, although the producer still runs.
      const auto asked = rt.clock().now();
      items.push_back(co_await next(*s, rt.clock(), 10s));
      stalled_after = rt.clock().now() - asked;
      items.push_back(co_await next(*s, rt.clock(), 1s));
    }());
    std::vector<std::string> expected(43, c.block);
    expected.push_back(c.error);
    expected.push_back("end");
    EXPECT_EQ(items, expected);
    EXPECT_GE(stalled_after, 4900ms);
    EXPECT_LE(stalled_after, 5100ms);
    auto warned = sink.find("single_source_stalled", "zuvo_audio_actual::capture::stream");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, zuvo::logging::Level::Warn);
    EXPECT_EQ(warned[0].field("channel"), c.channel == CaptureChannel::Mic ? "Mic" : "Speaker");
    EXPECT_EQ(warned[0].field("waited_ms"), "5000");
  }
}

TEST_F(StreamTest, DroppingASingleSourceStreamDropsItsReader) {
  auto ring = zuvo_audio_actual::async_ring::SampleRing::create();
  auto guard = std::make_shared<int>(1);
  std::weak_ptr<int> watch = guard;
  auto reader = zuvo_audio_actual::async_ring::ChunkReaderBuilder(std::move(ring.consumer))
                    .device_rate(48000)
                    .guard(std::move(guard))
                    .build();
  rt.block_on([&]() -> Task<void> {
    auto s = stream::start_single_source_stream(std::move(*reader), CaptureChannel::Mic);
    co_await rt.clock().sleep_for(1s);
    EXPECT_FALSE(watch.expired());
    s = zuvo::Err{std::string("dropped")};
    co_await rt.clock().sleep_for(1s);
    EXPECT_TRUE(watch.expired());
  }());
}

}  // namespace

namespace {

TEST_F(StreamTest, NextUnlessStoppedLooksAtTheChosenOneFirstAndLosesNoItemToTheStop) {
  auto ring = zuvo_audio_actual::async_ring::SampleRing::create();
  auto reader = zuvo_audio_actual::async_ring::ChunkReaderBuilder(std::move(ring.consumer)).device_rate(48000).build();
  ASSERT_TRUE(reader.has_value());
  std::vector<std::string> seen;
  rt.block_on([&]() -> Task<void> {
    auto s = stream::start_single_source_stream(std::move(*reader), CaptureChannel::Mic);
    zuvo::runtime::CancellationToken stop;
    auto describe = [](const CaptureStream::NextOrStop& got) -> std::string {
      if (got.index() == 0) return "stopped";
      const auto& item = std::get<1>(got);
      if (!item) return "end";
      return std::holds_alternative<CaptureEvent>(*item) ? "item" : "error";
    };
    // Nothing ready: the wait ends with the block that comes, then with the stop that comes.
    auto waiting_body = [&]() -> Task<std::string> {
      auto got = co_await s->next_unless(stop, true);
      co_return describe(got);
    };
    auto waiting = zuvo::runtime::spawn(waiting_body());
    co_await rt.clock().sleep_for(10ms);
    ring.producer.push(std::vector<float>(4800, 1.0f));
    seen.push_back(*co_await waiting.join());
    auto waiting_stop_body = [&]() -> Task<std::string> {
      auto got = co_await s->next_unless(stop, false);
      co_return describe(got);
    };
    auto waiting_stop = zuvo::runtime::spawn(waiting_stop_body());
    co_await rt.clock().sleep_for(10ms);
    stop.cancel();
    seen.push_back(*co_await waiting_stop.join());
    // Both ready: the stop when it is looked at first, and the item is still there for the
    // wait that looks at the item first.
    ring.producer.push(std::vector<float>(4800, 1.0f));
    co_await rt.clock().sleep_for(10ms);
    auto first = co_await s->next_unless(stop, true);
    seen.push_back(describe(first));
    auto second = co_await s->next_unless(stop, false);
    seen.push_back(describe(second));
    auto third = co_await s->next_unless(stop, false);
    seen.push_back(describe(third));
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"item", "stopped", "stopped", "item", "stopped"}));
}

// Reads what the stream sends within `span` of test time, Gap items counted apart.
Task<std::vector<std::string>> read_for(CaptureStream& s, zuvo::runtime::ManualClock& clock,
                                        zuvo::runtime::Duration span, std::uint64_t& gap_samples) {
  std::vector<std::string> items;
  const auto until = clock.now() + span;
  for (;;) {
    auto got = co_await (s.next() || clock.sleep_until(until));
    if (got.index() == 1) co_return items;
    auto& item = std::get<0>(got);
    if (!item) {
      items.push_back("end");
      co_return items;
    }
    auto described = describe(*item);
    if (described.starts_with("gap:")) {
      gap_samples += std::stoull(described.substr(4));
    } else {
      items.push_back(std::move(described));
    }
  }
}

// A side that stays down is retried every 4 s for as long as it is down; the stream says so once,
// and once again only after the side was back.
TEST_F(StreamTest, ASideDownForAnHourIsReportedOnceUntilItIsBack) {
  auto mic = ScriptedSide::make({}, ScriptedSide::fail(CaptureError::Kind::MicOpenFailed));
  auto speaker = ScriptedSide::make({}, ScriptedSide::fail(CaptureError::Kind::SpeakerStreamSetupFailed));
  rt.block_on([&]() -> Task<void> {
    auto s = stream::start_capture_stream_with(CaptureStreamConfig{"Desk", 4800, 48000, false},
                                               mic->starter(), speaker->starter());
    CO_ASSERT_TRUE(s.has_value());
    std::uint64_t gap = 0;
    auto hour = co_await read_for(*s, rt.clock(), 1h, gap);
    EXPECT_GT(mic->calls().size(), 850u);
    EXPECT_GT(speaker->calls().size(), 850u);
    std::sort(hour.begin(), hour.end());
    EXPECT_EQ(hour, (std::vector<std::string>{"failed:Mic:MicOpenFailed", "failed:Speaker:SpeakerStreamSetupFailed"}));

    mic->add(ScriptedSide::start("Desk"));
    co_await rt.clock().sleep_for(5s);
    mic->push(4800, 1);
    auto back = co_await read_for(*s, rt.clock(), 1ms, gap);
    EXPECT_EQ(back, (std::vector<std::string>{"ready:Mic:Desk", "audio:4800@1/4800@0"}));
    mic->stop_latest();  // down again, for ten minutes
    auto again = co_await read_for(*s, rt.clock(), 10min, gap);
    EXPECT_EQ(again, (std::vector<std::string>{"failed:Mic:MicStreamInitializationFailed(\"audio stream ended\")"}));
  }());
}

// The stop keeps what was captured before its moment: the blocks in the making come out as last
// shorter blocks, paired as usual; what entered the rings after that moment does not.
TEST_F(StreamTest, ADrainDeliversWhatEnteredTheRingsBeforeItsMomentThenEnds) {
  auto mic = ScriptedSide::make({ScriptedSide::start("Desk")});
  auto speaker = ScriptedSide::make({ScriptedSide::start()});
  rt.block_on([&]() -> Task<void> {
    auto s = stream::start_capture_stream_with(CaptureStreamConfig{"Desk", 4800, 48000, false},
                                               mic->starter(), speaker->starter());
    CO_ASSERT_TRUE(s.has_value());
    co_await rt.clock().sleep_for(100ms);
    mic->push(4800, 1);
    speaker->push(4800, 2);
    std::uint64_t gap = 0;
    auto running = co_await read_for(*s, rt.clock(), 1ms, gap);
    EXPECT_EQ(running, (std::vector<std::string>{"ready:Mic:Desk", "audio:4800@1/4800@0", "ready:Speaker:-"}));
    co_await rt.clock().sleep_for(50ms);
    const auto moment = rt.clock().now();
    mic->push(2000, 3);
    speaker->push(1000, 4);
    mic->push(4800, 9, moment + 100ms);  // a whole block that entered after the moment
    s->drain(moment);
    auto rest = co_await read_for(*s, rt.clock(), 1s, gap);
    // The microphone's last block pairs with the speaker's waiting one; the speaker's last goes
    // out alone, nothing being left to pair it with.
    EXPECT_EQ(rest, (std::vector<std::string>{"audio:2000@3/4800@2", "audio:1000@0/1000@4", "end"}));
    EXPECT_FALSE(mic->reader_alive(0));
    EXPECT_FALSE(speaker->reader_alive(0));
  }());
}

// The start-up's silence ends where the first block's audio began by its entry into the ring,
// also when the block is read late.
TEST_F(StreamTest, TheStartUpSilenceEndsWhereTheFirstBlockEnteredTheRing) {
  auto mic = ScriptedSide::make({ScriptedSide::start("Desk")});
  auto speaker = ScriptedSide::make({}, ScriptedSide::fail(CaptureError::Kind::SpeakerStreamSetupFailed));
  rt.block_on([&]() -> Task<void> {
    auto s = stream::start_capture_stream_with(CaptureStreamConfig{"Desk", 4800, 48000, false},
                                               mic->starter(), speaker->starter());
    CO_ASSERT_TRUE(s.has_value());
    co_await rt.clock().sleep_for(700ms);
    mic->push(4800, 1, rt.clock().now() - 200ms);
    std::uint64_t gap = 0;
    auto items = co_await read_for(*s, rt.clock(), 1ms, gap);
    EXPECT_EQ(items, (std::vector<std::string>{"failed:Speaker:SpeakerStreamSetupFailed", "ready:Mic:Desk",
                                               "audio:4800@1/4800@0"}));
    EXPECT_EQ(gap, 400u * 48);  // 500 ms less the block's 100 ms
  }());
}

}  // namespace
