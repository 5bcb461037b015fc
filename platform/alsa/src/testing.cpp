/*
 * Points alsa-lib at a temporary configuration file for the lifetime of one object: the
 * constructor writes the file, sets ALSA_CONFIG_PATH and drops alsa-lib's cached configuration,
 * and the destructor undoes this.
 */
#include "zuvo/alsa/testing.hpp"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace zuvo::alsa::testing {

void reload_config() { snd_config_update_free_global(); }

ConfigScope::ConfigScope(const std::string& config_text) {
  const char* dir = std::getenv("TMPDIR");
  std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/zuvo-asoundrc-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  path_ = name.data();
  std::ofstream(path_) << config_text;
  // Left empty when the variable was unset, so that the destructor removes it instead of setting
  // it.
  if (const char* old = std::getenv("ALSA_CONFIG_PATH")) previous_ = old;
  ::setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
  reload_config();
}

ConfigScope::~ConfigScope() {
  if (previous_) {
    ::setenv("ALSA_CONFIG_PATH", previous_->c_str(), 1);
  } else {
    ::unsetenv("ALSA_CONFIG_PATH");
  }
  reload_config();
  ::unlink(path_.c_str());
}

}  // namespace zuvo::alsa::testing
