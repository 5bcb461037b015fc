// What a system-audio back-end thread shares with the start that launched it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "speaker/linux/blocking_channel.hpp"
#include "zuvo/audio_actual/async_ring.hpp"

namespace zuvo_audio_actual::speaker::linux {

inline constexpr const char* kLogTarget = "zuvo_audio_actual::speaker::linux";

// Samples in a back end's scratch buffer (one batch into the ring).
inline constexpr std::size_t kScratchSamples = 8192;

// The one report a back-end thread sends about its start: success, or the failure text.
struct StartReport {
  bool ok = false;
  std::string failure;

  static StartReport success() { return StartReport{true, {}}; }
  static StartReport failed(std::string text) { return StartReport{false, std::move(text)}; }
};

using StartReportChannel = BlockingChannel<StartReport>;

// Set by a back-end thread whose body was left by an exception (caught at the thread's edge);
// read by whoever joins it.
using FaultFlag = std::shared_ptr<std::atomic<bool>>;

// The system's text for an operating-system error number: "<description> (os error <n>)".
std::string os_error_text(int error_number);

}  // namespace zuvo_audio_actual::speaker::linux
