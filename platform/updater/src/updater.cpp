/*
 * Finds, downloads and checks a new version of the program. The feed address is built from the
 * configuration, fetched into memory and reduced to an Update; the package then goes through the
 * same fetch code into the caller's file. Checking and copying share one routine that reads the
 * file in parts, feeds the signature check and compares the signed version with the offered one.
 * The feed itself carries no signature that is checked, so an Update is only an offer until the
 * package check has passed.
 */
#include "zuvo/updater/updater.hpp"

#include <curl/curl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>

#include "zuvo/updater/semver.hpp"

namespace zuvo::updater {

namespace {

// The package file is read and copied in parts of this size.
constexpr std::size_t kChunk = std::size_t{256} << 10;

// The search goes on after the inserted text, so a value that itself contains the placeholder
// cannot cause an endless loop.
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

std::string os_error(int error) { return std::strerror(error); }

// Writes all of `bytes` at the descriptor's offset: 0 or the errno.
int write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  // write may take fewer bytes than asked, so the loop goes on with the rest; an interrupted call
  // is repeated. After an error, part of the bytes may already be written.
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Where an answer's body goes: kept in memory (the feed) or written to a file (the package).
struct Sink {
  std::size_t limit = 0;
  // Never above `limit`, which on_data relies on when it subtracts.
  std::size_t received = 0;
  bool too_long = false;
  int file = -1;         // >= 0: written here
  int write_error = 0;   // the errno of a failed write
  std::vector<std::uint8_t> bytes;
};

// Returning less than it was given makes libcurl stop the transfer with a general write error, so
// the reason is left in the sink for fetch to report.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // Tested before anything is stored, so neither the memory nor the file ever goes over the limit,
  // even when the server announces no length.
  if (n > sink->limit - sink->received) {
    sink->too_long = true;
    return 0;
  }
  sink->received += n;
  if (sink->file < 0) {
    sink->bytes.insert(sink->bytes.end(), data, data + n);
  } else if (const int e = write_all(sink->file, reinterpret_cast<const std::uint8_t*>(data), n); e != 0) {
    sink->write_error = e;
    return 0;
  }
  return n;
}

// GET over HTTPS only (redirects too); the body of a 2xx answer goes to `sink`.
Result<void> fetch(const UpdaterConfig& config, const std::string& url, Sink& sink) {
  // Runs once per process, and the language makes this initialisation thread-safe. The result is
  // kept, so a failure here also fails every later fetch.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return Err{std::string("the HTTP client could not start")};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Err{std::string("the HTTP client could not start")};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its timeouts, as these functions may be called on any
  // thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Bounds the whole transfer, not just the connection, so it must leave time for a full package
  // on a slow line.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(config.timeout.count()));
  // Makes libcurl fail on statuses of 400 and above, so an error page does not end up in the
  // package file.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (config.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file->c_str());
  const CURLcode code = curl_easy_perform(c);
  // The sink's flags are looked at before `code`, which would show both cases merely as a failed
  // write.
  if (sink.too_long) return Err{"the answer of " + url + " is too long"};
  if (sink.write_error != 0) return Err{"cannot write the update: " + os_error(sink.write_error)};
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Statuses from 400 come as CURLE_HTTP_RETURNED_ERROR; the range test catches the others outside
  // 2xx, such as a 304, for which the transfer itself succeeds.
  if (code == CURLE_HTTP_RETURNED_ERROR || (code == CURLE_OK && (status < 200 || status > 299))) {
    return Err{url + " answered status " + std::to_string(status)};
  }
  if (code != CURLE_OK) return Err{"request to " + url + " failed: " + (error[0] ? error : curl_easy_strerror(code))};
  return ok;
}

// Reads the feed's text under the depth limit, keeping only the top-level members the updater
// reads; a deeper feed is refused (nothing of it is built, whatever member holds it).
Result<nlohmann::json> parse_feed(const std::vector<std::uint8_t>& body) {
  static constexpr std::string_view kKept[] = {"version", "notes", "url", "signature", "minimum"};
  bool too_deep = false;
  // `depth` is the number of containers open around the event.
  auto callback = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
      case nlohmann::json::parse_event_t::array_start:
        // The outermost object arrives with depth 0, so depths 0 to 127 are the 128 permitted
        // levels and a container opening at depth 128 is refused.
        if (depth < FEED_MAX_DEPTH) return true;
        too_deep = true;
        return false;
      case nlohmann::json::parse_event_t::key:
        // Depth 1 means a key of the feed object itself. Keys further down are kept, so that
        // `minimum` stays whole if it is an object.
        return depth != 1 || std::find(std::begin(kKept), std::end(kKept), parsed.get_ref<const std::string&>()) !=
                                 std::end(kKept);
      default:
        return true;
    }
  };
  // With exceptions off, malformed text gives a discarded value, which the is_object test below
  // turns into an error.
  nlohmann::json feed = nlohmann::json::parse(body.begin(), body.end(), callback, false);
  // Tested before the result is used, since a refused container would otherwise just be absent
  // from it.
  if (too_deep) {
    return Err{"the update feed nests deeper than " + std::to_string(FEED_MAX_DEPTH) + " levels"};
  }
  if (!feed.is_object()) return Err{std::string("the update feed is not a JSON object")};
  return feed;
}

