// Plain file-descriptor work shared by the program's files (recording folders, the device
// identity, the configuration files) and the commands over them: a descriptor that closes
// itself, whole reads and writes that retry on EINTR, and the safe forms of reading and
// replacing a file inside a folder held open by descriptor.
//
// Safe reading (read_file_at): the file is never reached through a symbolic link, never opened
// when it is not a regular file (a FIFO would block, a device would never end), refused when it
// has more than one name (a hard link to a file elsewhere) and refused past a size cap. Safe
// writing (create_new_at, replace_file_at): a temporary or new file is always made anew,
// exclusively, after a stale one (or a link planted under its name) was removed without being
// followed. Working through the folder's descriptor means a folder swapped for a link after it
// was opened cannot redirect any of it.
//
// Failures are errno values; the callers turn them into their texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/runtime/result.hpp"

namespace zuvo_desktop_lib::recording {

// Owns a descriptor (negative: none) and closes it when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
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

// Whether a link at the folder's own name is followed: yes for the program's data and
// configuration folders (a user may keep them elsewhere), no for a recording run's folder.
enum class FolderLink { Follow, Refuse };

// Opens the folder at `path` to work inside it: 0 or the errno (ELOOP: a link where links are
// refused; ENOTDIR: not a folder).
int open_folder(const std::filesystem::path& path, FolderLink link, UniqueFd& out) noexcept;

// Size caps of the files the program reads: what each can legitimately hold, with room to spare.
inline constexpr std::size_t MANIFEST_MAX_BYTES = std::size_t{1} << 20;   // 620 pieces take ~100 KB
inline constexpr std::size_t PIECE_MAX_BYTES = std::size_t{16} << 20;     // 30 s of Opus, sealed
inline constexpr std::size_t CONFIG_MAX_BYTES = std::size_t{1} << 20;     // settings.json, island.json
inline constexpr std::size_t DEVICE_FILE_MAX_BYTES = std::size_t{64} << 10;

// Reads the file `name` inside the folder `dir_fd` whole (`dir_fd` AT_FDCWD: `name` is a path,
// whose last component must not be a link; an empty name is the folder itself). 0, or the errno: ELOOP (a symbolic link), EISDIR (a
// folder), EINVAL (a FIFO, device or socket), EMLINK (a file with more than one name), EFBIG
// (more than `max_bytes`), or that of the failing open or read. `out` holds the bytes only on 0.
int read_file_at(int dir_fd, const char* name, std::size_t max_bytes, std::string& out);
int read_file_at(int dir_fd, const char* name, std::size_t max_bytes, std::vector<std::uint8_t>& out);

// Creates the file `name` in `dir_fd` anew for writing: whatever has that name is removed first
// without being followed (a folder is not: EISDIR), then the file is made exclusively with the
// permission bits `mode` before the umask. 0 or the errno.
int create_new_at(int dir_fd, const char* name, unsigned mode, UniqueFd& out) noexcept;

// Creates a file without a name in `dir_fd`, open for reading and writing with mode 0600: nothing
// can be planted under it or find it, and it goes when its last descriptor closes. Where the
// file system cannot make such a file, a new file of a fresh name is made exclusively and its
// name removed at once. 0 or the errno.
int create_unnamed_at(int dir_fd, UniqueFd& out) noexcept;

// Replaces `name` in `dir_fd` with `bytes` through the temporary `partial` in the same folder:
// create_new_at, write, fsync when `sync`, rename over `name`. The error is the failing step's
// system text; `name` keeps its earlier content then (the temporary may stay behind).
zuvo::Result<void> replace_file_at(int dir_fd, const std::string& name, const std::string& partial,
                                   std::span<const std::uint8_t> bytes, unsigned mode, bool sync);
inline zuvo::Result<void> replace_file_at(int dir_fd, const std::string& name, const std::string& partial,
                                          std::string_view text, unsigned mode, bool sync) {
  return replace_file_at(dir_fd, name, partial, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                         mode, sync);
}

}  // namespace zuvo_desktop_lib::recording
