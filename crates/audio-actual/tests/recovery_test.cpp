// The keeper of one side, driven on a TestRuntime (manual clock, auto-advance) with scripted
// starts; times are seconds on the test clock since the keeper began.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "scripted_side.hpp"
#include "zuvo/audio_actual/capture/recovery.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/test_runtime.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zuvo::runtime::awaitable_operators;
using namespace zuvo_audio_actual::capture;
using recovery::pending_start;
using recovery::run_source_recovery;
using zuvo::runtime::Task;
using zuvo_test::ScriptedSide;

// One event reduced to plain values, so that a test can compare it with a literal.
struct Seen {
  double at;
  CaptureChannel channel;
  std::string what;  // "ready:<device>", "failed:<debug form>", "samples:<n>"
};

// Flattens an event to one string. A Ready without a device name gives "ready:-", and a block of
// 4,800 samples gives "samples:4800". The last line takes what remains to be Samples; std::get
// would throw on another alternative.
std::string describe(const SourceEvent& e) {
  if (auto* r = std::get_if<SourceEvent::Ready>(&e.kind)) return "ready:" + r->device.value_or("-");
  if (auto* f = std::get_if<SourceEvent::Failed>(&e.kind)) return "failed:" + f->error.debug();
  return "samples:" + std::to_string(std::get<SourceEvent::Samples>(e.kind).block.size());
}

std::string mic_failed(const std::string& text) {
  return "failed:" + CaptureError::mic_initialization_failed(text).debug();
}
std::string speaker_failed(const std::string& text) {
  return "failed:" + CaptureError::speaker_initialization_failed(text).debug();
}

// One keeper on a TestRuntime, and what it sent.
class KeeperTest : public ::testing::Test {
 protected:
  // The keeper is told to end before the wait, so that it does not go on making new starts. The
  // wait matters beyond this test: pending_start is asked by side alone, so a start left running
  // would have a later keeper of that side refused.
  void TearDown() override {
    token.cancel();
    control.reset();
    // Let every start-up worker finish (a hanging start is released by advancing the clock).
    rt.run_until([] { return !pending_start(CaptureChannel::Mic) && !pending_start(CaptureChannel::Speaker); });
    rt.run_until_idle();
  }

  // Starts the keeper (call from a task of rt).
  void start(CaptureChannel side, std::shared_ptr<ScriptedSide> script,
             std::optional<std::string> preferred = std::nullopt) {
    // The keeper takes one end of each channel, and the fixture holds the other two. Dropping the
    // fixture's ends is therefore how a test makes the control sender or the joiner disappear.
    auto [ctl_tx, ctl_rx] = zuvo::runtime::unbounded_channel<SourceControl>();
    auto [ev_tx, ev_rx] = zuvo::runtime::unbounded_channel<SourceEvent>();
    // emplace replaces the ends of an earlier keeper, so a test may call start again once that
    // keeper has ended.
    control.emplace(std::move(ctl_tx));
    events.emplace(std::move(ev_rx));
    // Taken before the spawn, so a first start made without delay is at 0 s.
    t0 = rt.clock().now();
    keeper = rt.spawn(run_source_recovery(side, script->starter(), std::move(preferred),
                                          std::move(ctl_rx), std::move(ev_tx), token));
  }

  double now() const { return std::chrono::duration<double>(rt.clock().now() - t0).count(); }

  // The next event, or nullopt when none comes within `limit` (or the keeper has ended).
  Task<std::optional<Seen>> next(zuvo::runtime::Duration limit = 1h) {
    // Races the channel against the clock. Index 1 means that the limit passed first; an empty
    // value at index 0 means that the channel is closed. Both come back as nullopt, so a caller
    // cannot tell them apart.
    auto got = co_await (events->recv() || rt.clock().sleep_for(limit));
    if (got.index() == 1) co_return std::nullopt;
    auto event = std::move(std::get<0>(got));
    if (!event) co_return std::nullopt;
    co_return Seen{now(), event->channel, describe(*event)};
  }

