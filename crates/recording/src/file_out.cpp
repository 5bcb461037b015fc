#include "file_out.hpp"

#include <unistd.h>

#include <cerrno>

#include "zuvo/seal/file_writer.hpp"

namespace zuvo_desktop_lib::recording::detail {

zuvo::Result<void> write_sync_rename(int fd, const std::filesystem::path& partial, const std::filesystem::path& target,
                                     std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return zuvo::Err{zuvo_seal::os_error_text(e)};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::rename(partial.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::close(fd);
    return zuvo::Err{zuvo_seal::os_error_text(e)};
  }
  ::close(fd);
  return zuvo::ok;
}

}  // namespace zuvo_desktop_lib::recording::detail
