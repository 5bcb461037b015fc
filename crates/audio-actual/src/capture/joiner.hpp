// The joiner of a joined capture: pairs the blocks of both sides, fills a silent side with zeros
// and wall-clock time with Gap silence while both sides are down, the sides' start-up before the
// first block included.
#pragma once

#include <cstdint>

#include "zuvo/audio_actual/capture/types.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/channel.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/task.hpp"

namespace zuvo_audio_actual::capture::joiner {

// Silence owed while both sides are down: since `started_at`, `sent` samples per side so far.
struct SilenceGap {
  zuvo::runtime::TimePoint started_at;
  std::uint64_t sent = 0;
};

// Sends one item unless the token is cancelled first (the token is looked at first when both
// could go). False: capture must stop (the token was cancelled or the consumer has gone).
zuvo::runtime::Task<bool> send_item(zuvo::runtime::Sender<CaptureItem>& out,
                                    const zuvo::runtime::CancellationToken& token, CaptureItem item);

// Sends the Gap silence owed up to `until` (in blocks of at most `chunk_frames`); nothing when
// that much has been sent already. False when capture must stop (the token was cancelled or the
// consumer has gone).
zuvo::runtime::Task<bool> fill_silence_gap(zuvo::runtime::Sender<CaptureItem>& out,
                                           const zuvo::runtime::CancellationToken& token,
                                           std::uint64_t chunk_frames, std::uint32_t sample_rate,
                                           SilenceGap& gap, zuvo::runtime::TimePoint until);

// Runs until the token is cancelled, both keepers have ended (the end of `sources`), or the
// consumer has gone. `chunk_frames` and `sample_rate` must be at least 1.
zuvo::runtime::Task<void> run_joiner(zuvo::runtime::Receiver<SourceEvent> sources,
                                     zuvo::runtime::Sender<CaptureItem> out,
                                     zuvo::runtime::CancellationToken token,
                                     std::uint64_t chunk_frames, std::uint32_t sample_rate);

}  // namespace zuvo_audio_actual::capture::joiner