  // Pushes one block and waits for its Samples event (and the Ready before it, if any).
  Task<std::vector<std::string>> deliver(ScriptedSide& side, float value = 0.5f) {
    // This moves the clock by 10 ms, but only while no start has finished; tests that check exact
    // times sleep past the start themselves.
    if (side.started() == 0) co_await rt.clock().sleep_for(10ms);  // let the first start finish
    side.push(4800, value);
    std::vector<std::string> out;
    for (;;) {
      // A silence of 1 ms ends the wait, so the result may hold no samples entry at all. Failures
      // that come before the block are returned too, which is why callers compare the whole list.
      auto e = co_await next(1ms);
      if (!e) co_return out;
      out.push_back(e->what);
      if (e->what.starts_with("samples:")) co_return out;
    }
  }

  // Delivers one block every 100 ms for `seconds`.
  Task<void> deliver_for(ScriptedSide& side, int seconds) {
    // Ten rounds make a second: 2 seconds are 20 blocks. The gaps of 100 ms stay far below the 5 s
    // without a block that count as a stall.
    for (int i = 0; i < seconds * 10; ++i) {
      auto got = co_await deliver(side);
      EXPECT_FALSE(got.empty());
      co_await rt.clock().sleep_for(100ms);
    }
  }

  // Declared first so that it is destroyed last, after the channel ends and the join handle that
  // belong to it.
  zuvo::runtime::TestRuntime rt;
  zuvo::runtime::CancellationToken token;
  std::optional<zuvo::runtime::UnboundedSender<SourceControl>> control;
  std::optional<zuvo::runtime::Receiver<SourceEvent>> events;
  zuvo::runtime::JoinHandle<void> keeper;
  zuvo::runtime::TimePoint t0;
};

TEST_F(KeeperTest, ReadyOnTheFirstBlockThenSamplesThenTheWatchdog) {
  auto mic = ScriptedSide::make({ScriptedSide::start("Desk Mic")});
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Mic, mic, "Desk Mic");
    co_await rt.clock().sleep_for(300ms);
    auto awaited1 = co_await deliver(*mic);
    // Ready is not sent when the start succeeds at 0 s but with the first block, here at 0.3 s.
    EXPECT_EQ(awaited1, (std::vector<std::string>{"ready:Desk Mic", "samples:4800"}));
    auto awaited2 = co_await deliver(*mic);
    EXPECT_EQ(awaited2, (std::vector<std::string>{"samples:4800"}));
    mic->push(0, 0.0f);  // nothing: an empty push delivers no block
    auto stalled = co_await next();
    CO_ASSERT_TRUE(stalled);
    // The watchdog counts from the last block: 0.3 s + 5 s = 5.3 s. The empty push did not put it
    // off.
    EXPECT_NEAR(stalled->at, 5.3, 1e-9);
    EXPECT_EQ(stalled->what, mic_failed("audio stream stopped delivering frames"));
    EXPECT_FALSE(mic->reader_alive(0));
    // The next attempt follows after 1 s and passes over the device that failed.
    co_await rt.clock().sleep_for(2s);
    auto calls = mic->calls();
    CO_ASSERT_EQ(calls.size(), 2u);
    // Failure at 5.3 s plus the first pause of 1 s. The preferred device is still passed on
    // unchanged; the failed one is only named beside it.
    EXPECT_NEAR(std::chrono::duration<double>(calls[1].at - t0).count(), 6.3, 1e-9);
    EXPECT_EQ(calls[1].preferred, "Desk Mic");
    EXPECT_EQ(calls[1].failed_devices, (std::vector<std::string>{"Desk Mic"}));
  }());
}

