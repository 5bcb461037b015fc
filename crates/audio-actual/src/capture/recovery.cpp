#include "zuvo/audio_actual/capture/recovery.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <utility>

#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/select.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo_audio_actual::capture::recovery {

namespace {

using namespace std::chrono_literals;
using namespace zuvo::runtime::awaitable_operators;
using zuvo::runtime::CancellationToken;
using zuvo::runtime::OneshotSender;
using zuvo::runtime::Task;

constexpr const char* kTarget = "zuvo_audio_actual::capture::recovery";
constexpr auto kStartLimit = 5s;     // a start's answer counts only within this
constexpr auto kStallLimit = 5s;     // a running side must deliver a block within this
constexpr auto kSteadyAfter = 30s;   // delivery this long clears the failure count
constexpr auto kTakeBackEvery = 4s;  // how often the chosen device is tried while on another
// Pauses after a failure double from 1 s up to 2^kLongestPauseStep s (4 s) and stay there.
constexpr std::uint64_t kLongestPauseStep = 2;

std::array<std::atomic<bool>, 2> g_pending_start{};

std::atomic<bool>& pending_flag(CaptureChannel side) {
  return g_pending_start[side == CaptureChannel::Mic ? 0 : 1];
}

// The body of the thread "audio-capture-startup": one start attempt, answered over `answer`.
template <class Answer>
void run_startup_worker(const CancellationToken& token, CaptureChannel side,
                        const SourceStarter& starter,
                        const std::optional<std::string>& preferred_device,
                        const std::vector<std::string>& failed_devices,
                        Answer& answer) {
  if (token.is_cancelled()) {
    answer.send(zuvo::Err{CaptureError::initialization_failed(side, "capture cancelled")});
    return;
  }
  auto& flag = pending_flag(side);
  bool clear = false;
  if (!flag.compare_exchange_strong(clear, true, std::memory_order_acq_rel)) {
    answer.send(zuvo::Err{
        CaptureError::initialization_failed(side, "previous audio startup is still pending")});
    return;
  }
  std::optional<StartResult> result;
  {
    struct ClearFlag {
      std::atomic<bool>& flag;
      ~ClearFlag() { flag.store(false, std::memory_order_release); }
    } clear_flag{flag};
    try {
      result.emplace(starter(preferred_device, failed_devices));
    } catch (const std::exception& e) {
      result.emplace(zuvo::Err{CaptureError::initialization_failed(side, e.what())});
    } catch (...) {
      result.emplace(zuvo::Err{CaptureError::initialization_failed(side, "unknown exception")});
    }
  }
  // When the keeper no longer waits, the answer (and a reader in it) is dropped here.
  answer.send(std::move(*result));
}

// What ended a run or an attempt. Switch: the side moves over to `next` (its chosen device,
// taken back), whose first block `first_block` was read already.
struct Outcome {
  enum class Kind { End, Failure, Restart, Switch };
  Kind kind;
  std::optional<CaptureError> error;
  bool already_sent = false;
  std::optional<StartedSource> next;
  std::vector<float> first_block;
};

// The first block of a device being taken back, as one source of a first_of() wait: never
// ready while there is none.
struct CandidateBlocks {
  using value_type = async_ring::ChunkReader::Next::value_type;
  std::optional<async_ring::ChunkReader::Next>* next;
  std::optional<value_type> try_take() { return *next ? (*next)->try_take() : std::nullopt; }
  void watch(const std::shared_ptr<zuvo::runtime::detail::Waker>& waker) {
    if (*next) (*next)->watch(waker);
  }
  void unwatch() noexcept {
    if (*next) (*next)->unwatch();
  }
};

class Keeper {
 public:
  Keeper(CaptureChannel side, SourceStarter starter, std::optional<std::string> preferred,
         zuvo::runtime::Receiver<SourceControl> control,
         zuvo::runtime::UnboundedSender<SourceEvent> events, CancellationToken token,
         std::shared_ptr<const DrainRequest> drain, PreferredStarter take_back)
      : side_(side),
        starter_(std::move(starter)),
        preferred_(std::move(preferred)),
        control_(std::move(control)),
        events_(std::move(events)),
        token_(std::move(token)),
        drain_(drain ? std::move(drain) : std::make_shared<const DrainRequest>()),
        take_back_(std::move(take_back)),
        clock_(zuvo::runtime::current_clock()),
        on_cancel_(token_.on_cancel([quit = quit_] { quit.cancel(); })),
        on_drain_(drain_->requested.on_cancel([quit = quit_] { quit.cancel(); })) {}

