#include "zuvo/recording/manifest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "file_out.hpp"
#include "json_strict.hpp"
#include "zuvo/recording/file_io.hpp"
#include "zuvo/seal/file_writer.hpp"

namespace zuvo_desktop_lib::recording {

namespace fs = std::filesystem;
using zuvo_seal::os_error_text;

std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

Manifest new_manifest(RecordingSource source, const zuvo_seal::SealParams* seal, std::uint64_t started_at_ms) {
  Manifest m;
  m.source = source;
  m.started_at_ms = started_at_ms;
  if (seal) {
    m.recording_id = zuvo_seal::format_uuid(seal->recording_id);
    m.device_id = zuvo_seal::format_uuid(seal->device_id);
    m.run = seal->run;
    m.local_key = zuvo_seal::encode_base64(seal->local_key);
  }
  return m;
}

// ---- text form ---------------------------------------------------------------------------------

std::string manifest_json(const Manifest& m) {
  using J = nlohmann::ordered_json;
  auto opt_text = [](const std::optional<std::string>& s) { return s ? J(*s) : J(nullptr); };
  J pieces = J::array();
  for (const auto& p : m.pieces) {
    J e = J::object();
    e["seq"] = p.seq;
    e["file"] = p.file;
    e["startMs"] = p.start_ms;
    e["durationMs"] = p.duration_ms;
    e["bytes"] = p.bytes;
    pieces.push_back(std::move(e));
  }
  J j = J::object();
  j["version"] = m.version;
  j["recordingId"] = opt_text(m.recording_id);
  j["deviceId"] = opt_text(m.device_id);
  j["run"] = m.run;
  j["source"] = std::string(source_text(m.source));
  j["mime"] = m.mime;
  j["startedAtMs"] = m.started_at_ms;
  j["finishedAtMs"] = m.finished_at_ms ? J(*m.finished_at_ms) : J(nullptr);
  j["localKey"] = opt_text(m.local_key);
  if (m.sealed_key) {
    J k = J::object();
    k["keyVersion"] = m.sealed_key->key_version;
    k["sealed"] = m.sealed_key->sealed;
    j["sealedKey"] = std::move(k);
  } else {
    j["sealedKey"] = nullptr;
  }
  j["pieces"] = std::move(pieces);
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

using detail::Field;
using detail::JsonReader;

template <class T>
auto unsigned_into(T& dst, std::uint64_t max, std::string_view expected) {
  return [&dst, max, expected](JsonReader& r) -> zuvo::Result<void> {
    auto v = detail::read_unsigned(r, max, expected);
    if (!v) return zuvo::Err{std::move(v).error()};
    dst = static_cast<T>(*v);
    return zuvo::ok;
  };
}

auto string_into(std::string& dst) {
  return [&dst](JsonReader& r) -> zuvo::Result<void> {
    auto v = detail::read_string(r);
    if (!v) return zuvo::Err{std::move(v).error()};
    dst = std::move(*v);
    return zuvo::ok;
  };
}

auto optional_string_into(std::optional<std::string>& dst) {
  return [&dst](JsonReader& r) -> zuvo::Result<void> {
    if (detail::read_null(r)) {
      dst.reset();
      return zuvo::ok;
    }
    auto v = detail::read_string(r);
    if (!v) return zuvo::Err{std::move(v).error()};
    dst = std::move(*v);
    return zuvo::ok;
  };
}

zuvo::Result<void> read_piece(JsonReader& r, ManifestPiece& p) {
  const Field fields[] = {
      {"seq", false, unsigned_into(p.seq, 0xFFFF, "u16")},
      {"file", false, string_into(p.file)},
      {"startMs", false, unsigned_into(p.start_ms, UINT64_MAX, "u64")},
      {"durationMs", false, unsigned_into(p.duration_ms, UINT64_MAX, "u64")},
      {"bytes", false, unsigned_into(p.bytes, UINT64_MAX, "u64")},
  };
  return detail::read_struct(r, "ManifestPiece", fields);
}

zuvo::Result<void> read_sealed_key(JsonReader& r, SealedKey& k) {
  const Field fields[] = {
      {"keyVersion", false, unsigned_into(k.key_version, 0xFFFFFFFFu, "u32")},
      {"sealed", false, string_into(k.sealed)},
  };
  return detail::read_struct(r, "SealedKey", fields);
}

constexpr std::array<std::string_view, 2> kSources = {"mic", "mic_and_system"};

}  // namespace

zuvo::Result<Manifest> parse_manifest(std::string_view text) {
  const auto input = detail::JsonInput::parse(text);
  JsonReader r(input);
  Manifest m;
  const Field fields[] = {
      {"version", false, unsigned_into(m.version, 0xFFFFFFFFu, "u32")},
      {"recordingId", true, optional_string_into(m.recording_id)},
      {"deviceId", true, optional_string_into(m.device_id)},
      {"run", false, unsigned_into(m.run, 0xFFFF, "u16")},
      {"source", false,
       [&](JsonReader& rd) -> zuvo::Result<void> {
         auto v = detail::read_unit_enum(rd, kSources);
         if (!v) return zuvo::Err{std::move(v).error()};
         m.source = static_cast<RecordingSource>(*v);
         return zuvo::ok;
       }},
      {"mime", false, string_into(m.mime)},
      {"startedAtMs", false, unsigned_into(m.started_at_ms, UINT64_MAX, "u64")},
      {"finishedAtMs", true,
       [&](JsonReader& rd) -> zuvo::Result<void> {
         if (detail::read_null(rd)) {
           m.finished_at_ms.reset();
           return zuvo::ok;
         }
         auto v = detail::read_unsigned(rd, UINT64_MAX, "u64");
         if (!v) return zuvo::Err{std::move(v).error()};
         m.finished_at_ms = *v;
         return zuvo::ok;
       }},
      {"localKey", true, optional_string_into(m.local_key)},
      {"sealedKey", true,
       [&](JsonReader& rd) -> zuvo::Result<void> {
         if (detail::read_null(rd)) {
           m.sealed_key.reset();
           return zuvo::ok;
         }
         SealedKey k;
         if (auto res = read_sealed_key(rd, k); !res) return res;
         m.sealed_key = std::move(k);
         return zuvo::ok;
       }},
      {"pieces", false,
       [&](JsonReader& rd) -> zuvo::Result<void> {
         m.pieces.clear();
         return detail::read_seq(rd, [&](JsonReader& el) -> zuvo::Result<void> {
           ManifestPiece p;
           if (auto res = read_piece(el, p); !res) return res;
           m.pieces.push_back(std::move(p));
           return zuvo::ok;
         });
       }},
  };
  if (auto res = detail::read_struct(r, "Manifest", fields); !res) return zuvo::Err{std::move(res).error()};
  if (auto res = r.finish(); !res) return zuvo::Err{std::move(res).error()};
  return m;
}

// ---- files and the per-folder lock -------------------------------------------------------------

namespace {

// One mutex per folder, by canonical path, alive while someone holds or waits for it.
class FolderLocks {
 public:
  class Guard {
   public:
    Guard(FolderLocks& owner, std::string key, std::shared_ptr<std::mutex> m)
        : owner_(owner), key_(std::move(key)), mutex_(std::move(m)), lock_(*mutex_) {}
    ~Guard() {
      lock_.unlock();
      owner_.release(key_, std::move(mutex_));
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    FolderLocks& owner_;
    std::string key_;
    std::shared_ptr<std::mutex> mutex_;
    std::unique_lock<std::mutex> lock_;
  };