TEST_F(KeeperTest, AStartThatDeliversNothingFailsAtFiveSecondsWithoutReady) {
  auto speaker = ScriptedSide::make({ScriptedSide::start()});
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Speaker, speaker);
    auto e = co_await next();
    CO_ASSERT_TRUE(e);
    // With no block to count from, the 5 s run from the start. This being the first event shows
    // that no Ready went out before it.
    EXPECT_DOUBLE_EQ(e->at, 5.0);
    EXPECT_EQ(e->channel, CaptureChannel::Speaker);
    EXPECT_EQ(e->what, speaker_failed("audio stream stopped delivering frames"));
  }());
}

TEST_F(KeeperTest, FailedStartsPauseOneTwoFourSecondsThenFourSecondsForEver) {
  // With an empty script each start takes the fallback, which fails at once, so the times below
  // are made of pauses alone.
  auto mic = ScriptedSide::make({}, ScriptedSide::fail(CaptureError::Kind::MicOpenFailed));
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Mic, mic, "USB");
    std::vector<double> at;
    for (int i = 0; i < 8; ++i) {
      auto e = co_await next();
      CO_ASSERT_TRUE(e);
      EXPECT_EQ(e->what, "failed:MicOpenFailed");
      at.push_back(e->at);
    }
    // Pauses of 1, 2 and 4 s give 0, 1, 3 and 7; from there each step adds 4 s, up to 23.
    EXPECT_EQ(at, (std::vector<double>{0, 1, 3, 7, 11, 15, 19, 23}));
    EXPECT_EQ(mic->calls().size(), 8u);

    // A control message in a pause starts again at once, with its device and a clean slate.
    co_await rt.clock().sleep_for(1500ms);
    // Sent at 23 + 1.5 = 24.5 s, while the pause would have lasted until 27 s. The event time
    // below shows that the rest of it is skipped.
    control->send(SourceControl{"Headset", 0});
    auto e = co_await next();
    CO_ASSERT_TRUE(e);
    auto calls = mic->calls();
    CO_ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[8].preferred, "Headset");
    EXPECT_NEAR(e->at, 24.5, 1e-6);
    // ...and the count starts over: the next pause is 1 s again.
    auto again = co_await next();
    CO_ASSERT_TRUE(again);
    EXPECT_NEAR(again->at - e->at, 1.0, 1e-9);
  }());
}

// The sound server goes away for a while: the running side stops delivering, every start fails
// while it is away, and the side is back at most 4 s after the server, however long it was gone.
TEST_F(KeeperTest, ASideComesBackAfterAnOutageOfAnyLength) {
  for (const auto outage : {15s, 30s, 60s}) {
    SCOPED_TRACE(outage.count());
    // One good start, then failures until a further start is added: the fallback plays the absent
    // server.
    auto mic = ScriptedSide::make({ScriptedSide::start("Desk")},
                                  ScriptedSide::fail(CaptureError::Kind::MicOpenFailed));
    std::vector<std::string> seen;
    double back_at = 0;
    rt.block_on([&]() -> Task<void> {
      start(CaptureChannel::Mic, mic, "Desk");
      co_await deliver_for(*mic, 2);
      const double lost_at = now();
      // The time goes through seconds as a double and back to the clock's own unit. With the side
      // lost at about 2.01 s, an outage of 15 s ends at about 17.01 s.
      co_await rt.clock().sleep_until(t0 + std::chrono::duration_cast<zuvo::runtime::Duration>(
                                               std::chrono::duration<double>(lost_at) + outage));
      back_at = now();
      // An added start is taken ahead of the failing fallback, so the next attempt succeeds.
      mic->add(ScriptedSide::start("Desk"));
      // Waits in steps of 100 ms for the second successful start. The bound of 100 steps, 10 s, is
      // well over the longest pause and keeps a keeper that never recovers from hanging the test.
      for (int waited = 0; mic->started() < 2; ++waited) {
        CO_ASSERT_TRUE(waited < 100);
        co_await rt.clock().sleep_for(100ms);
      }
      // Empties the queue of failures before the new block is pushed. The successful start adds
      // nothing here, because its Ready waits for a block.
      for (;;) {
        auto e = co_await next(1ms);
        if (!e) break;
        seen.push_back(e->what);
      }
      auto resumed = co_await deliver(*mic);
      EXPECT_EQ(resumed, (std::vector<std::string>{"ready:Desk", "samples:4800"}));
    }());
    auto calls = mic->calls();
    // The shortest outage already needs five: the last block is at 1.91 s, the stall at 6.91 s,
    // and the starts follow at 7.91, 9.91, 13.91 and 17.91 s, the last one after the server's
    // return at 17.01 s.
    ASSERT_GE(calls.size(), 5u);
    // No pause is longer than 4 s, and the side is back within 4 s of the server.
    for (std::size_t i = 2; i < calls.size(); ++i) {
      EXPECT_LE(calls[i].at - calls[i - 1].at, 4s + 1ms) << "before call " << i;
    }
    const double restarted = std::chrono::duration<double>(calls.back().at - t0).count();
    EXPECT_GE(restarted, back_at);
    EXPECT_LE(restarted, back_at + 4.0);
    // One failure for the stall, one for each start while the server was away.
    ASSERT_EQ(seen.size(), calls.size() - 1);
    EXPECT_EQ(seen[0], mic_failed("audio stream stopped delivering frames"));
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], "failed:MicOpenFailed");
    // The next round reuses the fixture, so this keeper must be gone first, and a fresh token must
    // replace the cancelled one, which would end the next keeper.
    token.cancel();
    auto joined = rt.block_on(keeper.join());
    EXPECT_TRUE(joined.has_value());
    token = zuvo::runtime::CancellationToken();
  }
}

