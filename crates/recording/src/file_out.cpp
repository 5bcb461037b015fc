/*
 * Syncs the bytes to disk before the rename shows them under the target's name, so a crash does
 * not put a half-written file there; a failed sync skips the rename.
 */
#include "file_out.hpp"

#include <unistd.h>

#include <cerrno>

#include "zuvo/recording/file_io.hpp"
#include "zuvo/seal/file_writer.hpp"

namespace zuvo_desktop_lib::recording::detail {

zuvo::Result<void> write_sync_rename(int fd, const std::filesystem::path& partial, const std::filesystem::path& target,
                                     std::span<const std::uint8_t> bytes) {
  const UniqueFd owned(fd);
  if (const int e = write_all(fd, bytes); e != 0) return zuvo::Err{zuvo_seal::os_error_text(e)};
  if (::fsync(fd) != 0 || ::rename(partial.c_str(), target.c_str()) != 0) {
    return zuvo::Err{zuvo_seal::os_error_text(errno)};
  }
  return zuvo::ok;
}

}  // namespace zuvo_desktop_lib::recording::detail