// Reads `file` from its start in parts, handing each to `part` (which may refuse it).
template <class Part>
Result<void> read_parts(int file, Part&& part) {
  std::vector<std::uint8_t> buffer(kChunk);
  for (off_t offset = 0;;) {
    // pread neither uses nor moves the descriptor's offset, so the file is read from its start
    // even right after the download has left the offset at its end.
    const ssize_t n = ::pread(file, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{"cannot read the update: " + os_error(errno)};
    }
    if (n == 0) return ok;
    // The span points into the reused buffer and is valid only during this call; an error from
    // `part` ends the reading.
    if (auto done = part(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n))); !done) return done;
    offset += n;
  }
}

// The checks of verify_update with the package's bytes coming from `file`, each part also given
// to `also`.
template <class Also>
Result<void> check_package(const PublicKey& key, const Update& update, int file, Also&& also) {
  const auto offered = parse_semver(update.version);
  const auto running = parse_semver(update.current_version);
  // An equal version is refused as well as an older one. This repeats the test of
  // check_for_update, so it holds for an Update however it was made, and it costs no reading of
  // the file.
  if (!offered || !running || compare(*offered, *running) <= 0) {
    return Err{"version " + update.version + " is not newer than " + update.current_version};
  }
  auto check = SignatureCheck::start(update.signature, key);
  if (!check) return Err{check.error()};
  std::size_t total = 0;
  auto read = read_parts(file, [&](std::span<const std::uint8_t> part) -> Result<void> {
    total += part.size();
    // Counted here too, because the file may not have come from download_update and its size is
    // otherwise unknown.
    if (total > PACKAGE_MAX_BYTES) return Err{std::string("the update is too long")};
    // The signature check and `also` see the same buffer, so what is copied is what was hashed,
    // even if the file changes meanwhile. `also` runs before the signature is known to match.
    check->update(part);
    return also(part);
  });
  if (!read) return read;
  auto comment = check->finish();
  if (!comment) return Err{comment.error()};
  auto version = signed_version(*comment);
  if (!version) return Err{version.error()};
  // Compared as exact text, so "1.4.0" does not match "1.4.0+1". Without this, an older package
  // with a valid signature could be offered under a higher version number.
  if (*version != update.version) {
    return Err{"the update's signature is for version " + *version + ", not " + update.version};
  }
  return ok;
}

// A missing member and one of another type give the same error.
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
  // Parsed after the placeholders are filled, so what is checked is the address that will be
  // requested.
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return Err{std::string("bad update endpoint: ") + curl_url_strerror(rc)};
  }
  char* scheme = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  const bool https = scheme != nullptr && std::strcmp(scheme, "https") == 0;
  // curl_url_get allocates the string, so it is released here, after the comparison; a null
  // pointer is accepted.
  curl_free(scheme);
  if (!https) return Err{std::string("bad update endpoint: the address must use https")};
  return url;
}

