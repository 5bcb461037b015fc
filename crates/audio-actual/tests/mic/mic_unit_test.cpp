// Microphone pieces that need no device: the exclusion rule, the candidate list, the data
// callback's conversion into the ring, and mic_lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mic/capture_internal.hpp"
#include "zuvo/audio_actual/mic.hpp"

namespace mic = zuvo_audio_actual::mic;
namespace ring = zuvo_audio_actual::async_ring;

// Matching ignores case. The cases pin down where each rule applies: "monitor of" counts in the
// middle of a name but needs the blank after it, "discard all samples" counts only at the very
// start, and "null" must be the whole id. An id of "nullx" therefore passes, and so does a device
// whose name, rather than its id, is "null".
TEST(MicExclusion, MonitorsAndPseudoDevicesAreExcluded) {
  struct Case {
    std::optional<std::string> id;
    const char* name;
    bool excluded;
  };
  const Case cases[] = {
      {std::nullopt, "Monitor of Built-in Audio", true},
      {std::nullopt, "Headset (MONITOR OF sink)", true},
      {std::nullopt, "Monitor of", false},  // no trailing blank
      {std::nullopt, "alsa_output.pci-0000.analog-stereo.Monitor", true},
      {std::nullopt, "Discard all samples (playback) or generate zero samples (capture)", true},
      {std::nullopt, "DISCARD ALL SAMPLES", true},
      {std::nullopt, "Mic that can discard all samples", false},
      {std::nullopt, " Discard all samples", false},  // names are not trimmed
      {std::string("null"), "Studio Mic", true},
      {std::string("NuLL"), "Studio Mic", true},
      {std::string("nullx"), "Studio Mic", false},
      {std::string("hw:1"), "null", false},
      {std::nullopt, "Built-in Microphone", false},
      {std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mic::is_excluded_input_name(c.id, c.name), c.excluded) << c.name << " id=" << c.id.value_or("-");
  }
}

TEST(MicCandidates, EmptyExcludedAndRepeatedNamesAreLeftOut) {
  std::vector<std::string> list;
  for (const char* name : {"Headset", "", "Monitor of Speakers", "Built-in", "Headset", "null"}) {
    mic::push_mic_candidate(list, name);
  }
  // The first appearance sets the order, and the second "Headset" adds nothing. "null" stays
  // because a candidate is pushed by name alone, and that word excludes only as an id.
  EXPECT_EQ(list, (std::vector<std::string>{"Headset", "Built-in", "null"}));
}

namespace {

// Both ends of one ring, without a device: tests push through `state` as the data callback would
// and read through `reader`. `ring_parts` has to be declared before `state`, whose initialiser
// moves the producer out of it.
struct Pushed {
  ring::SampleRing ring_parts;
  std::shared_ptr<mic::detail::CallbackState> state;

  explicit Pushed(std::uint16_t channels, std::size_t capacity = ring::kRingCapacity)
      : ring_parts(ring::SampleRing::create({.running_flag = true, .device_rate = std::nullopt, .capacity = capacity})),
        state(std::make_shared<mic::detail::CallbackState>(channels, std::move(ring_parts.producer))) {}

  // Moves the consumer out of the ring, so call it once per Pushed. Device and target rates are
  // equal, so the samples come out unresampled and can be compared exactly.
  ring::ChunkReader reader(std::uint64_t chunk) {
    auto built = ring::ChunkReaderBuilder(std::move(ring_parts.consumer))
                     .label("mic_samples_dropped")
                     .device_rate(48000)
                     .target_rate(48000)
                     .chunk_frames(chunk)
                     .build();
    return std::move(*built);
  }
};

// Everything the reader yields once the producer has stopped.
std::vector<float> drain(ring::ChunkReader& reader) {
  std::vector<float> out;
  for (;;) {
    // poll_next does not wait. Stop the producer before draining: otherwise an emptied ring gives
    // ReadPending, which fails the check below.
    auto item = reader.poll_next();
    if (auto* block = std::get_if<std::vector<float>>(&item)) {
      out.insert(out.end(), block->begin(), block->end());
    } else {
      EXPECT_TRUE(std::holds_alternative<ring::ReadEnded>(item));
      return out;
    }
  }
}

}  // namespace

TEST(MicPushInputFrames, AveragesTheChannelsOfEachFrame) {
  Pushed p(2);
  auto reader = p.reader(1);
  // Three stereo frames: (16384 - 16384) / 2 gives 0, two full-scale samples keep 32767/32768, and
  // (-32768 + 0) / 2 is -16384, or -0.5.
  const std::int16_t frames[] = {16384, -16384, 32767, 32767, -32768, 0};
  mic::detail::push_input_frames<std::int16_t>(*p.state, frames);
  p.state->producer.stop();
  EXPECT_EQ(drain(reader), (std::vector<float>{0.0f, 32767.0f / 32768.0f, -0.5f}));
}

