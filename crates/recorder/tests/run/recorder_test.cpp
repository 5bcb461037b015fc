#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "zuvo/audio_actual/async_ring.hpp"
#include "zuvo/audio_actual/capture/joined.hpp"
#include "zuvo/audio_actual/capture/recovery.hpp"

#include "run_support.hpp"
#include "zuvo/recorder/task.hpp"
#include "zuvo/recording/manifest.hpp"
#include "zuvo/runtime/runtime.hpp"

namespace zr = zuvo_recorder;
namespace rec = zuvo_desktop_lib::recording;
namespace cap = zuvo_audio_actual::capture;
namespace fs = std::filesystem;
using namespace zuvo_recorder::run_testing;
using namespace std::chrono_literals;

namespace {

struct RunOptions {
  bool two_channels = true;
  std::optional<std::string> device;
  std::uint64_t piece_frames = zr::PIECE_FRAMES;
  bool with_writer = true;
  std::shared_ptr<std::atomic<bool>> paused;
  std::optional<zuvo::runtime::CancellationToken> stop;  // the run's own when none
};

// A recorder task and its piece writer over a scripted capture.
struct RecorderRun {
  EventLog log;
  zuvo_seal::SecretBytes key;  // the pieces' recording key
  zuvo::runtime::CancellationToken stop;
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  zuvo::runtime::JoinHandle<rec::RecordingSummary> handle;

  RecorderRun(zuvo::runtime::Runtime& rt, const fs::path& dir, std::unique_ptr<zr::CaptureInput> capture,
              RunOptions options = {}) {
    auto [tx, rx] = zr::frames_channel();
    auto [otx, orx] = zuvo::runtime::oneshot<zr::WriterOutcome>();
    const auto source = options.two_channels ? rec::RecordingSource::MicAndSystem : rec::RecordingSource::Mic;
    if (options.with_writer) {
      zr::PieceWriterConfig w;
      w.seal.emplace();
      w.seal->key = *zuvo_seal::random_key();
      key = w.seal->key.copy();
      w.seal->recording_id = *zuvo_seal::new_recording_id();
      w.seal->device_id = *zuvo_seal::new_recording_id();
      w.seal->local_key.assign(60, 1);
      w.dir = dir;
      w.manifest = rec::new_manifest(source, &*w.seal, rec::now_ms());
      w.channels = options.two_channels ? 2 : 1;
      w.piece_frames = options.piece_frames;
      w.on_event = log.sink();
      w.frames = std::move(rx);
      w.outcome.emplace(std::move(otx));
      EXPECT_TRUE(zr::spawn_piece_writer(std::move(w)));
    } else {
      // No writer: its ends are gone before the recorder starts.
      rx = zr::FrameReceiver();
      auto gone = std::move(otx);
    }
    zr::RecorderInputs in;
    in.capture = std::move(capture);
    in.config.dir = dir;
    in.config.device = options.device;
    in.config.two_channels = options.two_channels;
    in.frames = std::move(tx);
    in.writer_outcome.emplace(std::move(orx));
    if (options.stop) stop = *options.stop;
    in.stop = stop;
    if (options.paused) paused = options.paused;
    in.paused = paused;
    in.on_event = log.sink();
    handle = zr::spawn_recorder(rt, std::move(in));
  }

  rec::RecordingSummary join(zuvo::runtime::Runtime& rt) {
    auto result = rt.block_on(handle.join());
    EXPECT_TRUE(result) << result.error().message;
    return result ? std::move(*result) : rec::RecordingSummary{};
  }
};

std::vector<std::int16_t> pcm_of(const zr::SideAudio& audio) {
  auto bytes = zuvo_seal::decode_base64(audio.pcm);
  std::vector<std::int16_t> out;
  if (!bytes) return out;
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
    out.push_back(static_cast<std::int16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)));
  return out;
}

class Recorder : public ::testing::Test {
 protected:
  zuvo::runtime::Runtime rt{zuvo::runtime::Runtime::Options{.worker_threads = 2}};
  TempDir dir;
};

