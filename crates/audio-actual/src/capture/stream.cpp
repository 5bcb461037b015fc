/*
 * Runs a capture as one task of the run time and hands its audio out as items over a bounded
 * channel. A joined capture has two keepers whose events a joiner turns into items; a
 * single-source capture forwards one reader and pads the other side with zeros. The stream object
 * and its task share a cancellation token, which stops the task without the tail, and a drain
 * request, which first lets out the audio up to a given moment. Destroying the stream cancels the
 * token, so a consumer that wants the tail calls drain and keeps reading until the stream ends.
 */
#include "zuvo/audio_actual/capture/stream.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "capture/joiner.hpp"
#include "zuvo/audio_actual/capture/joined.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/channel.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/select.hpp"

namespace zuvo_audio_actual::capture::stream {

namespace {

using namespace zuvo::runtime::awaitable_operators;
using zuvo::runtime::CancellationToken;
using zuvo::runtime::Task;

constexpr const char* kTarget = "zuvo_audio_actual::capture::stream";
// Once 32 items lie unread, the next send waits for the consumer. In a joined capture this holds
// up the joiner but not the keepers, which send into an unbounded channel.
constexpr std::size_t kItemSlots = 32;
// A single source is not kept alive by a keeper, so a device that stops delivering without
// ending its stream (a sound-server client stuck after the server went away) would leave the
// recording running on nothing. A side that yields no block within this long of being asked for
// one ends the stream as if its reader had ended (the keepers give a running side as long).
constexpr std::chrono::seconds kSingleSourceStallLimit{5};

// The capture task: both keepers and the joiner, until all three have ended.
Task<void> run_capture_stream(recovery::SourceStarter mic_starter,
                              recovery::SourceStarter speaker_starter,
                              std::optional<std::string> device,
                              zuvo::runtime::Receiver<SourceControl> mic_control,
                              zuvo::runtime::Receiver<SourceControl> speaker_control,
                              CancellationToken token, zuvo::runtime::Sender<CaptureItem> out,
                              std::uint64_t chunk_frames, std::uint32_t sample_rate,
                              std::shared_ptr<const recovery::DrainRequest> drain,
                              recovery::PreferredStarter mic_take_back) {
  // The mic keeper gets a copy of the sender and the speaker keeper the original, so none stays
  // behind in this frame. One left here would keep the channel open and the joiner waiting after
  // both keepers had ended.
  auto [events_tx, events_rx] = zuvo::runtime::unbounded_channel<SourceEvent>();
  // The joiner sees the end of its channel once both keepers (the only senders) have ended.
  auto mic = recovery::run_source_recovery(CaptureChannel::Mic, std::move(mic_starter),
                                           std::move(device), std::move(mic_control), events_tx,
                                           token, drain, std::move(mic_take_back));
  // No preferred device and no take-back starter are given, so this side never tries to move over
  // to another device while it runs.
  auto speaker = recovery::run_source_recovery(CaptureChannel::Speaker, std::move(speaker_starter),
                                               std::nullopt, std::move(speaker_control),
                                               std::move(events_tx), token, drain);
  auto joiner = joiner::run_joiner(std::move(events_rx), std::move(out), token, chunk_frames,
                                   sample_rate);
  // A drain request ends the keepers, which closes the event channel and so ends the joiner too;
  // cancelling the token reaches all three directly.
  co_await (std::move(mic) && std::move(speaker) && std::move(joiner));
}

// One side's block as audio of both sides, the other side silent.
CaptureItem beside_silence(bool mic, std::vector<float> block) {
  // The silence is sized from the block before either pointer is moved: a mic block of 480 samples
  // goes out with 480 zeros on the speaker side, so both sides keep the same length.
  auto samples = std::make_shared<const std::vector<float>>(std::move(block));
  auto silence = std::make_shared<const std::vector<float>>(samples->size(), 0.0f);
  return CaptureEvent(mic ? AudioEvent{std::move(samples), std::move(silence)}
                          : AudioEvent{std::move(silence), std::move(samples)});
}

// Forwards one side's reader until it ends, fails, the token is cancelled or the consumer goes.
Task<void> forward_single_source(async_ring::ChunkReader reader, CaptureChannel channel,
                                 zuvo::runtime::Sender<CaptureItem> out, CancellationToken token,
                                 std::shared_ptr<const recovery::DrainRequest> drain) {
  auto send = [&](CaptureItem item) { return joiner::send_item(out, token, std::move(item)); };
  const bool mic = channel == CaptureChannel::Mic;
  auto& clock = zuvo::runtime::current_clock();
  // These wait sources are made once and used by both the main loop and the drain loop. The stall
  // deadline alone is rebuilt each round, because it moves.
  auto cancelled = token.when_cancelled();
  auto draining = drain->requested.when_cancelled();
  auto blocks = reader.when_next();
  bool drained = false;
  for (;;) {
    // Measured from each request, so that time spent waiting for a slow consumer never counts.
    auto stalled = clock.when_reached(clock.now() + kSingleSourceStallLimit);
    // The order sets the priority: a cancel beats a ready block, and a ready block beats a drain
    // or a stall. With the 5 s limit, a block taken at 4.9 s is forwarded, and the next wait gets
    // a full 5 s of its own.
    auto next = co_await zuvo::runtime::first_of(cancelled, blocks, draining, stalled);
    if (next.index() == 0) co_return;
    if (next.index() == 2) {
      // The capture stops: the samples that entered the ring before the stop's moment still go
      // out, then the stream ends without an error item.
      if (drained) co_return;
      drained = true;
      // After this the reader ends by itself once it has given out what belongs before the stop's
      // moment. The loop below therefore needs no stall limit, only the token to cut it short.
      reader.finish_at(drain->until_point());
      for (;;) {
        auto last = co_await zuvo::runtime::first_of(cancelled, blocks);
        if (last.index() == 0) co_return;
        auto& rest = std::get<1>(last);
        // Here the reader's end is the expected finish, so it closes the stream silently; the same
        // end outside a drain is reported as an error item.
        if (!rest || std::holds_alternative<async_ring::ReaderError>(*rest)) co_return;
        CaptureItem forwarded = beside_silence(mic, std::move(std::get<std::vector<float>>(*rest)));
        const bool sent = co_await send(std::move(forwarded));
        if (!sent) co_return;
      }
    }
    // A stalled side ends the stream the way an ended reader does.
    std::optional<async_ring::ChunkItem> item;
    // The drain case has returned above, so the other branch can only be the stall. It leaves the
    // item empty, which the next check treats as an ended reader.
    if (next.index() == 1) {
      item = std::move(std::get<1>(next));
    } else {
      ZUVO_WARN(kTarget, "single_source_stalled", {"channel", channel_name(channel)},
                {"waited_ms", std::chrono::milliseconds(kSingleSourceStallLimit).count()});
    }
    // The error names the side that ended and is the last item. Nothing restarts the source here,
    // unlike in a joined capture, where a keeper does.
    if (!item) {
      CaptureItem ended = CaptureError(mic ? CaptureError::Kind::MicStreamEnded
                                           : CaptureError::Kind::SpeakerStreamEnded);
      co_await send(std::move(ended));
      co_return;
    }
    if (std::holds_alternative<async_ring::ReaderError>(*item)) {
      CaptureItem failed = CaptureError(mic ? CaptureError::Kind::MicResampleFailed
                                            : CaptureError::Kind::SpeakerResampleFailed);
      co_await send(std::move(failed));
      co_return;
    }
    CaptureItem forwarded = beside_silence(mic, std::move(std::get<std::vector<float>>(*item)));
    const bool sent = co_await send(std::move(forwarded));
    if (!sent) co_return;
  }
}

}  // namespace

// State behind one stream object. The task holds its own copies of the token and the drain
// pointer, so both sides can use them without the task reaching into this struct.
struct CaptureStream::Inner {
  zuvo::runtime::Receiver<CaptureItem> items;
  CancellationToken token;
  std::shared_ptr<recovery::DrainRequest> drain = std::make_shared<recovery::DrainRequest>();
  zuvo::runtime::JoinHandle<void> task;
  // Joined streams only.
  mutable std::mutex control_mutex;
  // Filled in only by start_capture_stream_with, all three together, so checking one of them is
  // enough to tell a joined stream from a single-source one.
  std::optional<zuvo::runtime::UnboundedSender<SourceControl>> mic_control;
  std::optional<zuvo::runtime::UnboundedSender<SourceControl>> speaker_control;
  std::optional<zuvo::runtime::UnboundedSender<SourceControl>> retry_control;

