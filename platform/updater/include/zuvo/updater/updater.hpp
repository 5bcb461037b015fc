// The update feed, the package download and the install of a new executable.
//
// The feed is a JSON object {version, notes, pub_date, url, signature, minimum?} at an HTTPS
// address whose "{{target}}" and "{{arch}}" are filled in; the package is the new executable,
// signed with minisign (`signature` is the signature file's text). Nothing is accepted that is not
// newer than the running version or whose signature does not check against the key. Blocking
// calls; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

struct Update {
  std::string version;
  std::optional<std::string> notes;
  nlohmann::json raw_json;  // the feed as read
  std::string current_version;
  std::string download_url;
  std::string signature;
};

// The endpoint with its placeholders filled; "bad update endpoint: …" when it is not an https URL.
Result<std::string> feed_url(const UpdaterConfig& config);
// Reads the feed: an update newer than the running version, or none.
Result<std::optional<Update>> check_for_update(const UpdaterConfig& config);
// Downloads the package and checks its signature.
Result<std::vector<std::uint8_t>> download_update(const UpdaterConfig& config, const Update& update);
// Ok when `update` is newer than its running version and `bytes` carry its valid signature.
Result<void> verify_update(const PublicKey& key, const Update& update, const std::vector<std::uint8_t>& bytes);
// verify_update, then writes the bytes beside `executable` (mode 0755) and renames them over it.
Result<void> install_executable(const PublicKey& key, const Update& update, const std::vector<std::uint8_t>& bytes,
                                const std::filesystem::path& executable);

}  // namespace zuvo::updater