TEST_F(Recorder, StoppedFromOutsideReportsEveryBlockAndNoEnd) {
  Script script;
  script.tones(12);
  RecorderRun run(rt, dir.path(), script.take());
  script.wait_handled();
  run.stop.cancel();
  auto summary = run.join(rt);

  EXPECT_FALSE(summary.error);
  EXPECT_EQ(summary.duration_ms, 1200u);
  EXPECT_EQ(summary.gap_ms, 0u);
  EXPECT_EQ(summary.source, rec::RecordingSource::MicAndSystem);
  EXPECT_NEAR(summary.mic_peak, 0.5f, 1e-3);
  ASSERT_TRUE(summary.system_peak);
  EXPECT_NEAR(*summary.system_peak, 0.25f, 1e-3);
  ASSERT_EQ(summary.pieces.size(), 1u);
  EXPECT_EQ(summary.pieces[0].duration_ms, 1200u);

  // Per block: the 16 kHz audio first, then the level; the piece at the end; no `ended`.
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    expected.push_back("audio");
    expected.push_back("level");
  }
  expected.push_back("piece");
  EXPECT_EQ(run.log.kinds(), expected);
  auto levels = run.log.of<zr::Level>();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    EXPECT_EQ(levels[i].elapsed_ms, 100 * (i + 1));
    ASSERT_TRUE(levels[i].system);
  }
  for (const auto& a : run.log.of<zr::SideAudio>()) EXPECT_EQ(pcm_of(a).size(), 1600u);
}

TEST_F(Recorder, SideStreamAveragesTheSumOfBothSides) {
  Script script;
  script.item(audio_item(std::vector<float>(4800, 1.0f), std::vector<float>(4800, 1.0f)))
      .item(audio_item(std::vector<float>(4800, 0.25f), std::vector<float>(4800, -0.5f)))
      .item(audio_item(std::vector<float>(4800, 0.0f), std::vector<float>(4000, 0.3f)))
      .end();
  RecorderRun run(rt, dir.path(), script.take());
  run.join(rt);
  auto audio = run.log.of<zr::SideAudio>();
  ASSERT_EQ(audio.size(), 3u);
  // Full scale on both sides gives +32,767, not double.
  for (auto s : pcm_of(audio[0])) ASSERT_EQ(s, 32767);
  // (0.25 − 0.5) × 32,767, the fraction cut towards zero.
  for (auto s : pcm_of(audio[1])) ASSERT_EQ(s, -8191);
  // The system side is 4,000 frames long: its missing frames count as 0.0.
  auto third = pcm_of(audio[2]);
  EXPECT_EQ(third[0], 9830);
  EXPECT_EQ(third[1599], 0);
}

TEST_F(Recorder, MicrophoneOnlyRunAnnouncesItsMicrophoneOnce) {
  Script script;
  script.tones(3).end();
  RecorderRun run(rt, dir.path(), script.take(), {.two_channels = false, .device = "USB Mic"});
  auto summary = run.join(rt);
  EXPECT_EQ(summary.source, rec::RecordingSource::Mic);
  EXPECT_FALSE(summary.system_peak);
  auto ready = run.log.of<zr::ChannelReady>();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].channel, rec::RecordingChannel::Mic);
  EXPECT_EQ(ready[0].device, "USB Mic");
  EXPECT_EQ(run.log.kinds().front(), "channelReady");
  for (const auto& level : run.log.of<zr::Level>()) EXPECT_FALSE(level.system);
  // The transcription stream carries the microphone alone: 0.5 × sin, never the system tone.
  auto audio = run.log.of<zr::SideAudio>();
  ASSERT_FALSE(audio.empty());
  int peak = 0;
  for (auto s : pcm_of(audio[0])) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_NEAR(peak, 16383, 200);
}

TEST_F(Recorder, RunPausedFromStartToEndTakesNothing) {
  Script script;
  script.tones(5).end();
  auto paused = std::make_shared<std::atomic<bool>>(true);
  RecorderRun run(rt, dir.path(), script.take(), {.two_channels = false, .paused = paused});
  auto summary = run.join(rt);
  EXPECT_EQ(run.log.kinds(), (std::vector<std::string>{"channelReady", "ended"}));
  EXPECT_EQ(summary.duration_ms, 0u);
  EXPECT_EQ(summary.gap_ms, 0u);
  EXPECT_TRUE(summary.pieces.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "0000.acp"));
}