  Inner(zuvo::runtime::Receiver<CaptureItem> rx, CancellationToken t)
      : items(std::move(rx)), token(std::move(t)) {}
  // Aborting the task alone would not reach the detached start-up threads. They hold copies of the
  // token and look at it before opening a device, so it is cancelled first.
  ~Inner() {
    token.cancel();
    task.abort();
  }
};

CaptureStream::CaptureStream(std::unique_ptr<Inner> inner) noexcept : inner_(std::move(inner)) {}
// The moves and the destructor are defined here because the unique_ptr needs the complete Inner to
// delete it. A moved-from stream has a null inner_, which the methods below treat as a stream that
// has ended.
CaptureStream::CaptureStream(CaptureStream&&) noexcept = default;
CaptureStream& CaptureStream::operator=(CaptureStream&&) noexcept = default;
CaptureStream::~CaptureStream() = default;

asio::awaitable<std::optional<CaptureItem>> CaptureStream::next() {
  if (!inner_) co_return std::nullopt;
  co_return co_await inner_->items.recv();
}

std::optional<CaptureItem> CaptureStream::try_next() {
  if (!inner_) return std::nullopt;
  auto got = inner_->items.try_recv();
  if (!got) return std::nullopt;
  return std::move(*got);
}

// Waits for an item or for `stop`, whichever comes first. `stop_first` only matters when both are
// ready: true gives Stopped and leaves the item in the channel, false gives the item and reports
// the stop on a later call.
asio::awaitable<CaptureStream::NextOrStop> CaptureStream::next_unless(const CancellationToken& stop,
                                                                      bool stop_first) {
  // A moved-from stream has nothing to wait for, so it answers at once: Stopped if the token is
  // cancelled already, otherwise an empty item, meaning the end.
  if (!inner_) {
    if (stop.is_cancelled()) co_return Stopped{};
    co_return std::optional<CaptureItem>();
  }
  auto stopped = stop.when_cancelled();
  auto item = inner_->items.when_message();
  if (stop_first) {
    auto first = co_await zuvo::runtime::first_of(stopped, item);
    if (first.index() == 0) co_return Stopped{};
    co_return std::move(std::get<1>(first));
  }
  auto first = co_await zuvo::runtime::first_of(item, stopped);
  if (first.index() == 1) co_return Stopped{};
  co_return std::move(std::get<0>(first));
}

// The first request stands: a later call with another moment is ignored. The token is left alone,
// so items keep coming and the consumer reads on until the end.
void CaptureStream::drain(zuvo::runtime::TimePoint until) {
  if (inner_ && !inner_->drain->requested.is_cancelled()) inner_->drain->request(until);
}

bool CaptureStream::has_controls() const noexcept { return inner_ && inner_->mic_control.has_value(); }

void CaptureStream::send_device_selection(std::optional<std::string> device, std::uint32_t force) const {
  if (!has_controls()) return;
  // Holding the lock over both sends makes two concurrent selections reach both sides in the same
  // order. Only the mic gets `force`: without bit 0, a delivering mic restarts only if the device
  // differs from its current choice. The speaker gets 0, so a delivering speaker runs on, while
  // one that is pausing after a failure tries again at once.
  std::lock_guard lock(inner_->control_mutex);
  // A keeper that has ended makes the send fail; that is ignored.
  (void)inner_->mic_control->send(SourceControl{device, force});
  (void)inner_->speaker_control->send(SourceControl{std::move(device), 0});
}

void CaptureStream::send_retry_request() const {
  if (!has_controls()) return;
  // This goes to the speaker side alone, since the sender is a copy of that side's. The 1 sets the
  // force bit, which restarts even a speaker that is delivering.
  std::lock_guard lock(inner_->control_mutex);
  (void)inner_->retry_control->send(SourceControl{std::nullopt, 1});
}

zuvo::Result<CaptureStream, std::string> start_capture_stream_with(CaptureStreamConfig config,
                                                                   recovery::SourceStarter mic,
                                                                   recovery::SourceStarter speaker,
                                                                   recovery::PreferredStarter mic_take_back) {
  // Checked before any channel or task exists, so a refused configuration leaves nothing to undo.
  // The joiner relies on both values being at least 1.
  if (config.chunk_frames == 0) {
    return zuvo::Err{std::string("invalid capture configuration: chunk_frames must be at least 1")};
  }
  if (config.sample_rate == 0) {
    return zuvo::Err{std::string("invalid capture configuration: sample_rate must be at least 1")};
  }
  auto* runtime = zuvo::runtime::Runtime::current();
  if (!runtime) return zuvo::Err{std::string("capture must be started from a task of the run time")};

  CancellationToken token;
  auto [items_tx, items_rx] = zuvo::runtime::channel<CaptureItem>(kItemSlots);
  auto [mic_tx, mic_rx] = zuvo::runtime::unbounded_channel<SourceControl>();
  auto [speaker_tx, speaker_rx] = zuvo::runtime::unbounded_channel<SourceControl>();
  if (config.echo_cancellation) ZUVO_WARN(kTarget, "aec_requested_but_not_ported");

  // Inner is built before the task because the task is handed its drain request.
  auto inner = std::make_unique<CaptureStream::Inner>(std::move(items_rx), token);
  inner->task = runtime->spawn(run_capture_stream(
      std::move(mic), std::move(speaker), std::move(config.device), std::move(mic_rx),
      std::move(speaker_rx), token, std::move(items_tx), config.chunk_frames, config.sample_rate,
      inner->drain, std::move(mic_take_back)));
  // The copy for retries has to be taken before the speaker's sender is moved two lines below.
  inner->retry_control.emplace(speaker_tx);
  inner->mic_control.emplace(std::move(mic_tx));
  inner->speaker_control.emplace(std::move(speaker_tx));
  return CaptureStream(std::move(inner));
}

// The reader is taken over even on failure: without a current run time it is dropped with the
// error return. No control senders are set, so device selections and retry requests on this stream
// do nothing.
zuvo::Result<CaptureStream, std::string> start_single_source_stream(async_ring::ChunkReader reader,
                                                                    CaptureChannel channel) {
  auto* runtime = zuvo::runtime::Runtime::current();
  if (!runtime) return zuvo::Err{std::string("capture must be started from a task of the run time")};
  CancellationToken token;
  auto [items_tx, items_rx] = zuvo::runtime::channel<CaptureItem>(kItemSlots);
  auto inner = std::make_unique<CaptureStream::Inner>(std::move(items_rx), token);
  inner->task = runtime->spawn(
      forward_single_source(std::move(reader), channel, std::move(items_tx), token, inner->drain));
  return CaptureStream(std::move(inner));
}

}  // namespace zuvo_audio_actual::capture::stream
