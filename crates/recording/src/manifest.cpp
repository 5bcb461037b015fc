/*
 * Turns a Manifest into indented JSON and back, and stores it as one file inside a run folder.
 * Saving goes through manifest_json and a replace of the target file; loading reads the file and
 * hands the text to parse_manifest, whose field tables drive the strict reader. The path-taking
 * functions open the folder and pass its descriptor to their "_at" counterparts, which do the
 * work. Writers hold a per-folder mutex for their whole step, so a read followed by a write cannot
 * interleave with another writer of this process; plain reads take no lock. Failures travel back
 * as text in a Result.
 */
#include "zuvo/recording/manifest.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "json_strict.hpp"
#include "zuvo/recording/file_io.hpp"
#include "zuvo/seal/file_writer.hpp"

namespace zuvo_desktop_lib::recording {

namespace fs = std::filesystem;
using zuvo_seal::os_error_text;

std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0; cast to unsigned, -1 ms would otherwise become
  // 18446744073709551615.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

Manifest new_manifest(RecordingSource source, const zuvo_seal::SealParams* seal, std::uint64_t started_at_ms) {
  Manifest m;
  m.source = source;
  m.started_at_ms = started_at_ms;
  // With a null seal the ids, run and local key keep the defaults of Manifest, and manifest_json
  // writes empty optionals as null.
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
  // ordered_json keeps insertion order, so these assignments fix the key order in the file. It
  // matches the field table in parse_manifest, which also accepts a plain list of values in that
  // order.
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

// Builds the read callback for one number field. The callback holds a reference to dst, so it must
// not outlive the record being filled. The cast to T is unchecked, so max has to fit T: seq passes
// 0xFFFF, for example. On an error dst keeps its earlier value.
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
    // The null test comes first because it consumes the null, while read_string would refuse it.
    // An absent optional key also reads as null, so both cases end in an empty dst.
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

// The order of the table matters as well as the names, since a record may also come as a list: [0,
// "a", 0, 1000, 50] gives seq 0, file "a", start 0, duration 1000 and 50 bytes.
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

// The position is the value: parse_manifest casts the index found here to RecordingSource, so
// "mic_and_system" becomes the enumerator with value 1. Keep the order in step with the enum and
// the spelling in step with source_text, or written manifests will not read back correctly.
constexpr std::array<std::string_view, 2> kSources = {"mic", "mic_and_system"};

}  // namespace

zuvo::Result<Manifest> parse_manifest(std::string_view text) {
  // The reader keeps only a reference to this input, so it has to stay alive until the last read.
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
         // Read into a local first, so m.sealed_key is set only once the whole key has been read.
         SealedKey k;
         if (auto res = read_sealed_key(rd, k); !res) return res;
         m.sealed_key = std::move(k);
         return zuvo::ok;
       }},
      {"pieces", false,
       [&](JsonReader& rd) -> zuvo::Result<void> {
         m.pieces.clear();
         return detail::read_seq(rd, [&](JsonReader& el) -> zuvo::Result<void> {
           // Pieces keep the order of the list, whatever their seq numbers are.
           ManifestPiece p;
           if (auto res = read_piece(el, p); !res) return res;
           m.pieces.push_back(std::move(p));
           return zuvo::ok;
         });
       }},
  };
  if (auto res = detail::read_struct(r, "Manifest", fields); !res) return zuvo::Err{std::move(res).error()};
  // read_struct stops at the end of the record; this step refuses anything but white space after
  // it.
  if (auto res = r.finish(); !res) return zuvo::Err{std::move(res).error()};
  return m;
}

// ---- files and the per-folder lock -------------------------------------------------------------

namespace {

// One mutex per folder, by the folder's device and inode (whatever path names it), alive while
// someone holds or waits for it.
class FolderLocks {
 public:
  using Key = std::pair<dev_t, ino_t>;

  class Guard {
   public:
    Guard(FolderLocks& owner, Key key, std::shared_ptr<std::mutex> m)
        : owner_(owner), key_(key), mutex_(std::move(m)), lock_(*mutex_) {}
    ~Guard() {
      // Unlocking must come before release, which may destroy the mutex. Afterwards lock_ owns
      // nothing, so its own destructor leaves the mutex alone.
      lock_.unlock();
      owner_.release(key_, std::move(mutex_));
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    FolderLocks& owner_;
    Key key_;
    std::shared_ptr<std::mutex> mutex_;
    std::unique_lock<std::mutex> lock_;
  };

  // None when the folder cannot be looked at (every file step then fails anyway).
  std::unique_ptr<Guard> lock(int folder_fd) {
    struct stat st {};
    if (::fstat(folder_fd, &st) != 0) return nullptr;
    const Key key{st.st_dev, st.st_ino};
    std::shared_ptr<std::mutex> m;
    {
      // Held only for the lookup. Waiting for the folder mutex with the registry still locked
      // would deadlock, because the current holder needs the registry to release.
      std::lock_guard<std::mutex> g(registry_mutex_);
      auto& slot = registry_[key];
      if (!slot) slot = std::make_shared<std::mutex>();
      m = slot;
    }
    return std::make_unique<Guard>(*this, key, std::move(m));
  }

