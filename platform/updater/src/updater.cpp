#include "zuvo/updater/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "zuvo/updater/semver.hpp"

namespace zuvo::updater {

namespace {

constexpr std::size_t kMaxFeed = 1 << 20;
constexpr std::size_t kMaxPackage = std::size_t{1} << 30;

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

std::string machine() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return name.machine;
}

struct Sink {
  std::vector<std::uint8_t> bytes;
  std::size_t limit = 0;
  bool too_long = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->bytes.size() + n > sink->limit) {
    sink->too_long = true;
    return 0;
  }
  sink->bytes.insert(sink->bytes.end(), data, data + n);
  return n;
}

// GET over HTTPS only (redirects too); the body of a 2xx answer.
Result<std::vector<std::uint8_t>> fetch(const UpdaterConfig& config, const std::string& url, std::size_t limit) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return Err{std::string("the HTTP client could not start")};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Err{std::string("the HTTP client could not start")};
  Sink sink{{}, limit, false};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(config.timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (config.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file->c_str());
  const CURLcode code = curl_easy_perform(c);
  if (sink.too_long) return Err{"the answer of " + url + " is too long"};
  if (code != CURLE_OK) return Err{"request to " + url + " failed: " + (error[0] ? error : curl_easy_strerror(code))};
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return Err{url + " answered status " + std::to_string(status)};
  return std::move(sink.bytes);
}

Result<std::string> string_field(const nlohmann::json& feed, const char* key) {
  auto it = feed.find(key);
  if (it == feed.end() || !it->is_string()) return Err{std::string("the update feed has no string `") + key + "`"};
  return it->get<std::string>();
}

}  // namespace

Result<std::string> feed_url(const UpdaterConfig& config) {
  std::string url = config.endpoint;
  replace_all(url, "{{target}}", config.target);
  replace_all(url, "{{arch}}", config.arch.empty() ? machine() : config.arch);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return Err{std::string("bad update endpoint: out of memory")};
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return Err{std::string("bad update endpoint: ") + curl_url_strerror(rc)};
  }
  char* scheme = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  const bool https = scheme != nullptr && std::strcmp(scheme, "https") == 0;
  curl_free(scheme);
  if (!https) return Err{std::string("bad update endpoint: the address must use https")};
  return url;
}

Result<std::optional<Update>> check_for_update(const UpdaterConfig& config) {
  auto url = feed_url(config);
  if (!url) return Err{url.error()};
  auto body = fetch(config, *url, kMaxFeed);
  if (!body) return Err{body.error()};
  nlohmann::json feed = nlohmann::json::parse(body->begin(), body->end(), nullptr, false);
  if (!feed.is_object()) return Err{std::string("the update feed is not a JSON object")};
  auto version = string_field(feed, "version");
  if (!version) return Err{version.error()};
  const auto offered = parse_semver(*version);
  if (!offered) return Err{"the update feed's version `" + *version + "` is not a semantic version"};
  const auto running = parse_semver(config.current_version);
  if (!running) return Err{"the running version `" + config.current_version + "` is not a semantic version"};
  if (compare(*offered, *running) <= 0) return std::optional<Update>();
  auto download = string_field(feed, "url");
  if (!download) return Err{download.error()};
  auto signature = string_field(feed, "signature");
  if (!signature) return Err{signature.error()};
  Update update;
  update.version = *version;
  if (auto notes = feed.find("notes"); notes != feed.end() && notes->is_string()) update.notes = notes->get<std::string>();
  update.current_version = config.current_version;
  update.download_url = *download;
  update.signature = *signature;
  update.raw_json = std::move(feed);
  return std::optional<Update>(std::move(update));
}

Result<void> verify_update(const PublicKey& key, const Update& update, const std::vector<std::uint8_t>& bytes) {
  const auto offered = parse_semver(update.version);
  const auto running = parse_semver(update.current_version);
  if (!offered || !running || compare(*offered, *running) <= 0) {
    return Err{"version " + update.version + " is not newer than " + update.current_version};
  }
  return verify_signature(bytes, update.signature, key);
}

Result<std::vector<std::uint8_t>> download_update(const UpdaterConfig& config, const Update& update) {
  auto bytes = fetch(config, update.download_url, kMaxPackage);
  if (!bytes) return Err{bytes.error()};
  if (auto checked = verify_update(config.key, update, *bytes); !checked) return Err{checked.error()};
  return std::move(*bytes);
}

Result<void> install_executable(const PublicKey& key, const Update& update, const std::vector<std::uint8_t>& bytes,
                                const std::filesystem::path& executable) {
  if (auto checked = verify_update(key, update, bytes); !checked) return Err{checked.error()};
  const std::filesystem::path partial = executable.string() + ".update";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return Err{"cannot write " + partial.string() + ": " + std::strerror(errno)};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(partial.c_str());
      return Err{"cannot write " + partial.string() + ": " + std::strerror(e)};
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0 && ::fchmod(fd, 0755) == 0;
  const int e = errno;
  ::close(fd);
  if (!synced || ::rename(partial.c_str(), executable.c_str()) != 0) {
    const std::string text = std::strerror(synced ? errno : e);
    ::unlink(partial.c_str());
    return Err{"cannot replace " + executable.string() + ": " + text};
  }
  return ok;
}

}  // namespace zuvo::updater
