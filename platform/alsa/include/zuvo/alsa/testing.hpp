// Test support: run code against an ALSA configuration of the test's own.
#pragma once

#include <optional>
#include <string>

namespace zuvo::alsa::testing {

// While alive, alsa-lib reads only `config_text` (written to a temporary file named by
// ALSA_CONFIG_PATH): no system configuration, no ~/.asoundrc. The global configuration is
// dropped on entry and exit so that the next ALSA call loads the current one. Not for use while
// another thread is inside alsa-lib.
class ConfigScope {
 public:
  explicit ConfigScope(const std::string& config_text);
  ~ConfigScope();
  ConfigScope(const ConfigScope&) = delete;
  ConfigScope& operator=(const ConfigScope&) = delete;

  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

// Drops alsa-lib's loaded global configuration so that the next call reads it afresh (after
// the environment changed).
void reload_config();

}  // namespace zuvo::alsa::testing
