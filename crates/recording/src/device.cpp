/*
 * Loads the device identity from two files in the data folder, makes whichever of them is missing,
 * and hands out one shared pointer to the result. A lock-free look at the published pointer comes
 * first. Behind the mutex the folder is asked for, created and opened, then device.json is settled
 * before device.key, and both must succeed before anything is published. Reads and writes go
 * through one folder descriptor, so both files belong to the same directory even if its path is
 * renamed meanwhile. The free functions at the end choose the store and turn the identifier into
 * text.
 */
#include "zuvo/recording/device.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <optional>
#include <vector>

#include "zuvo/recording/file_io.hpp"
#include "json_strict.hpp"
#include "zuvo/seal/file_writer.hpp"

namespace zuvo_desktop_lib::recording {

namespace fs = std::filesystem;
using zuvo_seal::os_error_text;

std::string write_device_file(const zuvo_seal::Uuid& id) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["deviceId"] = zuvo_seal::format_uuid(id);
  return j.dump(2);
}

namespace {

// The temporary of both identity files: the target's name with its extension replaced.
std::string partial_name(const fs::path& target) {
  // Both device.json and device.key become device.partial, so the two writes share one temporary;
  // load_or_create makes them one after the other under its lock.
  fs::path partial = target.filename();
  partial.replace_extension("partial");
  return partial.string();
}

// Only the last component of the target counts here; the directory is the one behind folder_fd,
// whatever parent the path names.
zuvo::Result<void> write_in(int folder_fd, const fs::path& target, std::span<const std::uint8_t> bytes) {
  // Made anew with 0600: a file left by a failed write (or planted) is never reused.
  return replace_file_at(folder_fd, target.filename().string(), partial_name(target), bytes, 0600, /*sync=*/true);
}

}  // namespace

zuvo::Result<void> write_via_partial(const fs::path& target, std::span<const std::uint8_t> bytes) {
  UniqueFd folder;
  // A bare file name has an empty parent path, which cannot be opened, so the current directory
  // stands in for it.
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (const int e = open_folder(parent, FolderLink::Follow, folder); e != 0) return zuvo::Err{os_error_text(e)};
  return write_in(folder.get(), target, bytes);
}

namespace {

// The whole file (at most `max_bytes`, else EFBIG), or the errno of the failing step.
struct ReadResult {
  std::vector<std::uint8_t> bytes;
  // 0 when bytes holds the file; callers test this before they use the content.
  int error = 0;
};

ReadResult read_whole(int folder_fd, const char* name, std::size_t max_bytes) {
  ReadResult r;
  r.bytes.reserve(64);  // a key file fits without the vector moving its bytes
  r.error = read_file_at(folder_fd, name, max_bytes, r.bytes);
  return r;
}

// deviceId of a DeviceFile: an object with the key exactly once (other keys skipped) or a list
// of one string, with nothing but white space around it.
std::optional<std::string> parse_device_file(std::string_view text) {
  const auto input = detail::JsonInput::parse(text);
  detail::JsonReader r(input);
  std::string id;
  const detail::Field fields[] = {
      {"deviceId", false,
       [&](detail::JsonReader& rd) -> zuvo::Result<void> {
         auto v = detail::read_string(rd);
         if (!v) return zuvo::Err{std::move(v).error()};
         id = std::move(*v);
         return zuvo::ok;
       }},
  };
  // The events gathered before a syntax error are still readable, so an object followed by stray
  // text passes read_struct and is caught only by finish(). The detailed message is dropped, as
  // the caller reports one fixed text.
  if (!detail::read_struct(r, "DeviceFile", fields) || !r.finish()) return std::nullopt;
  return id;
}

constexpr const char* kJsonDamaged = "device.json is damaged";
constexpr const char* kKeyDamaged = "device.key is damaged";

}  // namespace

