// The joined capture against a private PulseAudio server (no PipeWire daemon): the microphone
// through ALSA's "default" and the pulse plugin, the system side through the PulseAudio monitor
// fallback. A 440 Hz tone plays into the default sink "spk" (what the computer plays) and a 1 kHz
// tone into "micfeed" (heard on the default source "mic").
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "joined_support.hpp"
#include "server_fixture.hpp"
#include "zuvo/audio_utils/playback.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/test_servers/process.hpp"

namespace joined_test {
namespace {

using zuvo::logging::testing::CaptureSink;
using zuvo::test_servers::PulseAudioServer;
using Kind = CaptureError::Kind;

const CaptureStreamConfig kConfig{std::nullopt, 4800, 48000, false};

// The two tones of these tests: 440 Hz into what the computer plays, 1 kHz into the microphone,
// both playing for `seconds` before this returns.
::testing::AssertionResult play_both_tones(ServerFixture<PulseAudioServer>& pa, int seconds) {
  if (!pa->play_tone("spk", 440, seconds)) return ::testing::AssertionFailure() << "440 Hz tone not started";
  if (!pa->play_tone("micfeed", 1000, seconds)) return ::testing::AssertionFailure() << "1 kHz tone not started";
  if (!pa.wait_playing(2)) return ::testing::AssertionFailure() << "tones not playing";
  return ::testing::AssertionSuccess();
}

// Starts the joined capture and reads until both sides have been up for 20 blocks.
void start_until_both_up(ServerFixture<PulseAudioServer>& pa, std::optional<CaptureStream>& s, Reading& r,
                         std::size_t& both_ready_at) {
  s = start(kConfig);
  read_until(*s, r, both_ready_then(20), 20s);
  ASSERT_FALSE(r.timed_out) << describe(r) << pa->logs();
  ASSERT_NO_FATAL_FAILURE(expect_both_sides_up(r, both_ready_at));
}

TEST(JoinedPulseAudio, BothTonesArriveOnTheirSidesInBlocksOf4800) {
  ServerFixture<PulseAudioServer> pa;
  const auto threads_before = capture_threads().size();
  ASSERT_TRUE(play_both_tones(pa, 25));
  CaptureSink logs;

  std::optional<CaptureStream> s;
  Reading r;
  std::size_t both_ready_at = 0;
  ASSERT_NO_FATAL_FAILURE(start_until_both_up(pa, s, r, both_ready_at));
  // Nothing comes before the first side is ready.
  ASSERT_FALSE(r.seen.empty());
  EXPECT_TRUE(as_ready(r.seen.front())) << describe(r);

  for (const auto& a : audio_after(r, 0)) {
    ASSERT_EQ(a.mic->size(), 4800u);
    ASSERT_EQ(a.speaker->size(), 4800u);
  }
  // Past the first half second, the microphone carries 1 kHz and the system side 440 Hz.
  const auto blocks = audio_after(r, both_ready_at);
  std::size_t mic_tone = 0, speaker_tone = 0;
  for (std::size_t i = 5; i < blocks.size(); ++i) {
    mic_tone += carries(blocks[i].mic, 1000, 440);
    speaker_tone += carries(blocks[i].speaker, 440, 1000);
  }
  EXPECT_GE(mic_tone, 13u) << "of " << blocks.size() - 5;
  EXPECT_GE(speaker_tone, 13u) << "of " << blocks.size() - 5;

  // Only PulseAudio runs: the system side fell back from PipeWire.
  EXPECT_FALSE(logs.find("pipewire_capture_unavailable", kSpeakerTarget).empty());

  drop(s);
  EXPECT_TRUE(wait_capture_ended(threads_before, 10s)) << join_names(capture_threads());
}

TEST(JoinedPulseAudio, ServerThatDiesGivesChannelFailedThenGapsAndDroppingEndsTheCapture) {
  ServerFixture<PulseAudioServer> pa;
  // The clients of this process exchange audio with the server over the socket, not over
  // shared memory. With shared memory, a server that dies while ALSA's pulse plugin holds part
  // of a received block (it keeps a block across reads shorter than the block) deadlocks the
  // plugin: libpulse's main loop waits under its lock for that block to be released, and the
  // plugin's next call waits for the lock (alsa-plugins 1.2.7, libpulse 16.1). The stream's
  // close then never returns: the capture leaves it behind on its clean-up thread, which this
  // test's check that every capture thread ends would count. The microphone tests cover that
  // case (MicPulse.ServerThatDiesMidCaptureNeverBlocksTheNextStart).
  const std::string client_conf = pa->home() + "/client-no-shm.conf";
  std::ofstream(client_conf) << "enable-shm = no\nenable-memfd = no\n";
  zuvo::test_servers::ScopedEnv no_shm;
  no_shm.set("PULSE_CLIENTCONFIG", client_conf);
  const auto threads_before = capture_threads().size();
  ASSERT_TRUE(play_both_tones(pa, 30));

  std::optional<CaptureStream> s = start(kConfig);
  Reading before;
  read_until(*s, before, both_ready_then(5), 20s);
  ASSERT_FALSE(before.timed_out) << describe(before) << pa->logs();
  ASSERT_FALSE(before.ended);

  ASSERT_EQ(::kill(pa->daemon_pid(), SIGKILL), 0);
  const auto killed_at = std::chrono::steady_clock::now();

  // Both sides fail (the microphone at once, the system side at the latest by its keeper's 5 s
  // watchdog), then the silence goes on as Gap blocks.
  Reading after;
  read_until(
      *s, after,
      [](const Reading& r) {
        auto mic = find_failed(r, CaptureChannel::Mic);
        auto spk = find_failed(r, CaptureChannel::Speaker);
        if (!mic || !spk) return false;
        // Past the first catch-up burst: the silence keeps pace with the clock for 1.5 s.
        const auto both_down_at = r.seen[std::max(*mic, *spk)].at;
        return as_gap(r.seen.back()) && r.seen.back().at - both_down_at >= 1500ms;
      },
      30s);
  ASSERT_FALSE(after.timed_out) << describe(after);
  ASSERT_FALSE(after.ended) << describe(after);
  EXPECT_TRUE(after.errors.empty());

  const std::set<std::string> side_ended{"audio stream ended", "audio stream stopped delivering frames"};
  const auto mic_failed = *find_failed(after, CaptureChannel::Mic);
  const auto spk_failed = *find_failed(after, CaptureChannel::Speaker);
  for (const auto index : {mic_failed, spk_failed}) {
    const auto& seen = after.seen[index];
    const auto* failed = as_failed(seen);
    EXPECT_EQ(failed->error.kind(), failed->channel == CaptureChannel::Mic ? Kind::MicStreamInitializationFailed
                                                                            : Kind::SpeakerStreamInitializationFailed);
    EXPECT_TRUE(side_ended.count(failed->error.text())) << failed->error.debug();
    EXPECT_LT(seen.at - killed_at, 8s) << failed->error.debug();
  }

  // After both failed: no side comes back, no Audio; Gap blocks of shared zeros of at most 4,800
  // samples cover the time since the last Audio block.
  const auto both_down = std::max(mic_failed, spk_failed);
  EXPECT_FALSE(find_ready(after, CaptureChannel::Mic)) << describe(after);
  EXPECT_FALSE(find_ready(after, CaptureChannel::Speaker)) << describe(after);
  std::optional<std::chrono::steady_clock::time_point> last_audio_at;
  for (const auto* r : {&before, &after}) {
    for (const auto& seen : r->seen) {
      if (as_audio(seen)) last_audio_at = seen.at;
    }
  }
  ASSERT_TRUE(last_audio_at);
  std::uint64_t gap_samples = 0;
  std::optional<std::chrono::steady_clock::time_point> last_gap_at;
  for (std::size_t i = 0; i < after.seen.size(); ++i) {
    const auto& seen = after.seen[i];
    if (i > both_down) {
      EXPECT_FALSE(as_audio(seen)) << describe(after);
    }
    if (const auto* gap = as_gap(seen)) {
      EXPECT_GT(i, both_down);
      ASSERT_TRUE(gap->mic);
      EXPECT_EQ(gap->mic, gap->speaker);
      EXPECT_LE(gap->mic->size(), 4800u);
      EXPECT_GT(gap->mic->size(), 0u);
      EXPECT_TRUE(std::all_of(gap->mic->begin(), gap->mic->end(), [](float v) { return v == 0.0f; }));
      gap_samples += gap->mic->size();
      last_gap_at = seen.at;
    }
  }
  ASSERT_TRUE(last_gap_at);
  const double silence_s = static_cast<double>(gap_samples) / 48000.0;
  const double wall_s = std::chrono::duration<double>(*last_gap_at - *last_audio_at).count();
  EXPECT_NEAR(silence_s, wall_s, 0.3);

  // Dropping the stream ends every capture thread and start-up worker promptly.
  const auto dropped_at = std::chrono::steady_clock::now();
  drop(s);
  EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, 1s);
  EXPECT_TRUE(wait_capture_ended(threads_before, 10s)) << join_names(capture_threads());
}

// A meeting application plays on one output ("spk", a headset say) while the default output is
// another ("speakers"), records the microphone, both with a low latency, and closes both streams
// again, ten times during the capture. The system side follows the output being played to; the
// program's own silence plays on the default output, as during a recording. Neither side of the
// capture may drop out for even one 20 ms window. The fixture's keep-alive readers are left out,
// so that the server's latency follows the streams that are there, as on a desktop: it shrinks
// while the other application runs and grows again when it leaves.
TEST(JoinedPulseAudio, NoDropoutWhileAnotherApplicationComesAndGoes) {
  PulseAudioServer::Options options;
  options.keep_alive = false;
  ServerFixture<PulseAudioServer> pa(options);
  const auto threads_before = capture_threads().size();
  ASSERT_TRUE(pa->load_module("module-null-sink", {"sink_name=speakers", "rate=48000"}));
  ASSERT_TRUE(pa->set_default_sink("speakers"));
  ASSERT_TRUE(play_both_tones(pa, 90));
  const std::string quiet = pa->home() + "/quiet.wav";
  const auto made =
      zuvo::test_servers::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", quiet, "trim", "0", "60"}, {}, 30s);
  ASSERT_TRUE(made && made->ok());
  auto silence = zuvo_audio_utils::playback::SilencePlayback::start();
  ASSERT_TRUE(silence) << silence.error();
  ASSERT_TRUE(pa.wait_playing(3));
  CaptureSink logs;

  std::optional<CaptureStream> s = start(kConfig);
  Reading r;
  read_until(*s, r, both_ready_then(10), 20s);
  ASSERT_FALSE(r.timed_out) << describe(r) << pa->logs();
  std::size_t both_ready_at = 0;
  ASSERT_NO_FATAL_FAILURE(expect_both_sides_up(r, both_ready_at));
  const auto monitor = logs.find("connecting_to_monitor_device", kSpeakerTarget);
  ASSERT_EQ(monitor.size(), 1u);
  EXPECT_EQ(monitor[0].field("zuvo.audio.device"), "spk.monitor");
  const double checked_from_s = double(blocks_read(r)) * 0.1;

  // The capture is read for 1 s with the other application and 2.5 s after it each time.
  StallWatch starved;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> timeline;
  for (int round = 0; round < 10; ++round) {
    auto recording = pa->spawn_client(
        {"parec", "--latency-msec=10", "--client-name=FakeMeetingApp", "-d", "mic", "--raw"});
    ASSERT_TRUE(recording) << recording.error();
    auto playing =
        pa->spawn_client({"paplay", "--latency-msec=10", "--client-name=FakeMeetingApp", "-d", "spk", quiet});
    ASSERT_TRUE(playing) << playing.error();
    timeline.emplace_back("other application " + std::to_string(round) + " started", std::chrono::steady_clock::now());
    read_until(*s, r, blocks_beyond(r, 10), 20s);
    ASSERT_FALSE(r.timed_out || r.ended) << describe(r);
    pa->stop_tone(*recording);
    pa->stop_tone(*playing);
    timeline.emplace_back("other application " + std::to_string(round) + " stopped", std::chrono::steady_clock::now());
    read_until(*s, r, blocks_beyond(r, 25), 20s);
    ASSERT_FALSE(r.timed_out || r.ended) << describe(r);
  }

  // The joiner sends zeros for a side whose blocks come half a second late. On a machine loaded
  // far beyond its cores one side's threads are now and then not run for that long: a silent
  // stretch read within a second of a time when this whole process was not run, or one of a
  // single block (0.1 s), is reported, not failed. What this test guards against are the bursts
  // of a server's high latency, which leave stretches of 0.5 s and more, again and again. On
  // failure, the timeline: when the other application came and went, when the process was not
  // run, each silent stretch and each block the joiner filled with zeros.
  const auto stalls = starved.stop();
  const auto dropouts = silent_windows(r, checked_from_s);
  const auto origin = r.seen.front().at;
  auto ms = [&](std::chrono::steady_clock::time_point t) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - origin).count());
  };
  std::string when;
  std::size_t unexplained = 0;
  for (const auto& [what, at] : timeline) when += "  " + ms(at) + " ms: " + what + "\n";
  for (const auto& [from, to] : stalls) when += "  " + ms(from) + "-" + ms(to) + " ms: this process not run\n";
  for (const auto& d : dropouts) {
    const bool starved_then = std::any_of(stalls.begin(), stalls.end(), [&](const StallWatch::Span& stall) {
      return stall.first <= d.last_read_at && stall.second + 1s >= d.first_read_at;
    });
    const bool one_block = d.to_s - d.from_s < 0.1 + 1e-6;
    unexplained += !starved_then && !one_block;
    when += "  " + ms(d.first_read_at) + "-" + ms(d.last_read_at) + " ms: " + std::string(channel_name(d.channel)) +
            " silent from " + std::to_string(d.from_s) + " to " + std::to_string(d.to_s) + " s of the output" +
            (starved_then ? " (process not run)" : one_block ? " (one block)" : "") + "\n";
  }
  for (const auto& seen : r.seen) {
    const auto* a = as_audio(seen);
    if (!a) continue;
    for (const auto* side : {&a->mic, &a->speaker}) {
      if (std::all_of((*side)->begin(), (*side)->end(), [](float v) { return v == 0.0f; })) {
        when += "  " + ms(seen.at) + " ms: a zero " + (side == &a->mic ? "Mic" : "Speaker") + " block\n";
      }
    }
  }
  EXPECT_EQ(unexplained, 0u) << dropouts.size() << " silent stretches\n" << when << describe(r);
  if (!dropouts.empty() && unexplained == 0) {
    std::cerr << "silent stretches of an overloaded machine:\n" << when;
  }
  EXPECT_FALSE(find_failed(r, CaptureChannel::Mic)) << describe(r);
  EXPECT_FALSE(find_failed(r, CaptureChannel::Speaker)) << describe(r);

  drop(s);
  silence->reset();  // its threads end too before the server goes
  EXPECT_TRUE(wait_capture_ended(threads_before, 10s)) << join_names(capture_threads());
}