TEST_F(KeeperTest, ADeviceThatKeepsStallingIsNamedOnceAmongTheFailedDevices) {
  auto mic = ScriptedSide::make({}, ScriptedSide::start("Desk"));
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Mic, mic, "Desk");
    for (int i = 0; i < 6; ++i) {
      auto e = co_await next();
      CO_ASSERT_TRUE(e);
      EXPECT_EQ(e->what, mic_failed("audio stream stopped delivering frames"));
    }
    // Long enough for the longest pause, 4 s, and too short for the seventh start to stall in its
    // turn, which takes 5 s from its beginning.
    co_await rt.clock().sleep_for(5s);
    auto calls = mic->calls();
    CO_ASSERT_EQ(calls.size(), 7u);
    // Six stalls of the same device leave one entry, so the list does not grow with the number of
    // failures.
    EXPECT_EQ(calls[6].failed_devices, (std::vector<std::string>{"Desk"}));
  }());
}

TEST_F(KeeperTest, AStartTakingSevenSecondsTimesOutAtFiveAndItsAnswerIsDropped) {
  auto mic = ScriptedSide::make({ScriptedSide::start("Slow", 7s), ScriptedSide::start("Fast")});
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Mic, mic);
    auto e = co_await next();
    CO_ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->at, 5.0);
    EXPECT_EQ(e->what, mic_failed("audio startup timed out"));
    EXPECT_EQ(e->at, 5.0);
    // The late answer (at 7 s) is dropped: its reader stops; the next attempt begins 1 s later.
    co_await rt.clock().sleep_until(t0 + 7500ms);
    // The slow start did finish, at 7 s, and is counted, although the keeper no longer wanted it.
    EXPECT_EQ(mic->started(), 1u);
    EXPECT_FALSE(mic->reader_alive(0));
    // The pause runs from the late answer, not from the timeout: 5 + 1 would have brought a second
    // call at 6 s, but it comes at 7 + 1 = 8 s.
    EXPECT_EQ(mic->calls().size(), 1u);
    co_await rt.clock().sleep_until(t0 + 8s);
    // The attempt is due at exactly 8 s; one more millisecond lets it run before the calls are
    // read.
    co_await rt.clock().sleep_for(1ms);
    auto calls = mic->calls();
    CO_ASSERT_EQ(calls.size(), 2u);
    EXPECT_NEAR(std::chrono::duration<double>(calls[1].at - t0).count(), 8.0, 1e-9);
    auto awaited4 = co_await deliver(*mic);
    EXPECT_EQ(awaited4, (std::vector<std::string>{"ready:Fast", "samples:4800"}));
  }());
}