Result<std::optional<Update>> check_for_update(const UpdaterConfig& config) {
  auto url = feed_url(config);
  if (!url) return Err{url.error()};
  Sink sink;
  sink.limit = FEED_MAX_BYTES;
  if (auto fetched = fetch(config, *url, sink); !fetched) return Err{fetched.error()};
  auto parsed = parse_feed(sink.bytes);
  if (!parsed) return Err{parsed.error()};
  nlohmann::json& feed = *parsed;
  auto version = string_field(feed, "version");
  if (!version) return Err{version.error()};
  const auto offered = parse_semver(*version);
  if (!offered) return Err{"the update feed's version `" + *version + "` is not a semantic version"};
  const auto running = parse_semver(config.current_version);
  if (!running) return Err{"the running version `" + config.current_version + "` is not a semantic version"};
  // Returns before `url` and `signature` are looked at, so a feed that offers nothing newer need
  // not have them.
  if (compare(*offered, *running) <= 0) return std::optional<Update>();
  auto download = string_field(feed, "url");
  if (!download) return Err{download.error()};
  auto signature = string_field(feed, "signature");
  if (!signature) return Err{signature.error()};
  Update update;
  update.version = *version;
  // Notes are optional: a value that is not a string is ignored and does not fail the check.
  if (auto notes = feed.find("notes"); notes != feed.end() && notes->is_string()) update.notes = notes->get<std::string>();
  update.current_version = config.current_version;
  update.download_url = *download;
  update.signature = *signature;
  update.raw_json = nlohmann::json::object();
  // `minimum` is passed on with whatever type it has; moving it out is fine because the feed is
  // not read again.
  if (auto minimum = feed.find("minimum"); minimum != feed.end()) update.raw_json["minimum"] = std::move(*minimum);
  return std::optional<Update>(std::move(update));
}

// Splits at each tab or space: "timestamp:1\tversion:1.4.0" gives two parts, and the second yields
// "1.4.0". The text is not checked to be a semantic version here; check_package compares it with
// the offered version.
Result<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kPrefix = "version:";
  std::optional<std::string_view> found;
  std::size_t start = 0;
  while (start <= trusted_comment.size()) {
    std::size_t end = trusted_comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = trusted_comment.size();
    const std::string_view part = trusted_comment.substr(start, end - start);
    if (part.starts_with(kPrefix)) {
      // Refused even when both name the same version, so the result never depends on which one is
      // read first.
      if (found) return Err{std::string("the update's signature names more than one version")};
      found = part.substr(kPrefix.size());
    }
    start = end + 1;
  }
  // A bare "version:" counts as naming none.
  if (!found || found->empty()) return Err{std::string("the update's signature names no version")};
  return std::string(*found);
}

Result<void> verify_update(const PublicKey& key, const Update& update, int file) {
  return check_package(key, update, file, [](std::span<const std::uint8_t>) -> Result<void> { return ok; });
}

Result<void> download_update(const UpdaterConfig& config, const Update& update, int file) {
  Sink sink;
  sink.limit = PACKAGE_MAX_BYTES;
  sink.file = file;
  // The body is written from the file's current offset while the check reads from 0, which is why
  // the file must be empty with its offset at the start. After a failure, partial or unverified
  // bytes stay in the file for the caller to discard.
  if (auto fetched = fetch(config, update.download_url, sink); !fetched) return fetched;
  return verify_update(config.key, update, file);
}

// Bytes reach `to` before the signature has been decided, so after an error it may hold part or
// all of a refused package; the caller must not use it unless the result is ok.
Result<void> copy_verified(const PublicKey& key, const Update& update, int from, int to) {
  return check_package(key, update, from, [to](std::span<const std::uint8_t> part) -> Result<void> {
    if (const int e = write_all(to, part.data(), part.size()); e != 0) return Err{"cannot write the update: " + os_error(e)};
    return ok;
  });
}

}  // namespace zuvo::updater
