/*
 * Loops over raw descriptors that carry on after short transfers and EINTR, and the closing of
 * UniqueFd; a failure is answered as its errno, success as 0.
 */
#include "zuvo/recording/file_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zuvo_desktop_lib::recording {

namespace {

// Appends behind what out already holds, with no size limit of its own; after an error the parts
// read so far stay in it.
template <class Bytes>
int read_all_into(int fd, Bytes& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.insert(out.end(), buf, buf + n);
  }
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::close() noexcept {
  return ::close(release()) == 0 ? 0 : errno;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    // At most 1 GiB per call: the kernel writes no more than about 2 GiB at once anyway.
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write leaves a tail: 4096 of 10000 bytes written means another round with 5904.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int read_all(int fd, std::string& out) { return read_all_into(fd, out); }
int read_all(int fd, std::vector<std::uint8_t>& out) { return read_all_into(fd, out); }

}  // namespace zuvo_desktop_lib::recording