zuvo::Result<const DeviceIdentity*> DeviceStore::load_or_create(const DataFolder& data_folder) {
  // The acquire pairs with the release store at the end: a thread that sees the pointer also sees
  // the finished identity behind it.
  if (const DeviceIdentity* cached = cached_.load(std::memory_order_acquire)) return cached;
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have finished while this one waited for the lock. Without this second look
  // a new identity would replace identity_ and free the one already handed out.
  if (const DeviceIdentity* cached = cached_.load(std::memory_order_acquire)) return cached;

  auto folder = data_folder();
  if (!folder) return zuvo::Err{std::move(folder).error()};
  std::error_code ec;
  fs::create_directories(*folder, ec);
  // An error from creating the folder is overlooked when the path is a directory all the same.
  if (ec && !fs::is_directory(*folder)) return zuvo::Err{os_error_text(ec.value())};
  UniqueFd folder_fd;
  if (const int e = open_folder(*folder, FolderLink::Follow, folder_fd); e != 0) return zuvo::Err{os_error_text(e)};
  const fs::path json_path = *folder / "device.json";
  const fs::path key_path = *folder / "device.key";

  zuvo_seal::Uuid id{};
  ReadResult json = read_whole(folder_fd.get(), "device.json", DEVICE_FILE_MAX_BYTES);
  // Only a file that does not exist leads to a new identifier. Every other failure ends the call,
  // so an identifier that merely cannot be read now is not replaced.
  if (json.error == ENOENT) {
    auto made = zuvo_seal::new_recording_id();
    if (!made) return zuvo::Err{made.error().to_string()};
    id = *made;
    const std::string text = write_device_file(id);
    if (auto r = write_in(folder_fd.get(), json_path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); !r)
      return zuvo::Err{std::move(r).error()};
  } else if (json.error == EFBIG) {
    return zuvo::Err{std::string(kJsonDamaged)};  // larger than any DeviceFile
  } else if (json.error != 0) {
    return zuvo::Err{"device.json: " + os_error_text(json.error)};
  } else {
    const auto text = parse_device_file({reinterpret_cast<const char*>(json.bytes.data()), json.bytes.size()});
    const auto parsed = text ? zuvo_seal::parse_uuid(*text) : std::nullopt;
    if (!parsed) return zuvo::Err{std::string(kJsonDamaged)};
    id = *parsed;
  }

  // If this half fails after a new device.json was written, the next call reads that identifier
  // back and makes only the key.
  zuvo_seal::SecretBytes key;
  // One byte more than a key tells a longer file, without reading it all.
  ReadResult key_file = read_whole(folder_fd.get(), "device.key", zuvo_seal::KEY_BYTES);
  if (key_file.error == ENOENT) {
    auto made = zuvo_seal::random_key();
    if (!made) return zuvo::Err{made.error().to_string()};
    key = std::move(*made);
    if (auto r = write_in(folder_fd.get(), key_path, key.bytes()); !r) return zuvo::Err{std::move(r).error()};
  } else if (key_file.error == EFBIG) {
    return zuvo::Err{std::string(kKeyDamaged)};
  } else if (key_file.error != 0) {
    zuvo_seal::cleanse(key_file.bytes.data(), key_file.bytes.size());
    return zuvo::Err{"device.key: " + os_error_text(key_file.error)};
  } else {
    // The order matters: judge the length, build the key, wipe the buffer, and only then report,
    // so that a file of the wrong length is wiped too. A file shorter than a key ends up here; a
    // longer one was stopped as EFBIG.
    const bool ok = key_file.bytes.size() == zuvo_seal::KEY_BYTES;
    if (ok) key = zuvo_seal::SecretBytes::from(key_file.bytes);
    zuvo_seal::cleanse(key_file.bytes.data(), key_file.bytes.size());
    if (!ok) return zuvo::Err{std::string(kKeyDamaged)};
  }

  // The owner is set before the pointer is published, and it is not assigned again once cached_ is
  // set, so pointers given out stay valid as long as the store.
  identity_ = std::make_unique<DeviceIdentity>(DeviceIdentity{std::move(key), id});
  cached_.store(identity_.get(), std::memory_order_release);
  return identity_.get();
}

zuvo::Result<const DeviceIdentity*> load_or_create_device(const DataFolder& data_folder, DeviceStore* store) {
  // A local static is initialised once even when first calls race. Leaving the store allocated
  // keeps its pointers usable while other statics are destroyed at exit.
  static DeviceStore* process_wide = new DeviceStore();  // never released
  return (store ? store : process_wide)->load_or_create(data_folder);
}

zuvo::Result<std::string> device_id(const DataFolder& data_folder, DeviceStore* store) {
  auto identity = load_or_create_device(data_folder, store);
  if (!identity) return zuvo::Err{std::move(identity).error()};
  return zuvo_seal::format_uuid((*identity)->id);
}

}  // namespace zuvo_desktop_lib::recording