TEST_F(KeeperTest, AStartThatNeverReturnsLeavesTheSideWaitingAndBlocksTheNextStart) {
  auto mic = ScriptedSide::make({ScriptedSide::start("Stuck", 24h)});
  auto other = ScriptedSide::make();
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Mic, mic);
    auto e = co_await next();
    CO_ASSERT_TRUE(e);
    EXPECT_EQ(e->what, mic_failed("audio startup timed out"));
    co_await rt.clock().sleep_for(1h);
    // A whole hour brings no second call, because the keeper makes no new attempt while its
    // timed-out start is running.
    EXPECT_EQ(mic->calls().size(), 1u);
    EXPECT_TRUE(pending_start(CaptureChannel::Mic));

    // A second capture's keeper of the same side is refused while the first start runs.
    auto [ctl_tx, ctl_rx] = zuvo::runtime::unbounded_channel<SourceControl>();
    auto [ev_tx, ev_rx] = zuvo::runtime::unbounded_channel<SourceEvent>();
    zuvo::runtime::CancellationToken second_token;
    // This keeper has its own script, channels and token and shares only the side with the first,
    // so the refusal must come from the pending start. Its script is never called.
    auto second = rt.spawn(run_source_recovery(CaptureChannel::Mic, other->starter(), std::nullopt,
                                               std::move(ctl_rx), std::move(ev_tx), second_token));
    auto refused = co_await ev_rx.recv();
    CO_ASSERT_TRUE(refused);
    EXPECT_EQ(describe(*refused), mic_failed("previous audio startup is still pending"));
    EXPECT_TRUE(other->calls().empty());
    second_token.cancel();
    auto awaited5 = co_await second.join();
    EXPECT_TRUE(awaited5.has_value());

    // Cancelling ends the keeper at once, though its start still runs.
    token.cancel();
    auto awaited6 = co_await keeper.join();
    EXPECT_TRUE(awaited6.has_value());
    // The start outlives its keeper and still blocks the side; TearDown waits for it by letting
    // the clock run through the 24 h.
    EXPECT_TRUE(pending_start(CaptureChannel::Mic));
  }());
}

TEST_F(KeeperTest, ControlMessagesWhileTheMicrophoneDelivers) {
  auto mic = ScriptedSide::make({ScriptedSide::start("Desk"), ScriptedSide::start("Desk")});
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Mic, mic, "Desk");
    auto awaited7 = co_await deliver(*mic);
    EXPECT_EQ(awaited7.size(), 2u);
    control->send(SourceControl{"Desk", 0});  // same device, no force: ignored
    auto awaited8 = co_await deliver(*mic);
    EXPECT_EQ(awaited8, (std::vector<std::string>{"samples:4800"}));
    EXPECT_EQ(mic->calls().size(), 1u);

    const double asked = now();
    // The second field forces the restart when it is 1; with 0, the same device was left alone
    // just above.
    control->send(SourceControl{"Desk", 1});  // forced: restart at once
    auto e = co_await next();
    CO_ASSERT_TRUE(e);
    EXPECT_EQ(e->what, mic_failed("retry requested"));
    // The failure is sent before the new start is made, so the test yields for a moment before
    // counting calls.
    co_await rt.clock().sleep_for(1ms);
    auto calls = mic->calls();
    CO_ASSERT_EQ(calls.size(), 2u);
    // A requested restart has no pause, and the device is not added to the failed ones, since it
    // did nothing wrong.
    EXPECT_NEAR(std::chrono::duration<double>(calls[1].at - t0).count(), asked, 1e-9);
    EXPECT_TRUE(calls[1].failed_devices.empty());
    EXPECT_FALSE(mic->reader_alive(0));
    auto awaited9 = co_await deliver(*mic);
    EXPECT_EQ(awaited9, (std::vector<std::string>{"ready:Desk", "samples:4800"}));

    control->send(SourceControl{"Other", 0});  // another microphone: restart
    e = co_await next();
    CO_ASSERT_TRUE(e);
    EXPECT_EQ(e->what, mic_failed("retry requested"));
    co_await rt.clock().sleep_for(1ms);
    // The script held only two starts, so this one takes the fallback; the call record is enough
    // to show which device was asked for.
    EXPECT_EQ(mic->calls().back().preferred, "Other");
  }());
}

