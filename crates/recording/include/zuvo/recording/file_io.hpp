// Plain file-descriptor work shared by the recording files and the commands over them: a
// descriptor that closes itself, and whole reads and writes that retry on EINTR.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <string>
#include <vector>

namespace zuvo_desktop_lib::recording {

// Owns a descriptor (negative: none) and closes it when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd();

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now: 0, or the errno of a failed close (the descriptor is gone either way).
  int close() noexcept;

 private:
  int fd_;
};

// Writes all of `bytes`: 0, or the errno of the failing write.
int write_all(int fd, std::span<const std::uint8_t> bytes) noexcept;
inline int write_all(int fd, std::string_view text) noexcept {
  return write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Appends what is left of `fd` to `out`: 0, or the errno of the failing read (what was read
// before stays appended).
int read_all(int fd, std::string& out);
int read_all(int fd, std::vector<std::uint8_t>& out);

}  // namespace zuvo_desktop_lib::recording
