// Files planted in the program's folders by someone else: a symbolic link or a hard link to a
// file outside (the canary, whose bytes must never change), a FIFO, a device that never ends,
// and a huge sparse file. Shared by the tests of every module that reads or writes those folders.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace zuvo_planted_testing {

namespace fs = std::filesystem;

enum class Plant { SymbolicLink, HardLink, Fifo, DevZero, HugeSparse };
inline constexpr Plant kEveryPlant[] = {Plant::SymbolicLink, Plant::HardLink, Plant::Fifo, Plant::DevZero,
                                        Plant::HugeSparse};

inline const char* plant_name(Plant p) {
  switch (p) {
    case Plant::SymbolicLink:
      return "symbolic link";
    case Plant::HardLink:
      return "hard link";
    case Plant::Fifo:
      return "FIFO";
    case Plant::DevZero:
      return "/dev/zero";
    case Plant::HugeSparse:
      return "2 GiB sparse file";
  }
  return "?";
}

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder outside the program's folders holding the canary file. The folder lives in the same
// file system as the temporary folders of the tests, so that a hard link to the canary can be made.
class Outside {
 public:
  explicit Outside(std::string canary_bytes) : bytes_(std::move(canary_bytes)) {
    std::string tmpl = (fs::temp_directory_path() / "zuvo-outside-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    std::ofstream(canary(), std::ios::binary) << bytes_;
  }
  ~Outside() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Outside(const Outside&) = delete;
  Outside& operator=(const Outside&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path canary() const { return dir_ / "canary"; }
  // The canary is a regular file with its first bytes, and nothing else appeared beside it.
  bool intact() const {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(canary(), ec))) return false;
    std::size_t entries = 0;
    for (auto it = fs::directory_iterator(dir_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++entries;
    return entries == 1 && read_bytes(canary()) == bytes_;
  }

 private:
  std::string bytes_;
  fs::path dir_;
};

// Plants `kind` at `at` (which must not exist yet).
inline void plant(Plant kind, const fs::path& at, const Outside& outside) {
  switch (kind) {
    case Plant::SymbolicLink:
      fs::create_symlink(outside.canary(), at);
      return;
    case Plant::HardLink:
      fs::create_hard_link(outside.canary(), at);
      return;
    case Plant::Fifo:
      ::mkfifo(at.c_str(), 0600);
      return;
    case Plant::DevZero:
      // The device itself where we may make one (as root), else a link to it.
      if (::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) != 0) fs::create_symlink("/dev/zero", at);
      return;
    case Plant::HugeSparse: {
      std::ofstream(at, std::ios::binary) << "{";
      fs::resize_file(at, std::uintmax_t{2} << 30);
      return;
    }
  }
}

// Runs `work` on a thread of its own and waits for it at most `seconds`. A work that hangs (on a
// FIFO's open or read) is reported by a false answer; the FIFOs in `fifos` are then opened and
// closed at their other end so that it ends, and it is waited for.
inline bool finishes_within(const std::function<void()>& work, const std::vector<fs::path>& fifos, int seconds = 10) {
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread t([&] {
    work();
    done.set_value();
  });
  const bool in_time = finished.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
  while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    for (const auto& f : fifos) {
      const int fd = ::open(f.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  t.join();
  return in_time;
}

}  // namespace zuvo_planted_testing