TEST_F(KeeperTest, TheSpeakerIgnoresControlOnceItDeliversButRestartsBefore) {
  auto speaker = ScriptedSide::make({ScriptedSide::start(), ScriptedSide::start()});
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Speaker, speaker);
    co_await rt.clock().sleep_for(100ms);
    // The same kind of message, not forced, that a delivering side ignores. Here it restarts the
    // side because no block has arrived yet.
    control->send(SourceControl{std::nullopt, 0});  // before its first block: restart
    auto e = co_await next();
    CO_ASSERT_TRUE(e);
    EXPECT_EQ(e->what, speaker_failed("retry requested"));
    co_await rt.clock().sleep_for(1ms);
    EXPECT_EQ(speaker->calls().size(), 2u);
    auto awaited10 = co_await deliver(*speaker);
    EXPECT_EQ(awaited10, (std::vector<std::string>{"ready:-", "samples:4800"}));
    // Even another device name changes nothing once the speaker delivers, while the microphone
    // restarts for it.
    control->send(SourceControl{"Anything", 0});
    auto awaited11 = co_await deliver(*speaker);
    EXPECT_EQ(awaited11, (std::vector<std::string>{"samples:4800"}));
    EXPECT_EQ(speaker->calls().size(), 2u);
  }());
}

TEST_F(KeeperTest, ASideThatEndsAfterFortySecondsPausesOneSecond) {
  auto mic = ScriptedSide::make({ScriptedSide::fail(CaptureError::Kind::MicOpenFailed),
                                 ScriptedSide::fail(CaptureError::Kind::MicOpenFailed),
                                 ScriptedSide::start("Desk"), ScriptedSide::start("Desk")});
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Mic, mic);
    auto awaited12 = co_await next();
    EXPECT_TRUE(awaited12);
    auto awaited13 = co_await next();
    EXPECT_TRUE(awaited13);
    // The second failure came at 1 s, so this ends at 5.5 s: after the attempt at 1 + 2 = 3 s, and
    // before that attempt would count as stalled at 8 s.
    co_await rt.clock().sleep_for(4500ms);  // the third attempt started at 3 s
    CO_ASSERT_EQ(mic->started(), 1u);
    co_await deliver_for(*mic, 40);
    mic->stop_latest();
    auto ended = co_await next();
    CO_ASSERT_TRUE(ended);
    EXPECT_EQ(ended->what, mic_failed("audio stream ended"));
    co_await rt.clock().sleep_for(1500ms);
    auto calls = mic->calls();
    CO_ASSERT_EQ(calls.size(), 4u);
    // This is the third failure in all, which would mean a pause of 4 s had the count been kept.
    // The 40 s of delivery cleared it, so the pause is 1 s again.
    EXPECT_NEAR(std::chrono::duration<double>(calls[3].at - t0).count(), ended->at + 1.0, 1e-9);
    // The device is still named, although it had worked for 40 s before its stream ended.
    EXPECT_EQ(calls[3].failed_devices, (std::vector<std::string>{"Desk"}));
  }());
}

