#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "zuvo/test_servers/analysis.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace zuvo::test_servers {

// Waits until `source` carries a tone of `freq_hz` (first channel of `channels`), from short
// recordings, for up to `limit`; whether it came. play_tone's player starts in the background,
// and on a busy machine its sound can arrive well after play_tone returned: a recording taken at
// once may hold the tone for only part of its length.
inline bool wait_for_tone(SoundServer& server, const std::string& source, double freq_hz, unsigned rate,
                          unsigned channels, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto snippet = server.record(source, 0.1, rate, channels);
    // Half the tone's peak: more than half of the snippet holds it.
    if (snippet && goertzel_power(channel_of(*snippet, channels, 0), rate, freq_hz) > 0.25) return true;
    if (!snippet) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace zuvo::test_servers
