// System-audio pieces that need no sound server: the ring writer, the terminate channel, and
// the start's failures when no server can be reached or no thread can be made.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "speaker/linux/pipewire_capture.hpp"
#include "speaker/linux/speaker_control.hpp"
#include "speaker/push_first_channel.hpp"
#include "zuvo/audio_actual/async_ring.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/test_servers/process.hpp"

namespace zuvo_audio_actual::speaker::linux {
namespace {

using async_ring::SampleRing;
using async_ring::SampleRingOptions;
using capture::CaptureError;

// Copies each float's in-memory bytes one after another, so the samples of a frame stay adjacent:
// {{0.1, -0.1}, {0.2, -0.2}} becomes 16 bytes in the order 0.1, -0.1, 0.2, -0.2. Frame lengths are
// not checked; the caller keeps them equal to the channel count it passes on.
std::vector<std::byte> interleaved(const std::vector<std::vector<float>>& frames) {
  std::vector<std::byte> out;
  for (const auto& frame : frames) {
    for (float sample : frame) {
      const auto* bytes = reinterpret_cast<const std::byte*>(&sample);
      out.insert(out.end(), bytes, bytes + sizeof sample);
    }
  }
  return out;
}

// Reads back all that was pushed into the ring. It moves the consumer out and stops the producer,
// so it works once per ring and only after the last push.
std::vector<float> drain(SampleRing& ring) {
  async_ring::ChunkReaderBuilder builder(std::move(ring.consumer));
  // Equal device and target rates leave the values unconverted, so they can be compared exactly.
  // The chunk is longer than what the cases push, so their samples come out as one last short
  // block.
  builder.device_rate(48000).target_rate(48000).chunk_frames(100000);
  auto reader = std::move(builder).build();
  EXPECT_TRUE(reader.has_value());
  // Without the stop the reader would keep waiting to fill its chunk, and the loop below would end
  // with nothing collected.
  ring.producer.stop();
  std::vector<float> out;
  while (true) {
    auto item = reader->poll_next();
    if (auto* block = std::get_if<std::vector<float>>(&item)) {
      out.insert(out.end(), block->begin(), block->end());
    } else {
      // Anything that is not a block ends the loop, whether that is the end, an error or nothing
      // ready yet.
      break;
    }
  }
  return out;
}

TEST(PushFirstChannel, KeepsChannelZeroOfWholeFramesOnly) {
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    std::uint32_t channels;
    std::size_t scratch;
    rt_ring::PushCounts counts;
    std::vector<float> ring;
  };
  auto stereo = interleaved({{0.1f, -0.1f}, {0.2f, -0.2f}, {0.3f, -0.3f}});
  auto ten_bytes = interleaved({{0.5f, -0.5f}});
  // Two stray bytes after one 8-byte stereo frame: 10 / 8 leaves one whole frame, and the
  // remainder must not reach the ring.
  ten_bytes.push_back(std::byte{1});
  ten_bytes.push_back(std::byte{2});
  // The counts are samples pushed, then samples dropped for want of room. Input that yields no
  // frame, an empty scratch and zero channels all give {0, 0}, not a drop. With a scratch of 2,
  // the three kept samples need more than one batch, and their order must survive that.
  const Case cases[] = {
      {"stereo keeps the left channel", stereo, 2, 8192, {3, 0}, {0.1f, 0.2f, 0.3f}},
      {"10 bytes of 2 channels is one frame", ten_bytes, 2, 8192, {1, 0}, {0.5f}},
      {"batches smaller than the buffer", stereo, 2, 2, {3, 0}, {0.1f, 0.2f, 0.3f}},
      {"mono", interleaved({{1.0f}, {-1.0f}}), 1, 8192, {2, 0}, {1.0f, -1.0f}},
      {"shorter than a frame", interleaved({{0.5f}}), 2, 8192, {0, 0}, {}},
      {"no scratch", stereo, 2, 0, {0, 0}, {}},
      {"no channels", stereo, 0, 8192, {0, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ring = SampleRing::create(SampleRingOptions{true, 48000});
    std::vector<float> scratch(c.scratch, 0.0f);
    EXPECT_EQ(rt_ring::push_first_channel(c.bytes, c.channels, scratch, ring.producer), c.counts);
    EXPECT_EQ(drain(ring), c.ring);
  }
}

// The ring is filled to 100 samples below its capacity, then 1024 stereo frames offer 1024 left
// samples: 100 fit and 1024 - 100 = 924 are dropped.
TEST(PushFirstChannel, FullRingCountsWhatDoesNotFit) {
  SampleRingOptions options{true, 48000};
  auto ring = SampleRing::create(options);
  std::vector<float> fill(async_ring::kRingCapacity - 100, 0.0f);
  // The numbers below hold only if the whole filler went in, so a partial push ends the test here.
  ASSERT_EQ(ring.producer.push(fill), fill.size());
  std::vector<std::vector<float>> frames(1024, std::vector<float>{0.25f, 0.0f});
  std::vector<float> scratch(8192, 0.0f);
  const auto counts = rt_ring::push_first_channel(interleaved(frames), 2, scratch, ring.producer);
  EXPECT_EQ(counts, (rt_ring::PushCounts{100, 924}));
  // The producer's running total matches the returned count because the filler lost nothing.
  EXPECT_EQ(ring.producer.dropped(), 924u);
}

TEST(ChunkBytes, StartAtTheChunkOffsetWithinTheBlock) {
  std::array<std::byte, 64> memory{};
  struct Case {
    const char* name;
    std::uint32_t maxsize, offset, size;
    std::ptrdiff_t expected_start;
    std::size_t expected_size;
  };
  // The range is cut to the block: offset 48 with size 32 would end at 80, so only 64 - 48 = 16
  // bytes remain, and offset 100 leaves none.
  const Case cases[] = {
      {"whole block", 64, 0, 64, 0, 64},
      {"offset applied", 64, 16, 32, 16, 32},
      {"size cut at the block's end", 64, 48, 32, 48, 16},
      {"size above the block", 64, 0, 1000, 0, 64},
      {"offset past the block", 64, 100, 8, 64, 0},
      {"empty chunk", 64, 8, 0, 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spa_chunk chunk{};
    chunk.offset = c.offset;
    chunk.size = c.size;
    spa_data block{};
    block.maxsize = c.maxsize;
    block.data = memory.data();
    block.chunk = &chunk;
    const auto bytes = chunk_bytes(block);
    EXPECT_EQ(bytes.size(), c.expected_size);
    // An empty range has no meaningful start, so expected_start goes unchecked in the last two
    // cases.
    if (!bytes.empty()) {
      EXPECT_EQ(bytes.data() - memory.data(), c.expected_start);
    }
  }
  spa_chunk chunk{};
  // A non-zero size makes sure that the empty results below come from the null data or the null
  // chunk, not from an empty chunk.
  chunk.size = 8;
  spa_data no_memory{};
  no_memory.maxsize = 64;
  no_memory.chunk = &chunk;
  EXPECT_TRUE(chunk_bytes(no_memory).empty());
  spa_data no_chunk{};
  no_chunk.maxsize = 64;
  no_chunk.data = memory.data();
  EXPECT_TRUE(chunk_bytes(no_chunk).empty());
}

TEST(TerminateChannel, OneByteForABatchAndTheCountOnReceipt) {
  auto made = TerminateChannel::create();
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TerminateChannel>>(made));
  auto channel = std::get<std::shared_ptr<TerminateChannel>>(made);
  // The descriptor must not leak into programs this process executes.
  EXPECT_TRUE(::fcntl(channel->read_fd(), F_GETFD) & FD_CLOEXEC);

  pollfd readable{channel->read_fd(), POLLIN, 0};
  // A timeout of 0 makes poll report the present state without waiting; it rewrites revents on
  // each call, so the same pollfd serves throughout.
  EXPECT_EQ(::poll(&readable, 1, 0), 0);
  send_terminate(*channel);
  send_terminate(*channel);
  send_terminate(*channel);
  ASSERT_EQ(::poll(&readable, 1, 0), 1);
  EXPECT_EQ(channel->take(), 3u);
  // Only one byte was written for the three messages: the pipe is empty again.
  EXPECT_EQ(::poll(&readable, 1, 0), 0);
  // Taking the batch must also re-arm the channel: if the next message wrote no byte, a loop
  // polling this descriptor would never wake for it.
  send_terminate(*channel);
  ASSERT_EQ(::poll(&readable, 1, 0), 1);
  EXPECT_EQ(channel->take(), 1u);
}

// Points both sound-server clients at an empty runtime folder for the test's length.
class NoServerEnvironment {
 public:
  NoServerEnvironment() : dir_(zuvo::test_servers::TempDir::create("zuvo-speaker-noserver").value()) {
    env_.set("XDG_RUNTIME_DIR", dir_.path());
    // An explicit server address keeps the PulseAudio client from looking for a server elsewhere;
    // nothing listens at this path.
    env_.set("PULSE_SERVER", "unix:" + dir_.path() + "/pulse/native");
    env_.set("PIPEWIRE_REMOTE", "pipewire-0");
  }

 private:
  // Declared before env_ so that it is destroyed after it: the folder outlives the settings that
  // point into it.
  zuvo::test_servers::TempDir dir_;
  zuvo::test_servers::ScopedEnv env_;
};

TEST(StartSpeakerCapture, NoServerFailsWithBothBackEndsTexts) {
  // Must exist before the start, since the clients take the server's location from the
  // environment.
  NoServerEnvironment environment;
  zuvo::logging::testing::CaptureSink logs;
  auto result = start_speaker_capture(48000, 4800);
  ASSERT_FALSE(result.has_value());
  // PipeWire is tried first and its failure only leads on to PulseAudio; the error joins both
  // texts once both have failed. The PulseAudio part is general, and the actual cause appears only
  // in the log entry checked at the end.
  EXPECT_EQ(result.error(),
            CaptureError::speaker_initialization_failed(
                "PipeWire speaker capture failed: Failed to connect to PipeWire core; "
                "PulseAudio speaker capture failed: PulseAudio speaker capture stopped during "
                "initialization"));
  EXPECT_EQ(result.error().display(),
            "system audio capture initialization failed: PipeWire speaker capture failed: "
            "Failed to connect to PipeWire core; PulseAudio speaker capture failed: PulseAudio "
            "speaker capture stopped during initialization");
  const auto warnings = logs.find("pipewire_capture_unavailable", kLogTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, zuvo::logging::Level::Warn);
  EXPECT_EQ(warnings[0].field("error"), "Failed to connect to PipeWire core");
  // The connection is refused at once: the thread ends without a report.
  const auto thread_failures = logs.find("pulseaudio_capture_thread_failed", kLogTarget);
  ASSERT_EQ(thread_failures.size(), 1u);
  EXPECT_EQ(thread_failures[0].level, zuvo::logging::Level::Error);
  EXPECT_EQ(thread_failures[0].field("error"), "Failed to connect to PulseAudio");
}

TEST(StartSpeakerCapture, ThreadThatCannotBeMadeIsAStartFailure) {
  NoServerEnvironment environment;
  zuvo::logging::testing::CaptureSink logs;
  SpeakerStartOptions options;
  // The hook throws in place of a failing thread creation, for whichever back end is about to
  // start, so both fail the same way.
  options.before_spawn = [](SpeakerBackend) {
    throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
  };
  auto result = start_speaker_capture_with(48000, 4800, options);
  ASSERT_FALSE(result.has_value());
  // Built from strerror because the wording belongs to the C library. The "pthread_create" given
  // to the exception must not show up in the result.
  const std::string text = std::string(std::strerror(EAGAIN)) + " (os error " +
                           std::to_string(EAGAIN) + ")";
  EXPECT_EQ(result.error(), CaptureError::speaker_initialization_failed(
                                "PipeWire speaker capture failed: " + text +
                                "; PulseAudio speaker capture failed: " + text));
  const auto warnings = logs.find("pipewire_capture_unavailable", kLogTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("error"), text);
}

}  // namespace
}  // namespace zuvo_audio_actual::speaker::linux