TEST_F(Recorder, PauseResumeGapsAndOddBlocks) {
  Script script;
  auto paused = std::make_shared<std::atomic<bool>>(false);
  script.tones(2);
  for (int i = 0; i < 3; ++i) {
    script.then([&, i] { if (i == 0) paused->store(true); },
                audio_item(std::vector<float>(4800, 0.9f), std::vector<float>(4800, 0.9f)));
  }
  script.then([&] { paused->store(false); }, gap_item(4800)).item(gap_item(4800));
  std::vector<float> with_nan(4800, 0.0f);
  with_nan[10] = std::numeric_limits<float>::quiet_NaN();
  script.item(audio_item(with_nan, std::vector<float>(4800, 0.0f)));
  // An empty microphone side: counted in the duration, not towards the next level.
  script.item(audio_item({}, std::vector<float>(4800, 0.1f))).end();
  RecorderRun run(rt, dir.path(), script.take(), {.paused = paused});
  auto summary = run.join(rt);

  EXPECT_EQ(summary.duration_ms, 600u);
  EXPECT_EQ(summary.gap_ms, 200u);
  EXPECT_NEAR(summary.mic_peak, 0.5f, 1e-3);  // the paused 0.9 blocks and the NaN do not count
  EXPECT_NEAR(*summary.system_peak, 0.25f, 1e-3);
  auto levels = run.log.of<zr::Level>();
  ASSERT_EQ(levels.size(), 5u);
  EXPECT_EQ(levels[2].elapsed_ms, 300u);  // the first gap block
  EXPECT_EQ(levels[2].mic, 0.0f);
  EXPECT_EQ(levels[2].system, 0.0f);
  EXPECT_EQ(levels[4].elapsed_ms, 500u);
  ASSERT_EQ(summary.pieces.size(), 1u);
  EXPECT_EQ(summary.pieces[0].duration_ms, 600u);
  EXPECT_EQ(summary.error, "the capture ended");
}

TEST_F(Recorder, EndsOfTheCaptureAreReportedOnce) {
  const struct {
    bool two_channels;
    std::optional<cap::CaptureItem> last;
    const char* error;
  } cases[] = {
      {true, std::nullopt, "the capture ended"},
      {false, cap::CaptureItem(cap::CaptureError(cap::CaptureError::Kind::MicStreamEnded)), "mic_stream_ended"},
      {false, cap::CaptureItem(cap::CaptureError(cap::CaptureError::Kind::MicResampleFailed)), "mic_resample_failed"},
  };
  for (const auto& c : cases) {
    TempDir folder;
    Script script;
    script.tones(3);
    if (c.last) script.item(*c.last);
    script.end();
    RecorderRun run(rt, folder.path(), script.take(), {.two_channels = c.two_channels});
    auto summary = run.join(rt);
    EXPECT_EQ(summary.error, c.error);
    auto ended = run.log.of<zr::Ended>();
    ASSERT_EQ(ended.size(), 1u) << c.error;
    EXPECT_EQ(ended[0].error, c.error);
    EXPECT_EQ(run.log.kinds().back(), "ended");
    EXPECT_EQ(summary.pieces.size(), 1u);
  }
}

TEST_F(Recorder, CaptureSideEventsBecomeStatusEvents) {
  Script script;
  script.item(cap::CaptureEvent(cap::ChannelReadyEvent{cap::CaptureChannel::Speaker, std::nullopt}))
      .item(cap::CaptureEvent(cap::ChannelReadyEvent{cap::CaptureChannel::Mic, "Built-in"}))
      .item(cap::CaptureEvent(cap::ChannelFailedEvent{
          cap::CaptureChannel::Mic, cap::CaptureError::mic_initialization_failed("audio stream ended")}))
      .tones(1)
      .end();
  RecorderRun run(rt, dir.path(), script.take());
  run.join(rt);
  auto ready = run.log.of<zr::ChannelReady>();
  ASSERT_EQ(ready.size(), 2u);  // a joined capture announces its own sides
  EXPECT_EQ(ready[0].channel, rec::RecordingChannel::System);
  EXPECT_FALSE(ready[0].device);
  EXPECT_EQ(ready[1].device, "Built-in");
  auto failed = run.log.of<zr::ChannelFailed>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].error, "microphone capture initialization failed: audio stream ended");
}

