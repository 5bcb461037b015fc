#include "zuvo/runtime/rt_notify.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "zuvo/runtime/detail/waker.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo::runtime {

struct RtNotify::Waiter {
  explicit Waiter(const Executor& ex, int fd) : desc(ex, fd) {}
  ~Waiter() {
    // The descriptor is only borrowed: RtNotify closes it.
    desc.release();
  }
  asio::posix::stream_descriptor desc;
};

RtNotify::RtNotify(int fd) noexcept : fd_(fd) {}

Result<RtNotify> RtNotify::create() {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return Err{os_error_text(errno)};
  return RtNotify(fd);
}

RtNotify::RtNotify(RtNotify&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), waiter_(std::move(other.waiter_)) {}

RtNotify& RtNotify::operator=(RtNotify&& other) noexcept {
  if (this != &other) {
    waiter_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    waiter_ = std::move(other.waiter_);
  }
  return *this;
}

RtNotify::~RtNotify() {
  waiter_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void RtNotify::notify() const noexcept {
  const std::uint64_t one = 1;
  // EAGAIN means the counter is full: a wake is pending anyway.
  ssize_t n = ::write(fd_, &one, sizeof one);
  (void)n;
}

Task<void> RtNotify::wait() {
  co_await detail::settle();
  if (!waiter_) waiter_ = std::make_unique<Waiter>(co_await asio::this_coro::executor, fd_);
  for (;;) {
    // The counter is drained only by a wait that returns at once afterwards.
    co_await detail::throw_if_cancelled();
    std::uint64_t value = 0;
    ssize_t n = ::read(fd_, &value, sizeof value);
    if (n == static_cast<ssize_t>(sizeof value)) co_return;
    co_await waiter_->desc.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
  }
}

}  // namespace zuvo::runtime
