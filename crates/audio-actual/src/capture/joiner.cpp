#include "capture/joiner.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "zuvo/runtime/select.hpp"

namespace zuvo_audio_actual::capture::joiner {

namespace {

using namespace zuvo::runtime::awaitable_operators;
using zuvo::runtime::Task;

constexpr std::size_t kLeadLimit = 5;  // queued blocks after which the leading side goes alone

Block share(std::vector<float> samples) {
  return std::make_shared<const std::vector<float>>(std::move(samples));
}

Block zeros(std::size_t n) { return std::make_shared<const std::vector<float>>(n, 0.0f); }

// How long `frames` samples last.
zuvo::runtime::Duration frames_span(std::uint64_t frames, std::uint32_t sample_rate) {
  const double seconds = double(frames) / double(sample_rate);
  const double nanos = std::min(seconds * 1e9, 1e15);  // at most ~11.6 days
  return std::chrono::duration_cast<zuvo::runtime::Duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(nanos)));
}

zuvo::runtime::Duration tick_period(std::uint64_t chunk_frames, std::uint32_t sample_rate) {
  return std::max<zuvo::runtime::Duration>(frames_span(chunk_frames, sample_rate), std::chrono::nanoseconds(1));
}

// A block waiting to be paired, when its samples entered the side's ring, and when it reached the
// joiner.
struct QueuedBlock {
  std::vector<float> samples;
  zuvo::runtime::TimePoint delivered_at;
  zuvo::runtime::TimePoint queued_at;
};

class Joiner {
 public:
  Joiner(zuvo::runtime::Receiver<SourceEvent> sources, zuvo::runtime::Sender<CaptureItem> out,
         zuvo::runtime::CancellationToken token, std::uint64_t chunk_frames,
         std::uint32_t sample_rate)
      : sources_(std::move(sources)),
        out_(std::move(out)),
        token_(std::move(token)),
        chunk_frames_(chunk_frames),
        sample_rate_(sample_rate),
        clock_(zuvo::runtime::current_clock()),
        gap_timer_(clock_, clock_.now(), tick_period(chunk_frames, sample_rate)),
        gap_(SilenceGap{clock_.now(), 0}) {}

  Task<void> run() {
    auto cancelled = token_.when_cancelled();
    auto events = sources_.when_message();
    for (;;) {
      std::optional<SourceEvent> event;
      // The silence grows with the clock, one block behind it, only while both sides are down
      // after audio has flowed. Once a side is back, the gap waits for that side's first block,
      // whose audio began a block before its delivery: a side can be capturing for a while before
      // it is reported ready, so the silence sent must never run ahead of where the next audio
      // may begin.
      if (gap_ && sent_until_ && !mic_active_ && !speaker_active_) {
        auto tick = gap_timer_.when_tick();
        auto woke = co_await zuvo::runtime::first_of(cancelled, tick, events);
        if (woke.index() == 0) co_return;
        if (woke.index() == 1) {
          const bool filled = co_await fill_silence_gap(out_, token_, chunk_frames_, sample_rate_, *gap_,
                                                        clock_.now() - tick_period(chunk_frames_, sample_rate_));
          if (!filled) co_return;
          continue;
        }
        event = std::move(std::get<2>(woke));
      } else {
        auto woke = co_await zuvo::runtime::first_of(cancelled, events);
        if (woke.index() == 0) co_return;
        event = std::move(std::get<1>(woke));
      }
      if (!event) {
        // Both keepers have ended (after a drain, with the last blocks of their sides): what is
        // still queued goes out, a side with nothing left holding nothing back.
        flushing_ = true;
        co_await pair_up();
        co_return;
      }
      const bool go_on = co_await handle(std::move(*event));
      if (!go_on) co_return;
    }
  }

 private:
  bool& active(CaptureChannel side) { return side == CaptureChannel::Mic ? mic_active_ : speaker_active_; }
  bool& down_reported(CaptureChannel side) {
    return side == CaptureChannel::Mic ? mic_down_reported_ : speaker_down_reported_;
  }
  std::deque<QueuedBlock>& queue(CaptureChannel side) {
    return side == CaptureChannel::Mic ? mic_queue_ : speaker_queue_;
  }