// A tone that runs until the stop is recorded up to the stop's moment: the block in the making
// when the stop comes is drained from the capture, not dropped with it.
TEST_F(Recorder, AToneThatRunsToTheStopIsKeptUpToTheStop) {
  namespace ring = zuvo_audio_actual::async_ring;
  namespace recovery = cap::recovery;
  using Clock = std::chrono::steady_clock;
  // A microphone that the test feeds like a device; the system side never starts.
  struct Fed {
    std::mutex mutex;
    std::optional<ring::SampleProducer> producer;
  };
  auto fed = std::make_shared<Fed>();
  recovery::SourceStarter mic = [fed](const std::optional<std::string>&, const std::vector<std::string>&) -> recovery::StartResult {
    auto made = ring::SampleRing::create();
    auto reader = ring::ChunkReaderBuilder(std::move(made.consumer)).device_rate(48000).target_rate(48000).chunk_frames(4800).build();
    if (!reader) return zuvo::Err{cap::CaptureError(cap::CaptureError::Kind::MicStreamSetupFailed)};
    std::lock_guard lock(fed->mutex);
    fed->producer.emplace(std::move(made.producer));
    return recovery::StartedSource{"Desk", std::move(*reader)};
  };
  recovery::SourceStarter system = [](const std::optional<std::string>&, const std::vector<std::string>&) -> recovery::StartResult {
    return zuvo::Err{cap::CaptureError(cap::CaptureError::Kind::SpeakerStreamSetupFailed)};
  };
  const auto capture_start = Clock::now();
  auto stream = rt.block_on([&]() -> zuvo::runtime::Task<zuvo::Result<cap::stream::CaptureStream, std::string>> {
    co_return cap::stream::start_capture_stream_with(cap::CaptureStreamConfig{}, mic, system);
  }());
  ASSERT_TRUE(stream);
  RecorderRun run(rt, dir.path(), zr::capture_input(std::move(*stream)));
  for (int i = 0; i < 10000; ++i) {
    {
      std::lock_guard lock(fed->mutex);
      if (fed->producer) break;
    }
    std::this_thread::sleep_for(1ms);
  }

  // 10.5 blocks of a 440 Hz tone in 10 ms pieces, at the pace of a device; then the stop.
  constexpr std::size_t kPiece = 480, kPieces = 105;
  const auto first = Clock::now();
  for (std::size_t k = 0; k < kPieces; ++k) {
    std::this_thread::sleep_until(first + (k + 1) * 10ms);
    const auto piece = sine(kPiece, 440, 0.5f, k * kPiece);
    std::lock_guard lock(fed->mutex);
    ASSERT_TRUE(fed->producer);
    fed->producer->push(piece);
  }
  const auto stop_moment = Clock::now();
  run.stop.cancel();
  auto summary = run.join(rt);

  EXPECT_FALSE(summary.error);
  // Every sample of the tone, after the start-up's silence: the audio reaches from the tone's
  // first piece to the stop's moment, within a block; and the whole is no longer than the
  // wall-clock time from the capture's start (taken before it was asked for) to the stop. The
  // start-up's silence ends a block before the first block's delivery stamp, which a busy machine
  // takes a few milliseconds late: the margin allows that, far from the block (100 ms) that a
  // silence counted over the first block would add.
  EXPECT_NEAR(double(summary.duration_ms - summary.gap_ms), double(kPiece * kPieces) / 48.0, 1.0);
  const auto tone_ms = std::chrono::duration<double, std::milli>(stop_moment - first).count();
  EXPECT_NEAR(double(summary.duration_ms - summary.gap_ms), tone_ms, 100.0);
  const auto wall_ms = std::chrono::duration<double, std::milli>(stop_moment - capture_start).count();
  EXPECT_LE(double(summary.duration_ms), wall_ms + 20.0);

  // The last piece ends with the tone.
  ASSERT_EQ(summary.pieces.size(), 1u);
  auto opened = open_sealed_piece(read_file(summary.pieces[0].path), run.key.data());
  ASSERT_TRUE(opened);
  auto decoded = decode(*opened);
  ASSERT_TRUE(decoded.ok);
  auto voice = channel_of(decoded.samples, 2, 0);
  ASSERT_GE(voice.size(), 960u);
  double sum = 0;
  for (std::size_t i = voice.size() - 960; i < voice.size(); ++i) sum += double(voice[i]) * voice[i];
  EXPECT_GT(std::sqrt(sum / 960.0), 0.25);  // 0.35 for the tone, 0 for silence
}

