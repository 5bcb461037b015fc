// The file helper of the program's folders (zuvo/runtime/file_io.hpp: no links followed, no FIFO
// waited on, nothing read past a cap) under the recording module's names, with the size caps of
// the files the program reads.
#pragma once

#include <cstddef>

#include "zuvo/runtime/file_io.hpp"

namespace zuvo_desktop_lib::recording {

using zuvo::runtime::create_new_at;
using zuvo::runtime::create_unnamed_at;
using zuvo::runtime::FileLink;
using zuvo::runtime::FolderLink;
using zuvo::runtime::open_folder;
using zuvo::runtime::read_all;
using zuvo::runtime::read_file_at;
using zuvo::runtime::replace_file_at;
using zuvo::runtime::UniqueFd;
using zuvo::runtime::write_all;
using zuvo::runtime::write_file_in_place_at;

// Size caps of the files the program reads: what each can legitimately hold, with room to spare.
inline constexpr std::size_t MANIFEST_MAX_BYTES = std::size_t{1} << 20;   // 620 pieces take ~100 KB
inline constexpr std::size_t PIECE_MAX_BYTES = std::size_t{16} << 20;     // 30 s of Opus, sealed
inline constexpr std::size_t CONFIG_MAX_BYTES = std::size_t{1} << 20;     // settings.json, island.json
inline constexpr std::size_t DEVICE_FILE_MAX_BYTES = std::size_t{64} << 10;

}  // namespace zuvo_desktop_lib::recording