  Task<void> run() {
    for (;;) {
      Outcome outcome = co_await attempt();
      while (outcome.kind == Outcome::Kind::Switch) {
        StartedSource next = std::move(*outcome.next);
        std::vector<float> first = std::move(outcome.first_block);
        outcome = co_await run_started(std::move(next), std::move(first));
      }
      if (outcome.kind == Outcome::Kind::End) co_return;
      if (!outcome.already_sent && !send(SourceEvent::Failed{*outcome.error})) co_return;
      if (outcome.kind == Outcome::Kind::Restart) continue;
      if (!co_await pause()) co_return;
    }
  }

 private:
  CaptureError init_failed(std::string text) const {
    return CaptureError::initialization_failed(side_, std::move(text));
  }

  template <class Kind>
  bool send(Kind kind) {
    return events_.send(SourceEvent{side_, std::move(kind)});
  }

  void reset_failures(std::optional<std::string> device) {
    preferred_ = std::move(device);
    attempts_ = 0;
    failed_devices_.clear();
  }

  // Starts the side on a start-up worker and, if it starts, runs it.
  Task<Outcome> attempt() {
    auto [answer_tx, answer_rx] = zuvo::runtime::oneshot<StartResult>();
    auto worker = zuvo::runtime::spawn_thread(
        "audio-capture-startup",
        [token = token_, side = side_, starter = starter_, preferred = preferred_,
         failed = failed_devices_, answer = std::move(answer_tx)]() mutable {
          run_startup_worker(token, side, starter, preferred, failed, answer);
        });
    if (worker) {
      worker->detach();
    } else {
      ZUVO_ERROR(kTarget, "capture_worker_start_failed", {"channel", channel_name(side_)},
                 {"error", worker.error()});
    }

    const auto deadline = clock_.now() + kStartLimit;
    auto first = co_await (quit_.cancelled() || answer_rx.recv() || clock_.sleep_until(deadline));
    switch (first.index()) {
      case 0:
        co_return Outcome{Outcome::Kind::End, std::nullopt};
      case 1: {
        auto answer = std::move(std::get<1>(first));
        if (!answer) co_return Outcome{Outcome::Kind::Failure, init_failed("channel closed")};
        if (!answer->has_value()) co_return Outcome{Outcome::Kind::Failure, std::move(*answer).error()};
        co_return co_await run_started(std::move(**answer));
      }
      default: {
        CaptureError error = init_failed("audio startup timed out");
        if (!send(SourceEvent::Failed{error})) co_return Outcome{Outcome::Kind::End, std::nullopt};
        // The late answer is dropped whatever it is (a reader in it stops its capture).
        auto late = co_await (quit_.cancelled() || answer_rx.recv());
        if (late.index() == 0) co_return Outcome{Outcome::Kind::End, std::nullopt};
        co_return Outcome{Outcome::Kind::Failure, std::move(error), true};
      }
    }
  }

  // Starts the chosen device alone on a start-up worker; its answer comes over `answers`. False
  // when the thread cannot be made.
  bool start_take_back(const zuvo::runtime::UnboundedSender<StartResult>& answers) {
    SourceStarter only_chosen = [take_back = take_back_](const std::optional<std::string>& device,
                                                         const std::vector<std::string>&) -> StartResult {
      return take_back(device.value_or(std::string()));
    };
    auto worker = zuvo::runtime::spawn_thread(
        "audio-capture-startup", [token = token_, side = side_, starter = std::move(only_chosen),
                                  preferred = preferred_, answer = answers]() mutable {
          run_startup_worker(token, side, starter, preferred, {}, answer);
        });
    if (!worker) {
      ZUVO_ERROR(kTarget, "capture_worker_start_failed", {"channel", channel_name(side_)},
                 {"error", worker.error()});
      return false;
    }
    worker->detach();
    return true;
  }

