// A private sound server for one joined-capture test, with alsa-lib's configuration read afresh
// so that its pulse hook routes ALSA's "default" to the server (PulseAudio itself, or
// pipewire-pulse).
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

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
};

// ALSA's "default" through the pulse plugin, as the microphone side names it.
inline constexpr const char* kPulsePluginName = "Playback/recording through the PulseAudio sound server";
inline constexpr const char* kSpeakerTarget = "zuvo_audio_actual::speaker::linux";

}  // namespace joined_test
