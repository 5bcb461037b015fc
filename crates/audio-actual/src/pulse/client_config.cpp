#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "zuvo/audio_actual/pulse_client.hpp"
#include "zuvo/runtime/file_io.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo_audio_actual::pulse_client {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "pulse-client.conf";
constexpr std::string_view kLastLine = "enable-shm = no\n";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The user's and the system's configuration files: read through links (a user may keep them
// elsewhere), but only as regular files of a sane size (a FIFO would hold up the start for good).
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

std::optional<std::string> read_text(const fs::path& path) {
  std::string text;
  if (zuvo::runtime::read_file_at(AT_FDCWD, path.c_str(), kMaxConfigBytes, text, zuvo::runtime::FileLink::Follow) != 0) {
    return std::nullopt;
  }
  return text;
}

// The file libpulse would open, in its order; none when there is none.
std::optional<fs::path> effective_file() {
  if (auto given = env("PULSE_CLIENTCONFIG")) return fs::path(*given);
  std::vector<fs::path> candidates;
  if (auto dir = env("PULSE_CONFIG_PATH")) {
    candidates.push_back(fs::path(*dir) / "client.conf");
  } else if (auto home = env("HOME")) {
    const auto config_home = env("XDG_CONFIG_HOME");
    candidates.push_back((config_home ? fs::path(*config_home) : fs::path(*home) / ".config") / "pulse/client.conf");
    candidates.push_back(fs::path(*home) / ".pulse/client.conf");
  }
  candidates.emplace_back("/etc/pulse/client.conf");
  for (const auto& path : candidates) {
    if (::access(path.c_str(), R_OK) == 0) return path;
  }
  return std::nullopt;
}

// The file's text followed by its drop-ins, as libpulse reads them.
std::string effective_text() {
  const auto file = effective_file();
  if (!file) return {};
  std::string text = read_text(*file).value_or("");
  std::vector<fs::path> drop_ins;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(file->string() + ".d"), ec)) {
    if (entry.path().extension() == ".conf") drop_ins.push_back(entry.path());
  }
  std::sort(drop_ins.begin(), drop_ins.end());
  for (const auto& path : drop_ins) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += read_text(path).value_or("");
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::string error_text(const std::error_code& ec) { return zuvo::runtime::os_error_text(ec.value()); }

}  // namespace

zuvo::Result<fs::path> use_socket_transport(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return zuvo::Err{error_text(ec)};
  const fs::path path = folder / kFileName;
  // Started again with this file in its environment (a restart after an update): read as is.
  std::string text = effective_text();
  if (!text.ends_with(kLastLine)) text += kLastLine;
  // Through a temporary made anew (never a link or FIFO planted at its name) and a rename.
  zuvo::runtime::UniqueFd dir;
  if (const int e = zuvo::runtime::open_folder(folder, zuvo::runtime::FolderLink::Follow, dir); e != 0) {
    return zuvo::Err{zuvo::runtime::os_error_text(e)};
  }
  if (auto written = zuvo::runtime::replace_file_at(dir.get(), kFileName, std::string(kFileName) + ".partial", text,
                                                     0666, /*sync=*/false);
      !written) {
    return zuvo::Err{std::move(written).error()};
  }
  if (::setenv("PULSE_CLIENTCONFIG", path.c_str(), 1) != 0) return zuvo::Err{zuvo::runtime::os_error_text(errno)};
  return path;
}

}  // namespace zuvo_audio_actual::pulse_client