TEST_F(KeeperTest, AConversionErrorFailsTheSideWithTheResamplerText) {
  zuvo_test::SampleRingOptions ring;
  // Gives the ring a shared device rate, which set_rate_latest can change while the stream is
  // running.
  ring.device_rate = 48000;
  auto speaker = ScriptedSide::make({ScriptedSide::start()}, ScriptedSide::fail(CaptureError::Kind::SpeakerStreamSetupFailed), ring);
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Speaker, speaker);
    auto awaited14 = co_await deliver(*speaker);
    EXPECT_EQ(awaited14.size(), 2u);
    // The ratio is the target rate divided by the device rate, so a rate of 0 makes it infinite,
    // and the resampler refuses that.
    speaker->set_rate_latest(0);
    // Ten samples are far from a block, but after a change of rate they are enough to wake the
    // reader.
    speaker->push(10, 0.1f);
    auto e = co_await next();
    CO_ASSERT_TRUE(e);
    EXPECT_EQ(e->what, speaker_failed("invalid resample ratio inf: it must be finite and greater than 0"));
  }());
}

TEST_F(KeeperTest, AStartThatThrowsIsTheSideInitializationFailure) {
  auto mic = ScriptedSide::make({ScriptedSide::throws()});
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Mic, mic);
    auto e = co_await next();
    CO_ASSERT_TRUE(e);
    // The exception does not escape from the keeper: its text becomes the text of the failure
    // event.
    EXPECT_EQ(e->what, mic_failed("scripted start threw"));
    // A start that threw counts as finished, so it does not block the next attempt as a hanging
    // one would.
    EXPECT_FALSE(pending_start(CaptureChannel::Mic));
  }());
}

TEST_F(KeeperTest, TheKeeperEndsWhenItsControlSendersOrItsJoinerAreGone) {
  auto mic = ScriptedSide::make({ScriptedSide::start("A")});
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Mic, mic);
    auto awaited15 = co_await deliver(*mic);
    EXPECT_EQ(awaited15.size(), 2u);
    // The only control sender goes, and the keeper ends by itself; the token is not cancelled in
    // this test before TearDown.
    control.reset();
    auto awaited16 = co_await keeper.join();
    EXPECT_TRUE(awaited16.has_value());
    EXPECT_FALSE(mic->reader_alive(0));
  }());

  auto speaker = ScriptedSide::make({ScriptedSide::start()});
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Speaker, speaker);
    auto awaited17 = co_await deliver(*speaker);
    EXPECT_EQ(awaited17.size(), 2u);
    events.reset();  // the joiner has gone: the next send fails
    // The keeper learns that the joiner has gone only when it sends, so it needs a block to fail
    // on.
    speaker->push(4800, 0.1f);
    auto awaited18 = co_await keeper.join();
    EXPECT_TRUE(awaited18.has_value());
    EXPECT_FALSE(speaker->reader_alive(0));
  }());
}

// A run time held up reads a side's blocks late: the blocks keep the time they entered the ring,
// which is where the joiner places the silences of the timeline.
TEST_F(KeeperTest, SamplesAreStampedWhenTheyEnteredTheRingNotWhenRead) {
  auto mic = ScriptedSide::make({ScriptedSide::start("Desk")});
  rt.block_on([&]() -> Task<void> {
    start(CaptureChannel::Mic, mic, "Desk");
    co_await rt.clock().sleep_for(300ms);
    // The clock stands at 300 ms, so the block is said to have entered at 50 ms and is read 250 ms
    // late.
    const auto entered = rt.clock().now() - 250ms;
    mic->push(4800, 0.5f, entered);
    std::optional<zuvo::runtime::TimePoint> stamp;
    // At most two events are needed: the Ready that the first block brings, then its Samples.
    for (int i = 0; i < 2 && !stamp; ++i) {
      auto got = co_await (events->recv() || rt.clock().sleep_for(1ms));
      CO_ASSERT_TRUE(got.index() == 0 && std::get<0>(got));
      if (auto* samples = std::get_if<SourceEvent::Samples>(&std::get<0>(got)->kind)) stamp = samples->delivered_at;
    }
    CO_ASSERT_TRUE(stamp);
    // Compared exactly, because the time is handed on and not measured again.
    EXPECT_EQ(*stamp, entered);
  }());
}

}  // namespace