  // False: capture must stop.
  Task<bool> handle(SourceEvent event) {
    const CaptureChannel side = event.channel;
    if (auto* ready = std::get_if<SourceEvent::Ready>(&event.kind)) {
      active(side) = true;
      down_reported(side) = false;
      CaptureItem item = CaptureEvent(ChannelReadyEvent{side, std::move(ready->device)});
      const bool sent = co_await send_item(out_, token_, std::move(item));
      if (!sent) co_return false;
    } else if (auto* failed = std::get_if<SourceEvent::Failed>(&event.kind)) {
      active(side) = false;
      queue(side).clear();
      if (!mic_active_ && !speaker_active_ && !gap_ && sent_until_) {
        gap_ = SilenceGap{*sent_until_, 0};
      }
      // Reported once per change of state: a side that stays down fails again at every retry
      // of its keeper (every 4 s for as long as it is down), which says nothing new.
      if (!down_reported(side)) {
        down_reported(side) = true;
        CaptureItem item = CaptureEvent(ChannelFailedEvent{side, std::move(failed->error)});
        const bool sent = co_await send_item(out_, token_, std::move(item));
        if (!sent) co_return false;
      }
    } else {
      auto& samples = std::get<SourceEvent::Samples>(event.kind);
      queue(side).push_back(QueuedBlock{std::move(samples.block), samples.delivered_at, clock_.now()});
    }
    co_return co_await pair_up();
  }

  // Whether a side's queue goes on without the other side, whose queue is empty: it holds five
  // blocks or more, and the oldest has waited for the other side as long as four blocks last
  // (less half a block of leeway for the pace of deliveries). Counted alone, a burst of one
  // side's blocks after a busy spell of the run time (its keeper reads a backlog at once) would
  // go out with zeros moments before the other side's backlog arrives, which would then go out
  // with zeros too: the same stretch of time twice in the recording.
  bool leads(const std::deque<QueuedBlock>& q) const {
    if (q.size() < kLeadLimit) return false;
    const auto wait = tick_period(chunk_frames_ * (kLeadLimit - 1), sample_rate_) -
                      tick_period(chunk_frames_, sample_rate_) / 2;
    return clock_.now() - q.front().queued_at >= wait;
  }

  // Emits every pair that can be formed. False: capture must stop.
  Task<bool> pair_up() {
    for (;;) {
      if (!mic_active_) mic_queue_.clear();
      if (!speaker_active_) speaker_queue_.clear();

      Block mic;
      Block speaker;
      std::optional<zuvo::runtime::TimePoint> delivered_at;
      auto take = [&delivered_at](std::deque<QueuedBlock>& q) {
        QueuedBlock block = std::move(q.front());
        q.pop_front();
        if (!delivered_at || block.delivered_at > *delivered_at) delivered_at = block.delivered_at;
        return std::move(block.samples);
      };
      if (mic_active_ && speaker_active_ && !mic_queue_.empty() && !speaker_queue_.empty()) {
        mic = share(take(mic_queue_));
        speaker = share(take(speaker_queue_));
      } else if (!speaker_queue_.empty() && (!mic_active_ || (mic_queue_.empty() && (flushing_ || leads(speaker_queue_))))) {
        speaker = share(take(speaker_queue_));
        mic = zeros(speaker->size());
      } else if (!mic_queue_.empty() && (!speaker_active_ || (speaker_queue_.empty() && (flushing_ || leads(mic_queue_))))) {
        mic = share(take(mic_queue_));
        speaker = zeros(mic->size());
      } else {
        co_return true;
      }
      // A side is back after both were down, or the first block of the capture is out: the
      // silence ends where this block's audio begins, its length before its delivery.
      if (gap_) {
        SilenceGap gap = *gap_;
        gap_.reset();
        const auto length = tick_period(std::max(mic->size(), speaker->size()), sample_rate_);
        const bool filled =
            co_await fill_silence_gap(out_, token_, chunk_frames_, sample_rate_, gap, *delivered_at - length);
        if (!filled) co_return false;
        audio_from_ = gap.started_at + frames_span(gap.sent, sample_rate_);
        audio_frames_ = 0;
      }
      // The audio sent since the last silence reaches as far as its samples last from where that
      // silence ended. Counted from the samples, not from when the newest block was delivered
      // (late when the run time was busy, or when the block waited behind a slow consumer or was
      // released by the other side's failure), the silence of the next outage starts where the
      // audio ends, and a late delivery stamp shifts the timeline once instead of adding up over
      // outages.
      audio_frames_ += std::max(mic->size(), speaker->size());
      sent_until_ = audio_from_ + frames_span(audio_frames_, sample_rate_);
      CaptureItem item = CaptureEvent(AudioEvent{std::move(mic), std::move(speaker)});
      const bool sent = co_await send_item(out_, token_, std::move(item));
      if (!sent) co_return false;
    }
  }

