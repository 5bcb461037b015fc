// A cancellation token: a shared flag that one side sets and many wait for.
//
// Copies share one state. cancel() may be called from any thread, any number of times;
// cancelled() is a cancel-safe wait for tasks; on_cancel() registers a synchronous callback;
// stop_token() serves plain threads (std::stop_token / std::stop_callback).
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

#include "zuvo/runtime/function.hpp"
#include "zuvo/runtime/task.hpp"

namespace zuvo::runtime {

namespace detail {
class Waker;
}

class CancellationToken {
 public:
  // A new token, not cancelled.
  CancellationToken();

  // Sets the flag; wakes every cancelled() wait and runs every registered callback on the calling
  // thread (each once). Idempotent. Any thread.
  void cancel() const noexcept;
  bool is_cancelled() const noexcept;

  // Completes once the token is cancelled (at once if it already is). Tasks only.
  Task<void> cancelled() const;

  // The cancellation as one source of a first_of() wait (select.hpp).
  class Cancelled {
   public:
    using value_type = std::monostate;
    explicit Cancelled(const CancellationToken& token) : token_(token.source_.get_token()) {}
    std::optional<value_type> try_take() const {
      if (token_.stop_requested()) return value_type{};
      return std::nullopt;
    }
    void watch(const std::shared_ptr<detail::Waker>& waker);
    void unwatch() noexcept { callback_.reset(); }

   private:
    struct Wake {
      std::shared_ptr<detail::Waker> waker;
      void operator()() const noexcept;
    };
    std::stop_token token_;
    std::unique_ptr<std::stop_callback<Wake>> callback_;
  };
  Cancelled when_cancelled() const { return Cancelled(*this); }

  // A registered callback; destroying it unregisters (waiting for the callback to return if it
  // is running on another thread at that moment).
  class Callback {
   public:
    Callback(Callback&&) noexcept = default;
    Callback& operator=(Callback&&) noexcept = default;
    ~Callback();

   private:
    friend class CancellationToken;
    struct Impl;
    explicit Callback(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
  };
  // Runs `fn` once when the token is cancelled: at once on this thread if it already is, else on
  // the thread that cancels. `fn` must not throw and must be quick.
  [[nodiscard]] Callback on_cancel(UniqueFunction<void()> fn) const;

  std::stop_token stop_token() const noexcept;

  friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept {
    return a.source_ == b.source_;
  }

 private:
  mutable std::stop_source source_;
};

}  // namespace zuvo::runtime