// Every worker of the run time is held for 3 s, longer than a side's ring holds (about 1.4 s), while
// both tones play: the readers cannot drain the rings, which overflow. The recording still keeps
// the wall clock: the audio read over the stretch that spans the hold is as long as that stretch,
// and the tones are where they belong once the run time is free again.
TEST(JoinedPulseAudio, ARunTimeHeldLongerThanTheRingsHoldKeepsTheWallClock) {
  ServerFixture<PulseAudioServer> pa;
  const auto threads_before = capture_threads().size();
  ASSERT_TRUE(play_both_tones(pa, 40));
  CaptureSink logs;

  std::optional<CaptureStream> s;
  Reading r;
  std::size_t both_ready_at = 0;
  ASSERT_NO_FATAL_FAILURE(start_until_both_up(pa, s, r, both_ready_at));
  // Settled: the stream keeps pace, nothing is waiting to be read.
  read_until(*s, r, blocks_beyond(r, 10), 20s);
  ASSERT_FALSE(r.timed_out || r.ended) << describe(r);
  const std::size_t before_hold = blocks_read(r);
  const auto frames_to = [&](std::size_t blocks) {
    std::uint64_t n = 0;
    std::size_t counted = 0;
    for (const auto& seen : r.seen) {
      if (counted == blocks) break;
      if (const auto* a = as_audio(seen)) {
        n += std::max(a->mic->size(), a->speaker->size()), ++counted;
      } else if (const auto* g = as_gap(seen)) {
        n += g->mic->size(), ++counted;
      }
    }
    return n;
  };
  const std::uint64_t frames_before = frames_to(before_hold);
  const auto read_before = std::chrono::steady_clock::now();

  // Every worker sleeps at once (each waits until all are asleep, so no two land on one worker).
  const int workers = 4;
  std::atomic<int> asleep{0};
  for (int i = 0; i < workers; ++i) {
    asio::post(runtime().executor(), [&asleep, workers] {
      asleep.fetch_add(1);
      while (asleep.load() < workers) std::this_thread::yield();
      std::this_thread::sleep_for(3s);
    });
  }
  while (asleep.load() < workers) std::this_thread::sleep_for(1ms);
  // Read on for 5 s past the hold.
  std::this_thread::sleep_for(3s);
  read_until(*s, r, [](const Reading&) { return false; }, 5s);
  ASSERT_FALSE(r.ended) << describe(r);
  const auto read_after = std::chrono::steady_clock::now();
  const double wall_s = std::chrono::duration<double>(read_after - read_before).count();
  const double audio_s = double(frames_to(blocks_read(r)) - frames_before) / 48000.0;
  ASSERT_FALSE(logs.find("samples_dropped", "zuvo_audio_actual::async_ring").empty()) << "the rings never overflowed";
  ASSERT_FALSE(logs.find("mic_samples_dropped", "zuvo_audio_actual::async_ring").empty()) << "the rings never overflowed";
  EXPECT_NEAR(audio_s, wall_s, 0.4) << audio_s << " s of audio over " << wall_s << " s\n" << describe(r);
  // Over the last 2 s the sides are paired again: each block carries both tones.
  const auto blocks = audio_after(r, 0);
  ASSERT_GE(blocks.size(), 20u);
  std::size_t both = 0;
  for (std::size_t i = blocks.size() - 20; i < blocks.size(); ++i) {
    both += carries(blocks[i].mic, 1000, 440) && carries(blocks[i].speaker, 440, 1000);
  }
  EXPECT_GE(both, 18u);
  EXPECT_FALSE(find_failed(r, CaptureChannel::Mic)) << describe(r);
  EXPECT_FALSE(find_failed(r, CaptureChannel::Speaker)) << describe(r);

  drop(s);
  EXPECT_TRUE(wait_capture_ended(threads_before, 10s)) << join_names(capture_threads());
}

}  // namespace
}  // namespace joined_test