  zuvo::runtime::Receiver<SourceEvent> sources_;
  zuvo::runtime::Sender<CaptureItem> out_;
  zuvo::runtime::CancellationToken token_;
  std::uint64_t chunk_frames_;
  std::uint32_t sample_rate_;
  zuvo::runtime::Clock& clock_;
  zuvo::runtime::Interval gap_timer_;

  std::deque<QueuedBlock> mic_queue_;
  std::deque<QueuedBlock> speaker_queue_;
  bool mic_active_ = false;
  bool speaker_active_ = false;
  // A ChannelFailed went out for the side and no ChannelReady since.
  bool mic_down_reported_ = false;
  bool speaker_down_reported_ = false;
  bool flushing_ = false;  // the sides have ended: nothing more will pair with what is queued
  // Where the audio sent since the last silence begins (where that silence ended), and how many
  // frames of it went out.
  zuvo::runtime::TimePoint audio_from_;
  std::uint64_t audio_frames_ = 0;
  // How far the timeline sent so far reaches, once an Audio event went out. The silence of the
  // next outage is counted from here.
  std::optional<zuvo::runtime::TimePoint> sent_until_;
  // The silence of an outage, open while both sides are down. Also open from the capture's start
  // until the first Audio event: the time the sides take to start delivering is silence at the
  // head of the timeline, so that the recording's length follows the wall clock from its start.
  // That one is sent all at once before the first block, never on the timer's ticks: a capture
  // none of whose sides ever delivers sends no silence either.
  std::optional<SilenceGap> gap_;
};

}  // namespace

Task<bool> send_item(zuvo::runtime::Sender<CaptureItem>& out,
                     const zuvo::runtime::CancellationToken& token, CaptureItem item) {
  if (token.is_cancelled()) co_return false;
  // There is room almost always: no wait then.
  auto tried = out.try_send(std::move(item));
  if (tried) co_return true;
  if (tried.error() == zuvo::runtime::TrySendError::Closed) co_return false;
  // (Items are always built as named locals before a co_await: GCC 12 may destroy a temporary
  // twice when it is built inside a co_await expression in a condition.)
  auto sent = co_await (token.cancelled() || out.send(std::move(item)));
  co_return sent.index() == 1 && std::get<1>(sent);
}

Task<bool> fill_silence_gap(zuvo::runtime::Sender<CaptureItem>& out,
                            const zuvo::runtime::CancellationToken& token,
                            std::uint64_t chunk_frames, std::uint32_t sample_rate,
                            SilenceGap& gap, zuvo::runtime::TimePoint until) {
  const auto elapsed = std::chrono::duration<double>(until - gap.started_at);
  const double owed_exact = double(sample_rate) * elapsed.count();
  std::uint64_t owed = 0;
  if (owed_exact >= 18446744073709551615.0) {
    owed = std::numeric_limits<std::uint64_t>::max();
  } else if (owed_exact > 0.0) {
    owed = static_cast<std::uint64_t>(owed_exact);
  }
  while (gap.sent < owed) {
    const std::uint64_t n = std::min(owed - gap.sent, chunk_frames);
    Block silence = zeros(static_cast<std::size_t>(n));
    CaptureItem item = CaptureEvent(GapEvent{silence, silence});
    const bool sent = co_await send_item(out, token, std::move(item));
    if (!sent) co_return false;
    gap.sent += n;
  }
  co_return true;
}

Task<void> run_joiner(zuvo::runtime::Receiver<SourceEvent> sources,
                      zuvo::runtime::Sender<CaptureItem> out,
                      zuvo::runtime::CancellationToken token, std::uint64_t chunk_frames,
                      std::uint32_t sample_rate) {
  Joiner joiner(std::move(sources), std::move(out), std::move(token), chunk_frames, sample_rate);
  co_await joiner.run();
}

}  // namespace zuvo_audio_actual::capture::joiner
