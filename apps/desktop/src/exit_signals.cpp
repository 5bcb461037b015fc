#include "zuvo/desktop/exit_signals.hpp"

#include <signal.h>

#include <asio/signal_set.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <mutex>

#include "zuvo/desktop/meeting.hpp"
#include "zuvo/desktop/recording.hpp"

namespace zuvo_desktop_lib {

struct ExitSignalWatch::State : std::enable_shared_from_this<ExitSignalWatch::State> {
  State(AppHandle a, std::function<void(int)> t, asio::strand<zuvo::runtime::Executor> s)
      : app(std::move(a)), then(std::move(t)), strand(s), signals(s, SIGTERM, SIGINT) {}

  // On the strand: every signal comes here; the first one starts the orderly end.
  void arm() {
    signals.async_wait([self = shared_from_this()](const std::error_code& ec, int signo) {
      if (ec) return;  // removed
      self->arm();
      if (self->started.exchange(true)) return;
      self->app->runtime->spawn(end_then_exit(self, signo));
    });
  }

  static zuvo::runtime::Task<void> end_then_exit(std::shared_ptr<State> self, int signo) {
    // The exit's order: the detector first (its join blocks, so off the workers), then the run.
    if (auto meeting = self->app->meeting_states ? self->app->meeting_states->meeting() : nullptr) {
      // A named local: GCC 12 destroys a closure made inside the co_await expression twice.
      auto stopping = self->app->runtime->spawn_blocking([meeting] { meeting::stop_meeting_detector(*meeting); });
      co_await std::move(stopping);
    }
    co_await recording::end_recording_for_exit(self->app);
    if (self->then) self->then(signo);
  }

  AppHandle app;
  std::function<void(int)> then;
  asio::strand<zuvo::runtime::Executor> strand;
  asio::signal_set signals;
  std::atomic<bool> started{false};
};

ExitSignalWatch::~ExitSignalWatch() {
  if (!state_) return;
  auto state = std::move(state_);
  asio::post(state->strand, [state] {
    std::error_code ignored;
    state->signals.cancel(ignored);
    state->signals.clear(ignored);
  });
}

zuvo::Result<ExitSignalWatch> watch_exit_signals(AppHandle app, std::function<void(int)> then) {
  if (!app || !app->runtime) return zuvo::Err{std::string("no run time")};
  try {
    auto strand = asio::make_strand(app->runtime->executor());
    auto state = std::make_shared<ExitSignalWatch::State>(std::move(app), std::move(then), strand);
    asio::post(strand, [state] { state->arm(); });
    return ExitSignalWatch(std::move(state));
  } catch (const std::system_error& e) {
    return zuvo::Err{e.code().message() + " (os error " + std::to_string(e.code().value()) + ")"};
  }
}

}  // namespace zuvo_desktop_lib
