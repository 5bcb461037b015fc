// Finishing a file written through a temporary name: the caller opens the temporary (with the
// flags and mode its file needs), this writes the bytes, syncs them and renames the temporary
// over the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "zuvo/runtime/result.hpp"

namespace zuvo_desktop_lib::recording::detail {

// Writes all of `bytes` to `fd` (retrying on EINTR), syncs it and renames `partial` to `target`.
// Always closes `fd`. The error is the text of the failing step's errno; `partial` is left
// behind on failure.
zuvo::Result<void> write_sync_rename(int fd, const std::filesystem::path& partial, const std::filesystem::path& target,
                                     std::span<const std::uint8_t> bytes);

}  // namespace zuvo_desktop_lib::recording::detail
