// A private sound server for one joined-capture test, with alsa-lib's configuration read afresh
// so that its pulse hook routes ALSA's "default" to the server (PulseAudio itself, or
// pipewire-pulse).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "joined_support.hpp"
#include "mic/capture_internal.hpp"
#include "zuvo/alsa/testing.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace joined_test {

template <class ServerType>
struct ServerFixture {
  std::unique_ptr<ServerType> server;

  explicit ServerFixture(typename ServerType::Options options = {}) {
    auto started = ServerType::start(options);
    if (!started) throw std::runtime_error(started.error());
    server = std::move(*started);
    zuvo::alsa::testing::reload_config();
  }
  ~ServerFixture() {
    // No capture thread may be inside alsa-lib when its configuration is dropped.
    zuvo_audio_actual::mic::detail::wait_capture_threads_idle(std::chrono::seconds(10));
    server.reset();
    zuvo::alsa::testing::reload_config();
  }
  ServerType* operator->() const { return server.get(); }

  // Polls the server (not a timer) until `count` streams play into its sinks, for at most 10 s.
  // The system side records the sink that something plays to (the default one when several
  // do), so the tones must be playing before the capture starts.
  bool wait_playing(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const auto listed = server->pactl({"list", "short", "sink-inputs"}).value_or("");
      if (static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n')) >= count) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// ALSA's "default" through the pulse plugin, as the microphone side names it.
inline constexpr const char* kPulsePluginName = "Playback/recording through the PulseAudio sound server";
inline constexpr const char* kSpeakerTarget = "zuvo_audio_actual::speaker::linux";

// Both sides came up through the server and stayed up: the microphone ready on ALSA's pulse
// device, the system side ready (no device name), neither failed, no read error, not ended.
// `both_ready_at`: the index of the later ChannelReady. Call it under ASSERT_NO_FATAL_FAILURE.
inline void expect_both_sides_up(const Reading& r, std::size_t& both_ready_at) {
  ASSERT_FALSE(r.ended) << describe(r);
  EXPECT_TRUE(r.errors.empty());
  const auto mic_ready = find_ready(r, CaptureChannel::Mic);
  const auto spk_ready = find_ready(r, CaptureChannel::Speaker);
  ASSERT_TRUE(mic_ready && spk_ready) << describe(r);
  EXPECT_EQ(as_ready(r.seen[*mic_ready])->device, std::optional<std::string>(kPulsePluginName));
  EXPECT_EQ(as_ready(r.seen[*spk_ready])->device, std::nullopt);
  EXPECT_FALSE(find_failed(r, CaptureChannel::Mic)) << describe(r);
  EXPECT_FALSE(find_failed(r, CaptureChannel::Speaker)) << describe(r);
  both_ready_at = std::max(*mic_ready, *spk_ready);
}

}  // namespace joined_test
