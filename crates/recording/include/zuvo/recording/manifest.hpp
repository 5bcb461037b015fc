// recording.json: the record of one recording run in its folder.
//
// Written whole through "recording.json.partial" (made anew, 0666 before the umask, synced, then
// renamed over the target), so a reader always sees a complete file. The run's folder is worked
// in through a descriptor: the functions taking a path open it first and refuse a link there;
// recording.json is read only as a lone regular file of at most MANIFEST_MAX_BYTES (file_io.hpp).
// Every write in this process goes through one lock per folder (keyed by the folder itself,
// whatever path names it): the piece
// writer and the key sealing never overlap on the same folder, and neither drops what the
// other stored: write_run_manifest() keeps the sealedKey found on disk, update_manifest()
// changes only what its caller changes.
//
// All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/recording/records.hpp"
#include "zuvo/runtime/result.hpp"
#include "zuvo/seal/keys.hpp"

namespace zuvo_desktop_lib::recording {

inline constexpr std::string_view MANIFEST_FILE = "recording.json";
inline constexpr std::string_view MANIFEST_MIME = "audio/ogg;codecs=opus";

struct SealedKey {
  std::uint32_t key_version = 0;
  std::string sealed;  // base64 of the 80-byte sealed key
  bool operator==(const SealedKey&) const = default;
};

struct ManifestPiece {
  std::uint16_t seq = 0;
  std::string file;  // name inside the folder
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t bytes = 0;
  bool operator==(const ManifestPiece&) const = default;
};

struct Manifest {
  std::uint32_t version = 1;
  std::optional<std::string> recording_id;
  std::optional<std::string> device_id;
  std::uint16_t run = 0;
  RecordingSource source = RecordingSource::Mic;
  std::string mime = std::string(MANIFEST_MIME);
  std::uint64_t started_at_ms = 0;
  std::optional<std::uint64_t> finished_at_ms;
  std::optional<std::string> local_key;
  std::optional<SealedKey> sealed_key;
  std::vector<ManifestPiece> pieces;
  bool operator==(const Manifest&) const = default;
};

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();

// The first record of a run: version 1, the seal's identifiers as text and its wrapped key in
// base64 (null without a seal), run from the seal (else 0), no pieces, not finished.
Manifest new_manifest(RecordingSource source, const zuvo_seal::SealParams* seal, std::uint64_t started_at_ms);

// The file's text: two-space indented JSON, members in the fixed order, no final line break.
std::string manifest_json(const Manifest& manifest);
// Strict reading with the JSON reader's messages (line and column appended).
zuvo::Result<Manifest> parse_manifest(std::string_view text);

// Writes `manifest` as the folder's recording.json. Errors are the failing step's system text.
zuvo::Result<void> write_manifest(const Manifest& manifest, const std::filesystem::path& folder);
zuvo::Result<void> write_manifest_at(const Manifest& manifest, int folder_fd);
// Reads the folder's recording.json.
zuvo::Result<Manifest> read_manifest(const std::filesystem::path& folder);
zuvo::Result<Manifest> read_manifest_at(int folder_fd);

// Reads the record, applies `change`, writes it back, under the folder's lock. The answer is
// the record as written. A record that cannot be read answers the read's error; nothing is
// written then.
zuvo::Result<Manifest> update_manifest(const std::filesystem::path& folder,
                                       const std::function<void(Manifest&)>& change);
zuvo::Result<Manifest> update_manifest_at(int folder_fd, const std::function<void(Manifest&)>& change);
// The piece writer's save of its own copy: under the folder's lock, takes over the sealedKey
// of the record on disk (when it can be read) into `mine`, then writes `mine`.
zuvo::Result<void> write_run_manifest(const std::filesystem::path& folder, Manifest& mine);
zuvo::Result<void> write_run_manifest_at(int folder_fd, Manifest& mine);

}  // namespace zuvo_desktop_lib::recording