  // Watches a started side until it fails, is restarted, moves over to its chosen device or the
  // keeper ends. The reader is dropped (its capture stopped) on every way out. `first_block`: a
  // block of this side read before (when it was taken back), delivered first.
  Task<Outcome> run_started(StartedSource started, std::vector<float> first_block = {}) {
    std::optional<zuvo::runtime::TimePoint> delivering_since;
    auto last_delivery = clock_.now();
    std::optional<CaptureError> failure;
    // Made once for the run of the side: the block source keeps the ring's wake-up registered.
    auto cancelled = token_.when_cancelled();
    auto draining = drain_->requested.when_cancelled();
    auto control = control_.when_message();
    auto blocks = started.reader.when_next();
    // Sends one block; false when the joiner has gone.
    auto deliver = [&](std::vector<float> block, zuvo::runtime::TimePoint now) {
      last_delivery = now;
      if (!delivering_since) {
        delivering_since = now;
        if (!send(SourceEvent::Ready{started.device_name})) return false;
      }
      if (now - *delivering_since >= kSteadyAfter) {
        attempts_ = 0;
        failed_devices_.clear();
      }
      // Stamped with when its last sample entered the ring, not with when it was read here: a
      // busy run time reads late, and the timeline's silences are placed by these stamps.
      return send(SourceEvent::Samples{std::move(block), started.reader.entered_at().value_or(now)});
    };
    if (!first_block.empty() && !deliver(std::move(first_block), clock_.now())) {
      co_return Outcome{Outcome::Kind::End, std::nullopt};
    }

    // On another device than the chosen one (the chosen one failed, or could not be opened): the
    // chosen one is started alone beside it every few seconds, and the side moves over once it
    // delivers, so that the chosen device is back as soon as it works again.
    const bool take_back_wanted = take_back_ && preferred_ && started.device_name != preferred_;
    auto next_take_back = clock_.now() + kTakeBackEvery;
    bool taking_back = false;  // a start of the chosen device is running
    auto [take_back_tx, take_back_rx] = zuvo::runtime::unbounded_channel<StartResult>();
    auto take_back_answer = take_back_rx.when_message();
    std::optional<StartedSource> candidate;  // started, waiting for its first block
    std::optional<async_ring::ChunkReader::Next> candidate_next;
    zuvo::runtime::TimePoint candidate_deadline{};
    CandidateBlocks candidate_blocks{&candidate_next};
    auto drop_candidate = [&] {
      candidate_next.reset();
      candidate.reset();
      next_take_back = clock_.now() + kTakeBackEvery;
    };

    while (!failure) {
      auto stalled = clock_.when_reached(last_delivery + kStallLimit);
      // Nothing to do for the take-back: the stall's own deadline, which is looked at first.
      auto take_back_due = clock_.when_reached(candidate                        ? candidate_deadline
                                               : take_back_wanted && !taking_back ? next_take_back
                                                                                 : last_delivery + kStallLimit);
      auto next = co_await zuvo::runtime::first_of(cancelled, draining, control, blocks, stalled,
                                                   take_back_due, take_back_answer, candidate_blocks);
      switch (next.index()) {
        case 0:
          co_return Outcome{Outcome::Kind::End, std::nullopt};
        case 1: {
          // The capture stops: what entered the ring before the stop's moment goes out, the
          // block in the making included; the ring holds it all, so nothing is waited for.
          started.reader.finish_at(drain_->until_point());
          for (;;) {
            auto last = co_await zuvo::runtime::first_of(cancelled, blocks);
            if (last.index() == 0) break;
            auto& item = std::get<1>(last);
            if (!item || std::holds_alternative<async_ring::ReaderError>(*item)) break;
            auto& block = std::get<std::vector<float>>(*item);
            if (!block.empty() && !deliver(std::move(block), clock_.now())) break;
          }
          co_return Outcome{Outcome::Kind::End, std::nullopt};
        }
        case 2: {
          auto message = std::move(std::get<2>(next));
          if (!message) co_return Outcome{Outcome::Kind::End, std::nullopt};
          const bool restart = !delivering_since || (message->force & 1u) != 0 ||
                               (side_ == CaptureChannel::Mic && message->device != preferred_);
          if (!restart) break;
          reset_failures(std::move(message->device));
          co_return Outcome{Outcome::Kind::Restart, init_failed("retry requested")};
        }
        case 3: {
          auto item = std::move(std::get<3>(next));
          if (!item) {
            failure = init_failed("audio stream ended");
          } else if (auto* error = std::get_if<async_ring::ReaderError>(&*item)) {
            failure = init_failed(error->display());
          } else {
            auto& block = std::get<std::vector<float>>(*item);
            if (block.empty()) break;
            if (!deliver(std::move(block), clock_.now())) co_return Outcome{Outcome::Kind::End, std::nullopt};
          }
          break;
        }
        case 4:
          failure = init_failed("audio stream stopped delivering frames");
          break;
        case 5:
          if (candidate) {
            drop_candidate();  // started but delivered nothing in time
          } else if (take_back_wanted && !taking_back) {
            taking_back = start_take_back(take_back_tx);
            if (!taking_back) next_take_back = clock_.now() + kTakeBackEvery;
          }
          break;
        case 6: {
          auto answer = std::move(std::get<6>(next));
          taking_back = false;
          next_take_back = clock_.now() + kTakeBackEvery;
          // Anything but the chosen device started is dropped here, which stops it.
          if (answer && answer->has_value() && (*answer)->device_name == preferred_) {
            candidate.emplace(std::move(**answer));
            candidate_next.emplace(candidate->reader);
            candidate_deadline = clock_.now() + kStallLimit;
          }
          break;
        }
        default: {
          auto item = std::move(std::get<7>(next));
          auto* block = item ? std::get_if<std::vector<float>>(&*item) : nullptr;
          if (block && block->empty()) break;
          if (!block) {
            drop_candidate();  // it ended or failed before its first block
            break;
          }
          ZUVO_INFO(kTarget, "capture_device_taken_back", {"channel", channel_name(side_)},
                    {"device_name", *preferred_});
          std::erase(failed_devices_, *preferred_);
          candidate_next.reset();
          Outcome moved{Outcome::Kind::Switch, std::nullopt};
          moved.next = std::move(candidate);
          moved.first_block = std::move(*block);
          co_return moved;
        }
      }
    }
    // Named once: a side that keeps starting and stalling retries for as long as the capture
    // runs, and the list must not grow with every round.
    if (started.device_name && std::find(failed_devices_.begin(), failed_devices_.end(),
                                         *started.device_name) == failed_devices_.end()) {
      failed_devices_.push_back(*started.device_name);
    }
    co_return Outcome{Outcome::Kind::Failure, std::move(failure)};
  }

