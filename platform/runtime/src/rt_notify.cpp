#include "zuvo/runtime/rt_notify.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "zuvo/runtime/detail/waker.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo::runtime {

// The eventfd registered with one io_context. The descriptor is only borrowed: RtNotify closes
// it.
struct RtNotify::Session::Registration {
  Registration(const Executor& ex, int fd) : desc(ex, fd) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { desc.release(); }

  asio::posix::stream_descriptor desc;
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

Task<void> RtNotify::wait() {
  // Unregistered with this frame.
  Session session;
  co_await wait(session);
}

Task<void> RtNotify::wait(Session& session) {
  co_await detail::settle();
  for (;;) {
    // The counter is drained only by a wait that returns at once afterwards.
    co_await detail::throw_if_cancelled();
    std::uint64_t value = 0;
    ssize_t n = ::read(fd_, &value, sizeof value);
    if (n == static_cast<ssize_t>(sizeof value)) co_return;
    // Registered only once the counter was found empty.
    if (!session.registration_) {
      session.registration_ =
          std::make_unique<Session::Registration>(co_await asio::this_coro::executor, fd_);
    }
    co_await session.registration_->desc.async_wait(asio::posix::stream_descriptor::wait_read,
                                                    asio::use_awaitable);
  }
}

}  // namespace zuvo::runtime