TEST(MicPushInputFrames, ScalesEachFormatAndIgnoresAPartialFrame) {
  {
    Pushed p(1);
    auto reader = p.reader(1);
    // Each integer format is divided by its own full scale: 64/128 and 2^30/2^31 both give 0.5,
    // and the minimum gives exactly -1. Floats pass unchanged, so -2.0 is not clamped.
    const std::int8_t s[] = {-128, 64};
    mic::detail::push_input_frames<std::int8_t>(*p.state, s);
    const std::int32_t l[] = {INT32_MIN, 1 << 30};
    mic::detail::push_input_frames<std::int32_t>(*p.state, l);
    const float f[] = {0.25f, -2.0f};
    mic::detail::push_input_frames<float>(*p.state, f);
    p.state->producer.stop();
    EXPECT_EQ(drain(reader), (std::vector<float>{-1.0f, 0.5f, -1.0f, 0.5f, 0.25f, -2.0f}));
  }
  {
    Pushed p(2);
    auto reader = p.reader(1);
    const std::int16_t three[] = {8192, 8192, 32767};  // one whole frame; the last sample is ignored
    mic::detail::push_input_frames<std::int16_t>(*p.state, three);
    const std::int16_t one[] = {100};  // less than a frame: nothing
    mic::detail::push_input_frames<std::int16_t>(*p.state, one);
    p.state->producer.stop();
    EXPECT_EQ(drain(reader), (std::vector<float>{0.25f}));
  }
}

TEST(MicPushInputFrames, BuffersLargerThanTheScratchGoThroughInSteps) {
  Pushed p(2);
  auto reader = p.reader(1000);
  std::vector<float> in(2 * 20000);
  // Both channels carry the frame's index, so the average is the index again and a lost, repeated
  // or reordered step shows at once. Floats hold integers of this size exactly.
  for (std::size_t i = 0; i < 20000; ++i) in[2 * i] = in[2 * i + 1] = static_cast<float>(i);
  mic::detail::push_input_frames<float>(*p.state, in);
  p.state->producer.stop();
  auto out = drain(reader);
  ASSERT_EQ(out.size(), 20000u);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<float>(i)) << i;
}

// No reader is made, so nothing frees space: 6 of 16 slots are taken, 10 of the next 100 samples
// fit and 90 are counted.
TEST(MicPushInputFrames, WhatDoesNotFitIsCountedAsDropped) {
  Pushed p(1, 16);
  const std::vector<float> six(6, 0.5f);
  mic::detail::push_input_frames<float>(*p.state, six);
  const std::vector<float> hundred(100, 0.25f);
  mic::detail::push_input_frames<float>(*p.state, hundred);  // 10 free slots
  EXPECT_EQ(p.state->producer.dropped(), 90u);
}

TEST(MicPushInputFrames, WakesAWaitingReader) {
  Pushed p(1);
  auto reader = p.reader(4);
  // Polling the empty ring is what marks the reader as waiting. The mark stays at 2 of the 4
  // samples of a block and is cleared by the push that completes it.
  EXPECT_TRUE(std::holds_alternative<ring::ReadPending>(reader.poll_next()));
  EXPECT_TRUE(p.state->producer.reader_waiting());
  const float two[] = {1.0f, 2.0f};
  mic::detail::push_input_frames<float>(*p.state, two);
  EXPECT_TRUE(p.state->producer.reader_waiting());  // half a block: not worth a wake-up
  mic::detail::push_input_frames<float>(*p.state, two);
  EXPECT_FALSE(p.state->producer.reader_waiting());
}

TEST(MicLock, NestedUseOnOneThreadPassesAndOtherThreadsWait) {
  std::atomic<bool> other_inside{false};
  // Declared outside the block so that the join comes after `outer` is released. Joining while the
  // lock is held would hang, as the thread needs that lock to finish.
  std::thread other;
  {
    mic::MicLockGuard outer;
    EXPECT_TRUE(mic::MicLockGuard::held_by_this_thread());
    {
      mic::MicLockGuard inner;  // would deadlock if it locked again
      EXPECT_TRUE(mic::MicLockGuard::held_by_this_thread());
    }
    // The end of `inner` must not release the lock that `outer` still holds.
    EXPECT_TRUE(mic::MicLockGuard::held_by_this_thread());
    other = std::thread([&] {
      mic::MicLockGuard guard;
      other_inside = true;
    });
    // The other thread cannot get in while this one holds the lock; give it a moment to try.
    std::this_thread::yield();
    EXPECT_FALSE(other_inside.load());
  }
  other.join();
  EXPECT_TRUE(other_inside.load());
  EXPECT_FALSE(mic::MicLockGuard::held_by_this_thread());
}
