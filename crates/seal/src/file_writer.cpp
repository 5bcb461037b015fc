/*
 * Collects small writes in memory and passes them to a file descriptor, turning failed system
 * calls into error text. A descriptor of -1 marks a writer that is finished or moved from, and
 * write, flush, sync and finish then answer EBADF. Callers that need to know whether the bytes
 * arrived must call finish, since destruction discards errors.
 */
#include "zuvo/seal/file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuvo_seal {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

zuvo::Result<FileWriter> FileWriter::create(const std::filesystem::path& path, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return zuvo::Err{os_error_text(errno)};
  return FileWriter(fd);
}

FileWriter::FileWriter(int fd) : fd_(fd) { buffer_.reserve(BUFFER_BYTES); }

FileWriter::FileWriter(FileWriter&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  // Without this both objects would close the same descriptor.
  other.fd_ = -1;
  other.buffer_.clear();
}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    // The target's own pending bytes are flushed and its file closed before it takes over the
    // other.
    close_quietly();
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    other.fd_ = -1;
    other.buffer_.clear();
  }
  return *this;
}

FileWriter::~FileWriter() { close_quietly(); }

void FileWriter::close_quietly() noexcept {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
  fd_ = -1;
}

zuvo::Result<void> FileWriter::write_fd(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return zuvo::Err{os_error_text(errno)};
    }
    // A short write just advances the span and loops; zero progress is an error, or the loop might
    // never end.
    if (n == 0) return zuvo::Err{std::string("failed to write whole buffer")};
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return zuvo::ok;
}

zuvo::Result<void> FileWriter::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return zuvo::Err{os_error_text(EBADF)};
  // Flushing first keeps the bytes in order. With 8,000 bytes held, 300 more would make 8,300, so
  // the 8,000 go out and the 300 are buffered.
  if (buffer_.size() + bytes.size() > BUFFER_BYTES) {
    if (auto r = flush(); !r) return r;
  }
  if (bytes.size() >= BUFFER_BYTES) return write_fd(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return zuvo::ok;
}

zuvo::Result<void> FileWriter::flush() {
  if (fd_ < 0) return zuvo::Err{os_error_text(EBADF)};
  if (buffer_.empty()) return zuvo::ok;
  auto r = write_fd(buffer_);
  // On an error the buffered bytes are dropped: a file whose write failed is abandoned.
  buffer_.clear();
  return r;
}

// Covers only what write(2) has already taken; buffered bytes need flush() first.
zuvo::Result<void> FileWriter::sync() {
  if (fd_ < 0) return zuvo::Err{os_error_text(EBADF)};
  if (::fsync(fd_) != 0) return zuvo::Err{os_error_text(errno)};
  return zuvo::ok;
}

zuvo::Result<void> FileWriter::finish() {
  if (fd_ < 0) return zuvo::Err{os_error_text(EBADF)};
  auto r = flush();
  // A failed flush skips the fsync, and its error is the one returned.
  if (r) r = sync();
  ::close(fd_);
  fd_ = -1;
  return r;
}

}  // namespace zuvo_seal
