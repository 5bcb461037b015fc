// The update feed, the package download and its checks.
//
// The feed is a JSON object {version, notes, pub_date, url, signature, minimum?} at an HTTPS
// address whose "{{target}}" and "{{arch}}" are filled in; the package is the new executable,
// signed with minisign (`signature` is the signature file's text) with a trusted comment that
// names its version ("version:<v>", e.g. `minisign -S -t "version:1.4.0" -m <package>`). Nothing
// is accepted that is not newer than the running version, whose signature does not check against
// the key, or whose signed version is not the feed's. The package is never held in memory: it is
// written to a file the caller gives as it arrives and checked from there. Blocking calls; any
// thread. Files are named and opened by the caller; these functions work on descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuvo/runtime/result.hpp"
#include "zuvo/updater/minisign.hpp"

namespace zuvo::updater {

struct UpdaterConfig {
  std::string endpoint;  // e.g. https://host/desktop/stable/{{target}}-{{arch}}.json
  std::string current_version;
  PublicKey key;
  std::string target = "linux";
  std::string arch;                     // empty: the machine as uname -m reports it
  std::optional<std::string> ca_file;   // an additional trusted certificate file (test builds)
  std::chrono::seconds timeout{120};
};

// How deep the feed may nest (the object itself is level 1), as deep as a command's argument; a
// deeper feed is refused unread.
inline constexpr int FEED_MAX_DEPTH = 128;
// The largest feed and package accepted.
inline constexpr std::size_t FEED_MAX_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t PACKAGE_MAX_BYTES = std::size_t{1} << 30;

struct Update {
  std::string version;
  std::optional<std::string> notes;
  // The feed's other members the program reads: `minimum`, when the feed has it.
  nlohmann::json raw_json;
  std::string current_version;
  std::string download_url;
  std::string signature;
};

// The endpoint with its placeholders filled; "bad update endpoint: …" when it is not an https URL.
Result<std::string> feed_url(const UpdaterConfig& config);
// Reads the feed: an update newer than the running version, or none. A feed nested deeper than
// FEED_MAX_DEPTH is refused; only the members named in Update are kept.
Result<std::optional<Update>> check_for_update(const UpdaterConfig& config);
// Writes the package into `file` as it arrives (an empty file open for reading and writing; the
// caller owns it), at most PACKAGE_MAX_BYTES, then checks it there (verify_update).
Result<void> download_update(const UpdaterConfig& config, const Update& update, int file);
// Ok when `update` is newer than its running version and the bytes of `file` from its start carry
// its valid signature naming its version. Reads the file in parts.
Result<void> verify_update(const PublicKey& key, const Update& update, int file);
// Copies the bytes of the package file `from` (from its start) to `to` (at its current offset)
// and checks the signature over the bytes as they are written: ok only when what was written is
// what verify_update accepts.
Result<void> copy_verified(const PublicKey& key, const Update& update, int from, int to);
// The version the trusted comment of a signature names ("version:<v>", one of its parts
// separated by tabs or spaces); an error when it names none or more than one.
Result<std::string> signed_version(std::string_view trusted_comment);

}  // namespace zuvo::updater
