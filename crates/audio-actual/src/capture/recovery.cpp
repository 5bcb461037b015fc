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
// Pauses after a failure double from 1 s up to 2^kLongestPauseStep s (4 s) and stay there.
constexpr std::uint64_t kLongestPauseStep = 2;

std::array<std::atomic<bool>, 2> g_pending_start{};

std::atomic<bool>& pending_flag(CaptureChannel side) {
  return g_pending_start[side == CaptureChannel::Mic ? 0 : 1];
}

// The body of the thread "audio-capture-startup": one start attempt, answered over `answer`.
void run_startup_worker(const CancellationToken& token, CaptureChannel side,
                        const SourceStarter& starter,
                        const std::optional<std::string>& preferred_device,
                        const std::vector<std::string>& failed_devices,
                        OneshotSender<StartResult>& answer) {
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

// What ended a run or an attempt.
struct Outcome {
  enum class Kind { End, Failure, Restart };
  Kind kind;
  std::optional<CaptureError> error;
  bool already_sent = false;
};

class Keeper {
 public:
  Keeper(CaptureChannel side, SourceStarter starter, std::optional<std::string> preferred,
         zuvo::runtime::Receiver<SourceControl> control,
         zuvo::runtime::UnboundedSender<SourceEvent> events, CancellationToken token)
      : side_(side),
        starter_(std::move(starter)),
        preferred_(std::move(preferred)),
        control_(std::move(control)),
        events_(std::move(events)),
        token_(std::move(token)),
        clock_(zuvo::runtime::current_clock()) {}

  Task<void> run() {
    for (;;) {
      Outcome outcome = co_await attempt();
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
    auto first = co_await (token_.cancelled() || answer_rx.recv() || clock_.sleep_until(deadline));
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
        auto late = co_await (token_.cancelled() || answer_rx.recv());
        if (late.index() == 0) co_return Outcome{Outcome::Kind::End, std::nullopt};
        co_return Outcome{Outcome::Kind::Failure, std::move(error), true};
      }
    }
  }

  // Watches a started side until it fails, is restarted or the keeper ends. The reader is
  // dropped (its capture stopped) on every way out.
  Task<Outcome> run_started(StartedSource started) {
    std::optional<zuvo::runtime::TimePoint> delivering_since;
    auto last_delivery = clock_.now();
    std::optional<CaptureError> failure;
    // Made once for the run of the side: the block source keeps the ring's wake-up registered.
    auto cancelled = token_.when_cancelled();
    auto control = control_.when_message();
    auto blocks = started.reader.when_next();
    while (!failure) {
      auto stalled = clock_.when_reached(last_delivery + kStallLimit);
      auto next = co_await zuvo::runtime::first_of(cancelled, control, blocks, stalled);
      switch (next.index()) {
        case 0:
          co_return Outcome{Outcome::Kind::End, std::nullopt};
        case 1: {
          auto message = std::move(std::get<1>(next));
          if (!message) co_return Outcome{Outcome::Kind::End, std::nullopt};
          const bool restart = !delivering_since || (message->force & 1u) != 0 ||
                               (side_ == CaptureChannel::Mic && message->device != preferred_);
          if (!restart) break;
          reset_failures(std::move(message->device));
          co_return Outcome{Outcome::Kind::Restart, init_failed("retry requested")};
        }
        case 2: {
          auto item = std::move(std::get<2>(next));
          if (!item) {
            failure = init_failed("audio stream ended");
          } else if (auto* error = std::get_if<async_ring::ReaderError>(&*item)) {
            failure = init_failed(error->display());
          } else {
            auto& block = std::get<std::vector<float>>(*item);
            if (block.empty()) break;
            const auto now = clock_.now();
            last_delivery = now;
            if (!delivering_since) {
              delivering_since = now;
              if (!send(SourceEvent::Ready{started.device_name})) {
                co_return Outcome{Outcome::Kind::End, std::nullopt};
              }
            }
            if (now - *delivering_since >= kSteadyAfter) {
              attempts_ = 0;
              failed_devices_.clear();
            }
            if (!send(SourceEvent::Samples{std::move(block), now})) {
              co_return Outcome{Outcome::Kind::End, std::nullopt};
            }
          }
          break;
        }
        default:
          failure = init_failed("audio stream stopped delivering frames");
          break;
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
    auto woke = co_await (token_.cancelled() || clock_.sleep_for(length) || control_.recv());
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
  zuvo::runtime::Clock& clock_;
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
                               CancellationToken token) {
  Keeper keeper(side, std::move(starter), std::move(preferred_device), std::move(control),
                std::move(events), std::move(token));
  co_await keeper.run();
}

}  // namespace zuvo_audio_actual::capture::recovery
