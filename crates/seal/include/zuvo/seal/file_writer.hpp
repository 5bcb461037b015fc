// A file opened for writing behind an 8,192-byte buffer (the piece files' writer).
//
// Writes larger than the buffer bypass it once it is empty; write(2) interrupted by a signal
// is retried. Errors are the operating system's display text, "{description} (os error {n})".
// Dropping the writer flushes what it holds (errors ignored) and closes the file.
// One thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "zuvo/runtime/result.hpp"

namespace zuvo_seal {

// "{strerror} (os error {code})".
std::string os_error_text(int code);

class FileWriter {
 public:
  static constexpr std::size_t BUFFER_BYTES = 8192;

  // Opens `path` write-only, created if missing (mode `mode` before the umask) and truncated.
  static zuvo::Result<FileWriter> create(const std::filesystem::path& path, unsigned mode = 0666);
  // Takes over `fd`, a file already open for writing (made by the caller as it needs).
  static FileWriter adopt(int fd) { return FileWriter(fd); }

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&& other) noexcept;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // All of `bytes`, through the buffer.
  zuvo::Result<void> write(std::span<const std::uint8_t> bytes);
  // The buffered bytes go to the file.
  zuvo::Result<void> flush();
  // fsync(2).
  zuvo::Result<void> sync();
  // Flush, fsync, close. The writer is closed afterwards whatever the outcome; closing itself
  // reports nothing.
  zuvo::Result<void> finish();

  bool is_open() const noexcept { return fd_ >= 0; }

 private:
  explicit FileWriter(int fd);
  zuvo::Result<void> write_fd(std::span<const std::uint8_t> bytes);
  void close_quietly() noexcept;

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace zuvo_seal