// A capture that always has its next block ready (a recorder running behind it) is read
// without waits, and still the stop ends the run within a few blocks, every block handed over
// counted once and in order.
TEST_F(Recorder, AStopIsHeardWhileEveryBlockIsAlreadyThere) {
  // The run owns its input and drops it when it ends, so what the input saw is counted here.
  struct Seen {
    std::uint64_t handed = 0, after_stop = 0, waited = 0;
  };
  class AlwaysReady final : public zr::CaptureInput {
   public:
    AlwaysReady(zuvo::runtime::CancellationToken stop, std::uint64_t stop_after, Seen& seen)
        : stop_(std::move(stop)), stop_after_(stop_after), seen_(seen) {}
    zuvo::runtime::Task<std::optional<cap::CaptureItem>> next() override {
      ++seen_.waited;
      co_return try_next();
    }
    std::optional<cap::CaptureItem> try_next() override {
      if (seen_.handed == kLimit) return std::nullopt;
      if (seen_.handed == stop_after_) stop_.cancel();
      if (stop_.is_cancelled()) ++seen_.after_stop;
      const std::uint64_t at = seen_.handed++ * 4800;
      return audio_item(sine(4800, 440, 0.5f, at), sine(4800, 1000, 0.25f, at));
    }
    const std::uint64_t kLimit = 2000;

   private:
    zuvo::runtime::CancellationToken stop_;
    std::uint64_t stop_after_;
    Seen& seen_;
  };
  zuvo::runtime::CancellationToken stop;
  Seen seen;
  RunOptions options;
  options.stop = stop;
  RecorderRun run(rt, dir.path(), std::make_unique<AlwaysReady>(stop, 20, seen), options);
  auto summary = run.join(rt);

  EXPECT_FALSE(summary.error);
  EXPECT_EQ(seen.waited, 0u);
  // Each look at the stop comes first with even odds: 40 blocks past it is 2^-40 unlucky.
  EXPECT_LT(seen.after_stop, 40u);
  EXPECT_EQ(summary.duration_ms, seen.handed * 100);
  const auto levels = run.log.of<zr::Level>();
  ASSERT_EQ(levels.size(), seen.handed);
  for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(levels[i].elapsed_ms, 100 * (i + 1));
}

TEST_F(Recorder, WriterAtItsPieceLimitEndsTheRunWithItsError) {
  Script script;
  for (int i = 0; i < 700; ++i) script.item(audio_item(sine(4800, 440, 0.3f, i * 4800ull), {}));
  script.end();
  RecorderRun run(rt, dir.path(), script.take(), {.two_channels = false, .piece_frames = 4800});
  auto summary = run.join(rt);
  const std::string limit = "writing a piece failed: a run holds at most 620 pieces";
  EXPECT_EQ(summary.error, limit);
  EXPECT_EQ(summary.pieces.size(), 620u);
  auto ended = run.log.of<zr::Ended>();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].error, limit);
  EXPECT_EQ(run.log.of<zr::PieceFinished>().size(), 620u);
}

TEST_F(Recorder, WriterThatNeverAnswers) {
  Script script;
  script.tones(2);
  RecorderRun run(rt, dir.path(), script.take(), {.with_writer = false});
  auto summary = run.join(rt);
  EXPECT_EQ(summary.error, "the piece writer stopped unexpectedly");
  EXPECT_TRUE(summary.pieces.empty());
  auto ended = run.log.of<zr::Ended>();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].error, "the piece writer stopped unexpectedly");
}

TEST(RecorderConfigCheck, RefusesWhatOpusPiecesCannotHold) {
  zr::RecorderConfig c;
  EXPECT_TRUE(zr::check_recorder_config(c));
  c.sample_rate = 44100;
  EXPECT_EQ(zr::check_recorder_config(c).error(), "pieces are Opus: capture at 48 kHz");
  c.sample_rate = 48000;
  c.piece_seconds = 0;
  EXPECT_EQ(zr::check_recorder_config(c).error(), "pieces must be at least a second long");
}

}  // namespace
