#include "zuvo/runtime/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zuvo/runtime/thread.hpp"

namespace zuvo::runtime {

namespace {

template <class Bytes>
int read_all_into(int fd, Bytes& out, std::size_t limit) {
  char buf[65536];
  for (;;) {
    const std::size_t room = limit - std::min(limit, out.size());
    // One byte past the limit tells a file that grew beyond it.
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, room + 1));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (static_cast<std::size_t>(n) > room) {
      ::explicit_bzero(buf, static_cast<std::size_t>(n));
      return EFBIG;
    }
    out.insert(out.end(), buf, buf + n);
    ::explicit_bzero(buf, static_cast<std::size_t>(n));  // the bytes may be a key
  }
}

// The kind of what `st` describes as an errno: 0 for a regular file (with a single name, unless
// links are followed).
int regular_file_error(const struct stat& st, FileLink link) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (link == FileLink::Refuse && st.st_nlink > 1) return EMLINK;
  return 0;
}

template <class Bytes>
int read_file_into(int dir_fd, const char* name, std::size_t max_bytes, Bytes& out, FileLink link) {
  out.clear();
  // Looked at first without opening it: a FIFO would block the open, and a device may act on
  // being opened. An empty name is the folder itself.
  const int no_follow = link == FileLink::Refuse ? AT_SYMLINK_NOFOLLOW : 0;
  struct stat before {};
  if (::fstatat(dir_fd, name, &before, no_follow | AT_EMPTY_PATH) != 0) return errno;
  if (const int e = regular_file_error(before, link); e != 0) return e;
  if (static_cast<std::uint64_t>(before.st_size) > max_bytes) return EFBIG;
  int raw;
  do {
    raw = ::openat(dir_fd, name,
                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link == FileLink::Refuse ? O_NOFOLLOW : 0));
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return errno;
  const UniqueFd fd(raw);
  // What was opened must still be a regular file (it may have been swapped meanwhile).
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (const int e = regular_file_error(st, link); e != 0) return e;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return EFBIG;
  out.reserve(static_cast<std::size_t>(st.st_size));
  const int e = read_all_into(fd.get(), out, max_bytes);
  if (e != 0) {
    if (!out.empty()) ::explicit_bzero(out.data(), out.size());
    out.clear();
  }
  return e;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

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
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int read_all(int fd, std::string& out) { return read_all_into(fd, out, out.max_size()); }
int read_all(int fd, std::vector<std::uint8_t>& out) { return read_all_into(fd, out, out.max_size()); }

int open_folder(const std::filesystem::path& path, FolderLink link, UniqueFd& out) noexcept {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (link == FolderLink::Refuse) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // O_NOFOLLOW with O_DIRECTORY answers a link with ENOTDIR: name it for what it is.
    struct stat st {};
    if (error == ENOTDIR && link == FolderLink::Refuse && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return ELOOP;
    }
    return error;
  }
  out = UniqueFd(fd);
  return 0;
}

int read_file_at(int dir_fd, const char* name, std::size_t max_bytes, std::string& out, FileLink link) {
  return read_file_into(dir_fd, name, max_bytes, out, link);
}

int read_file_at(int dir_fd, const char* name, std::size_t max_bytes, std::vector<std::uint8_t>& out,
                 FileLink link) {
  return read_file_into(dir_fd, name, max_bytes, out, link);
}

int create_new_at(int dir_fd, const char* name, unsigned mode, UniqueFd& out) noexcept {
  // unlinkat never follows a link: a planted one goes, its target stays untouched.
  if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return errno;
  int fd;
  do {
    fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  out = UniqueFd(fd);
  return 0;
}

int create_unnamed_at(int dir_fd, UniqueFd& out) noexcept {
  int fd;
  do {
    fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    out = UniqueFd(fd);
    return 0;
  }
  // EOPNOTSUPP (the file system), EISDIR or ENOENT (a kernel without O_TMPFILE): a named file
  // that loses its name at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT) return errno;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".unnamed-%ld-%u", static_cast<long>(::getpid()), counter++);
    fd = ::openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EEXIST || errno == EINTR)) continue;
    if (fd < 0) return errno;
    out = UniqueFd(fd);
    if (::unlinkat(dir_fd, name, 0) != 0) {
      const int e = errno;
      out = UniqueFd();
      return e;
    }
    return 0;
  }
  return EEXIST;
}

zuvo::Result<void> replace_file_at(int dir_fd, const std::string& name, const std::string& partial,
                                   std::span<const std::uint8_t> bytes, unsigned mode, bool sync) {
  UniqueFd fd;
  if (const int e = create_new_at(dir_fd, partial.c_str(), mode, fd); e != 0) return zuvo::Err{os_error_text(e)};
  if (const int e = write_all(fd.get(), bytes); e != 0) return zuvo::Err{os_error_text(e)};
  if (sync && ::fsync(fd.get()) != 0) return zuvo::Err{os_error_text(errno)};
  if (const int e = fd.close(); e != 0) return zuvo::Err{os_error_text(e)};
  if (::renameat(dir_fd, partial.c_str(), dir_fd, name.c_str()) != 0) return zuvo::Err{os_error_text(errno)};
  return zuvo::ok;
}

int write_file_in_place_at(int dir_fd, const char* name, std::span<const std::uint8_t> bytes, unsigned mode) noexcept {
  UniqueFd fd;
  // A lone regular file is opened as it is (never through a link, never waiting on a FIFO)...
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && regular_file_error(st, FileLink::Refuse) == 0) {
    int raw;
    do {
      raw = ::openat(dir_fd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    fd = UniqueFd(raw);
    // ...and must still be one once open (it may have been swapped meanwhile).
    if (fd && (::fstat(fd.get(), &st) != 0 || regular_file_error(st, FileLink::Refuse) != 0)) fd = UniqueFd();
    if (fd && ::ftruncate(fd.get(), 0) != 0) return errno;
  }
  // Anything else with the name goes, unfollowed, and the file is made anew.
  if (!fd) {
    if (const int e = create_new_at(dir_fd, name, mode, fd); e != 0) return e;
  }
  if (const int e = write_all(fd.get(), bytes); e != 0) return e;
  return fd.close();
}

}  // namespace zuvo::runtime
