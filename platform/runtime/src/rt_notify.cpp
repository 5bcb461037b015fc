#include "zuvo/runtime/rt_notify.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "zuvo/runtime/detail/waker.hpp"
#include "zuvo/runtime/select.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo::runtime {

// The eventfd registered with one io_context. The descriptor is only borrowed: RtNotify closes
// it.
struct RtNotify::Session::Registration {
  // What a watch's pending read wait wakes; touched on the registration's executor only.
  struct Watch {
    std::shared_ptr<detail::Waker> waker;
    bool waiting = false;
  };

  Registration(const Executor& ex, int fd) : desc(ex, fd) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() {
    if (watch) watch->waker.reset();
    desc.release();
  }

  asio::posix::stream_descriptor desc;
  // Made by the first watch(); its read wait stays pending across watches until a notify ends
  // it, so that a source that looks often does not start and cancel a wait each time.
  std::shared_ptr<Watch> watch;
};

RtNotify::Session::Session() noexcept = default;
RtNotify::Session::~Session() = default;

RtNotify::RtNotify(int fd) noexcept : fd_(fd) {}

Result<RtNotify> RtNotify::create() {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return Err{os_error_text(errno)};
  return RtNotify(fd);
}

RtNotify::RtNotify(RtNotify&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RtNotify& RtNotify::operator=(RtNotify&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RtNotify::~RtNotify() {
  if (fd_ >= 0) ::close(fd_);
}

void RtNotify::notify() const noexcept {
  const std::uint64_t one = 1;
  // EAGAIN means the counter is full: a wake is pending anyway.
  ssize_t n = ::write(fd_, &one, sizeof one);
  (void)n;
}

bool RtNotify::consume() const noexcept {
  std::uint64_t value = 0;
  return ::read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

void RtNotify::watch(Session& session, const std::shared_ptr<detail::Waker>& waker) {
  if (!session.registration_) {
    session.registration_ = std::make_unique<Session::Registration>(waker->executor(), fd_);
  }
  auto& reg = *session.registration_;
  if (!reg.watch) reg.watch = std::make_shared<Session::Registration::Watch>();
  reg.watch->waker = waker;
  if (reg.watch->waiting) return;
  reg.watch->waiting = true;
  reg.desc.async_wait(asio::posix::stream_descriptor::wait_read,
                      [watch = reg.watch](const std::error_code& ec) {
                        watch->waiting = false;
                        if (!ec && watch->waker) watch->waker->wake();
                      });
}

void RtNotify::unwatch(Session& session) noexcept {
  if (session.registration_ && session.registration_->watch) session.registration_->watch->waker.reset();
}

Task<void> RtNotify::wait() {
  // Unregistered with this frame.
  Session session;
  co_await wait(session);
}

Task<void> RtNotify::wait(Session& session) {
  // The notifies as a source of their own: taken only by a wait that returns with them.
  struct Notified {
    using value_type = std::monostate;
    RtNotify* notify;
    Session* session;
    std::optional<value_type> try_take() {
      if (notify->consume()) return value_type{};
      return std::nullopt;
    }
    void watch(const std::shared_ptr<detail::Waker>& waker) { notify->watch(*session, waker); }
    void unwatch() noexcept { RtNotify::unwatch(*session); }
  } notified{this, &session};
  co_await first_of(notified);
}

}  // namespace zuvo::runtime