  std::unique_ptr<Guard> lock(const fs::path& folder) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(folder, ec);
    if (ec) key = fs::absolute(folder, ec).lexically_normal();
    std::string k = key.native();
    while (k.size() > 1 && k.back() == '/') k.pop_back();
    std::shared_ptr<std::mutex> m;
    {
      std::lock_guard<std::mutex> g(registry_mutex_);
      auto& slot = registry_[k];
      if (!slot) slot = std::make_shared<std::mutex>();
      m = slot;
    }
    return std::make_unique<Guard>(*this, std::move(k), std::move(m));
  }

 private:
  void release(const std::string& key, std::shared_ptr<std::mutex> m) {
    std::lock_guard<std::mutex> g(registry_mutex_);
    m.reset();
    auto it = registry_.find(key);
    if (it != registry_.end() && it->second.use_count() == 1) registry_.erase(it);
  }

  std::mutex registry_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> registry_;
};

FolderLocks& folder_locks() {
  static FolderLocks* locks = new FolderLocks();  // never destroyed: used until the process ends
  return *locks;
}

zuvo::Result<void> write_unlocked(const Manifest& manifest, const fs::path& folder) {
  const fs::path target = folder / MANIFEST_FILE;
  const fs::path partial = folder / (std::string(MANIFEST_FILE) + ".partial");
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return zuvo::Err{os_error_text(errno)};
  const std::string text = manifest_json(manifest);
  return detail::write_sync_rename(fd, partial, target,
                                   {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

zuvo::Result<Manifest> read_unlocked(const fs::path& folder) {
  const fs::path target = folder / MANIFEST_FILE;
  const UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return zuvo::Err{os_error_text(errno)};
  std::string text;
  if (const int e = read_all(fd.get(), text); e != 0) return zuvo::Err{os_error_text(e)};
  return parse_manifest(text);
}

}  // namespace

zuvo::Result<void> write_manifest(const Manifest& manifest, const fs::path& folder) {
  const auto guard = folder_locks().lock(folder);
  return write_unlocked(manifest, folder);
}

zuvo::Result<Manifest> read_manifest(const fs::path& folder) { return read_unlocked(folder); }

zuvo::Result<Manifest> update_manifest(const fs::path& folder, const std::function<void(Manifest&)>& change) {
  const auto guard = folder_locks().lock(folder);
  auto current = read_unlocked(folder);
  if (!current) return current;
  change(*current);
  if (auto r = write_unlocked(*current, folder); !r) return zuvo::Err{std::move(r).error()};
  return current;
}

zuvo::Result<void> write_run_manifest(const fs::path& folder, Manifest& mine) {
  const auto guard = folder_locks().lock(folder);
  if (auto current = read_unlocked(folder)) mine.sealed_key = current->sealed_key;
  return write_unlocked(mine, folder);
}

}  // namespace zuvo_desktop_lib::recording