  // The pause after a failure: 1, 2 and 4 s after the first three consecutive failures, then
  // 4 s after every further one, so that a side that is down keeps trying until it delivers
  // again or the capture ends. A control message cuts the pause short and clears the count.
  // False: the keeper ends.
  Task<bool> pause() {
    const auto length = std::chrono::seconds(1LL << std::min<std::uint64_t>(attempts_, kLongestPauseStep));
    ++attempts_;
    auto woke = co_await (quit_.cancelled() || clock_.sleep_for(length) || control_.recv());
    if (woke.index() == 0) co_return false;
    if (woke.index() == 1) co_return true;
    auto message = std::move(std::get<2>(woke));
    if (!message) co_return false;
    reset_failures(std::move(message->device));
    co_return true;
  }

  CaptureChannel side_;
  SourceStarter starter_;
  std::optional<std::string> preferred_;
  zuvo::runtime::Receiver<SourceControl> control_;
  zuvo::runtime::UnboundedSender<SourceEvent> events_;
  CancellationToken token_;
  std::shared_ptr<const DrainRequest> drain_;
  PreferredStarter take_back_;
  zuvo::runtime::Clock& clock_;
  // Cancelled with the capture's token or by a drain: every wait but the run's ends on it.
  CancellationToken quit_;
  CancellationToken::Callback on_cancel_;
  CancellationToken::Callback on_drain_;
  std::uint64_t attempts_ = 0;
  std::vector<std::string> failed_devices_;
};

}  // namespace

bool pending_start(CaptureChannel side) noexcept {
  return pending_flag(side).load(std::memory_order_acquire);
}

Task<void> run_source_recovery(CaptureChannel side, SourceStarter starter,
                               std::optional<std::string> preferred_device,
                               zuvo::runtime::Receiver<SourceControl> control,
                               zuvo::runtime::UnboundedSender<SourceEvent> events,
                               CancellationToken token, std::shared_ptr<const DrainRequest> drain,
                               PreferredStarter take_back) {
  Keeper keeper(side, std::move(starter), std::move(preferred_device), std::move(control),
                std::move(events), std::move(token), std::move(drain), std::move(take_back));
  co_await keeper.run();
}

}  // namespace zuvo_audio_actual::capture::recovery