 private:
  void release(const Key& key, std::shared_ptr<std::mutex> m) {
    std::lock_guard<std::mutex> g(registry_mutex_);
    // Giving up this share first makes the count below exact: 1 means only the map is left. With
    // one holder and one waiter the count is 3; the holder's release leaves 2 and the entry stays,
    // the waiter's leaves 1 and it is erased. New shares are taken under the same registry mutex,
    // so none can appear in between.
    m.reset();
    auto it = registry_.find(key);
    if (it != registry_.end() && it->second.use_count() == 1) registry_.erase(it);
  }

  std::mutex registry_mutex_;
  std::map<Key, std::shared_ptr<std::mutex>> registry_;
};

FolderLocks& folder_locks() {
  static FolderLocks* locks = new FolderLocks();  // never destroyed: used until the process ends
  return *locks;
}

const std::string kTarget(MANIFEST_FILE);
const std::string kPartial = std::string(MANIFEST_FILE) + ".partial";

// The caller must hold the folder's lock, since every write uses the same partial name and two at
// once would share that file.
zuvo::Result<void> write_unlocked(const Manifest& manifest, int folder_fd) {
  return replace_file_at(folder_fd, kTarget, kPartial, manifest_json(manifest), 0666, /*sync=*/true);
}

zuvo::Result<Manifest> read_unlocked(int folder_fd) {
  std::string text;
  if (const int e = read_file_at(folder_fd, kTarget.c_str(), MANIFEST_MAX_BYTES, text); e != 0) {
    return zuvo::Err{os_error_text(e)};
  }
  return parse_manifest(text);
}

// Runs `work` on the opened run folder, or answers the error of opening it.
template <class Work>
auto in_folder(const fs::path& folder, Work&& work) -> decltype(work(0)) {
  // Owns the descriptor until work has returned, so one call uses the same opened folder
  // throughout. Work must not keep the number.
  UniqueFd fd;
  if (const int e = open_folder(folder, FolderLink::Refuse, fd); e != 0) return zuvo::Err{os_error_text(e)};
  return work(fd.get());
}

}  // namespace

// Overwrites the whole manifest, including a sealed key stored there by someone else;
// write_run_manifest_at is the variant that keeps it.
zuvo::Result<void> write_manifest_at(const Manifest& manifest, int folder_fd) {
  const auto guard = folder_locks().lock(folder_fd);
  return write_unlocked(manifest, folder_fd);
}

// Without the lock the result may be outdated once it is returned, so changes based on stored
// values belong in update_manifest_at.
zuvo::Result<Manifest> read_manifest_at(int folder_fd) { return read_unlocked(folder_fd); }

// The change runs with the folder's lock held and must not call a writing function for the same
// folder, as the mutex is not recursive. If the read fails, change is not called and nothing is
// written. On success the returned manifest is the one just stored.
zuvo::Result<Manifest> update_manifest_at(int folder_fd, const std::function<void(Manifest&)>& change) {
  const auto guard = folder_locks().lock(folder_fd);
  auto current = read_unlocked(folder_fd);
  if (!current) return current;
  change(*current);
  if (auto r = write_unlocked(*current, folder_fd); !r) return zuvo::Err{std::move(r).error()};
  return current;
}

zuvo::Result<void> write_run_manifest_at(int folder_fd, Manifest& mine) {
  const auto guard = folder_locks().lock(folder_fd);
  // The sealed key on disk wins over the one in mine, even when the stored one is empty, and mine
  // is updated for the caller too. If no manifest can be read, such as before the first write,
  // mine keeps its own key and is written anyway.
  if (auto current = read_unlocked(folder_fd)) mine.sealed_key = current->sealed_key;
  return write_unlocked(mine, folder_fd);
}

zuvo::Result<void> write_manifest(const Manifest& manifest, const fs::path& folder) {
  return in_folder(folder, [&](int fd) { return write_manifest_at(manifest, fd); });
}

zuvo::Result<Manifest> read_manifest(const fs::path& folder) {
  return in_folder(folder, [](int fd) { return read_manifest_at(fd); });
}

zuvo::Result<Manifest> update_manifest(const fs::path& folder, const std::function<void(Manifest&)>& change) {
  return in_folder(folder, [&](int fd) { return update_manifest_at(fd, change); });
}

zuvo::Result<void> write_run_manifest(const fs::path& folder, Manifest& mine) {
  return in_folder(folder, [&](int fd) { return write_run_manifest_at(fd, mine); });
}

}  // namespace zuvo_desktop_lib::recording
