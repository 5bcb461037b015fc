// Plain file-descriptor work for every file a program keeps in its own folders (and the few of the
// user's that it reads): a descriptor that closes itself, whole reads and writes that retry on
// EINTR, and the safe forms of reading, replacing and rewriting a file inside a folder held open
// by descriptor.
//
// Safe reading (read_file_at): the file is never opened when it is not a regular file (a FIFO
// would block, a device would never end) and is refused past a size cap; the program's own files
// are also never reached through a symbolic link and refused when they have more than one name
// (a hard link to a file elsewhere). Safe writing (create_new_at, replace_file_at,
// write_file_in_place_at): a file is only ever written when it is a lone regular file, or after it
// was made anew, exclusively, once whatever had its name (a stale temporary, a planted link, FIFO
// or device) was removed without being followed. Working through the folder's descriptor means a
// folder swapped for a link after it was opened cannot redirect any of it.
//
// None of these calls waits on anything but the file system, so they may run on a window thread.
// Failures are errno values; the callers turn them into their texts (os_error_text).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/runtime/result.hpp"

namespace zuvo::runtime {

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

// Whether a link at the folder's own name is followed: yes for a program's data, configuration
// and runtime folders (a user may keep them elsewhere), no for a folder inside them.
enum class FolderLink { Follow, Refuse };

// Opens the folder at `path` to work inside it: 0 or the errno (ELOOP: a link where links are
// refused; ENOTDIR: not a folder).
int open_folder(const std::filesystem::path& path, FolderLink link, UniqueFd& out) noexcept;

// Whether a file read is reached through a symbolic link at its own name, and may have more names:
// never for the program's own files; yes for a file of the user's (a configuration file that the
// user may keep elsewhere by a link).
enum class FileLink { Refuse, Follow };

// Reads the file `name` inside the folder `dir_fd` whole (`dir_fd` AT_FDCWD: `name` is a path; an
// empty name is the folder itself). 0, or the errno: ELOOP (a symbolic link, when refused), EISDIR
// (a folder), EINVAL (a FIFO, device or socket), EMLINK (a file with more than one name, when
// links are refused), EFBIG (more than `max_bytes`), or that of the failing open or read. `out`
// holds the bytes only on 0.
int read_file_at(int dir_fd, const char* name, std::size_t max_bytes, std::string& out,
                 FileLink link = FileLink::Refuse);
int read_file_at(int dir_fd, const char* name, std::size_t max_bytes, std::vector<std::uint8_t>& out,
                 FileLink link = FileLink::Refuse);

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

// Writes `bytes` as the whole content of `name` in `dir_fd`, in place (no temporary, no sync): a
// lone regular file of that name is truncated and written; anything else there (a link, a file
// with another name, a FIFO, a device) is removed without being followed and the file is made
// anew with `mode` (create_new_at). 0 or the errno (EISDIR: a folder has the name).
int write_file_in_place_at(int dir_fd, const char* name, std::span<const std::uint8_t> bytes,
                           unsigned mode) noexcept;
inline int write_file_in_place_at(int dir_fd, const char* name, std::string_view text, unsigned mode) noexcept {
  return write_file_in_place_at(dir_fd, name, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, mode);
}

}  // namespace zuvo::runtime
