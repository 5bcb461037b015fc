// The bridge's commands over the recordings folder: its path, the waiting and kept run folders,
// the bytes of one piece, the upload state, forgetting a settled folder, and sealing a run's
// recording key to the service's master key.
#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "../command_args.hpp"
#include "zuvo/desktop/commands.hpp"
#include "zuvo/desktop/upload.hpp"
#include "zuvo/recording/device.hpp"
#include "zuvo/recording/file_io.hpp"
#include "zuvo/recording/json_out.hpp"
#include "zuvo/recording/manifest.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/thread.hpp"
#include "zuvo/seal/keys.hpp"

namespace zuvo_desktop_lib::commands {

namespace fs = std::filesystem;
namespace args = zuvo_desktop_lib::command_args;
namespace rec = zuvo_desktop_lib::recording;
using ojson = nlohmann::ordered_json;

namespace {

// A piece's name as recording.json gives it: a plain name inside the folder.
bool is_piece_name(const std::string& name) {
  // Separators of both kinds and a leading dot are refused, which also rules out `..`. The
  // emptiness test guards front(), which is undefined on an empty string.
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         (name.empty() || name.front() != '.');
}

// The run folder `dir` names, opened (never through a link) to work inside it.
zuvo::Result<rec::UniqueFd> open_run_folder(const AppHandle& app, std::string_view dir) {
  // recording_folder decides whether the path is allowed, and its resolved result, not the
  // caller's text, is what gets opened. The caller owns the returned descriptor.
  auto folder = upload::recording_folder(app, dir);
  if (!folder) return zuvo::Err{std::move(folder).error()};
  rec::UniqueFd fd;
  if (const int e = rec::open_folder(*folder, rec::FolderLink::Refuse, fd); e != 0) {
    return zuvo::Err{zuvo::runtime::os_error_text(e)};
  }
  return fd;
}

}  // namespace

// Answers the path even when the folder does not exist yet.
Answer recordings_dir(const AppHandle& app, const Json&) {
  auto folder = upload::recordings_folder(app);
  if (!folder) return zuvo::Err{std::move(folder).error()};
  return ojson(rec::json::lossy_utf8(folder->string()));
}

// The caller names a piece by number and never by file. The manifest turns the number into a file
// name, and both are read through the one descriptor.
BytesAnswer upload_piece(const AppHandle& app, const Json& a) {
  auto dir = args::path(a, "dir", "upload_piece");
  if (!dir) return zuvo::Err{std::move(dir).error()};
  auto seq = args::u16(a, "seq", "upload_piece");
  if (!seq) return zuvo::Err{std::move(seq).error()};

  auto folder = open_run_folder(app, *dir);
  if (!folder) return zuvo::Err{std::move(folder).error()};
  auto manifest = rec::read_manifest_at(folder->get());
  if (!manifest) return zuvo::Err{std::move(manifest).error()};
  // Points into `manifest`, which must stay alive and unchanged while `piece` is used.
  const rec::ManifestPiece* piece = nullptr;
  for (const auto& p : manifest->pieces) {
    if (p.seq == *seq) {
      piece = &p;
      // The first match wins if a number appears twice.
      break;
    }
  }
  if (!piece) return zuvo::Err{std::string("No such piece.")};
  // The name comes from a file on disk, so it is checked before it is opened relative to the
  // folder.
  if (!is_piece_name(piece->file)) return zuvo::Err{std::string("Not a piece file.")};
  std::vector<std::uint8_t> bytes;
  if (const int e = rec::read_file_at(folder->get(), piece->file.c_str(), rec::PIECE_MAX_BYTES, bytes); e != 0) {
    return zuvo::Err{zuvo::runtime::os_error_text(e)};
  }
  return bytes;
}

Answer upload_mark(const AppHandle& app, const Json& a) {
  auto dir = args::path(a, "dir", "upload_mark");
  if (!dir) return zuvo::Err{std::move(dir).error()};
  auto state = args::any(a, "state", "upload_mark");
  if (!state) return zuvo::Err{std::move(state).error()};

  auto folder = upload::recording_folder(app, *dir);
  if (!folder) return zuvo::Err{std::move(folder).error()};
  // Settled or not is read from a member, so a state of another kind is refused before anything is
  // written.
  if (!state->is_object()) return zuvo::Err{std::string("The upload state is an object.")};
  if (auto written = upload::write_upload_state(*folder, *state); !written) return zuvo::Err{std::move(written).error()};
  // Null is the answer of a command that succeeds with nothing to tell.
  return ojson(nullptr);
}

// The parameters are taken by value because the coroutine's frame keeps them across the
// suspension, where a reference could dangle. The folder walk goes to the blocking pool, and its
// text parts pass through unchanged.
zuvo::runtime::Task<TextAnswer> upload_waiting(AppHandle app, Json) {
  auto job = on_blocking_pool(app, [app]() -> TextAnswer { return upload::waiting_uploads(app); });
  TextAnswer answer = co_await std::move(job);
  co_return answer;
}

// Handed to the pool like upload_waiting, since it also reads every run folder and measures the
// settled ones.
zuvo::runtime::Task<Answer> upload_kept(AppHandle app, Json) {
  auto job = on_blocking_pool(app, [app]() -> Answer { return upload::upload_kept_job(app); });
  Answer answer = co_await std::move(job);
  co_return answer;
}

zuvo::runtime::Task<Answer> upload_forget(AppHandle app, Json a) {
  // Checked before the job is made, so a malformed call never reaches the pool.
  auto dir = args::path(a, "dir", "upload_forget");
  if (!dir) co_return zuvo::Err{std::move(dir).error()};
  // The path moves into the lambda, which then owns it for as long as the job runs.
  auto job = on_blocking_pool(app, [app, dir = std::move(*dir)]() -> Answer {
    auto done = upload::upload_forget_job(app, dir);
    if (!done) return zuvo::Err{std::move(done).error()};
    return ojson(nullptr);
  });
  Answer answer = co_await std::move(job);
  co_return answer;
}

// Unwraps the run's recording key with this device's key, seals it to the given master public key,
// stores the result in the manifest and returns it. Arguments, folder, public key and manifest are
// checked first, so a bad request ends before the device key is loaded and nothing is written.
Answer seal_recording_key(const AppHandle& app, const Json& a) {
  auto dir = args::path(a, "dir", "seal_recording_key");
  if (!dir) return zuvo::Err{std::move(dir).error()};
  auto key_version = args::u32(a, "keyVersion", "seal_recording_key");
  if (!key_version) return zuvo::Err{std::move(key_version).error()};
  auto public_key_text = args::string(a, "publicKey", "seal_recording_key");
  if (!public_key_text) return zuvo::Err{std::move(public_key_text).error()};

  auto folder = open_run_folder(app, *dir);
  if (!folder) return zuvo::Err{std::move(folder).error()};
  const auto public_key = zuvo_seal::decode_base64(*public_key_text);
  // Text that does not decode and a key of the wrong length get the same answer.
  if (!public_key || public_key->size() != zuvo_seal::KEY_BYTES) {
    return zuvo::Err{std::string("The master public key must be 32 bytes, base64.")};
  }
  auto manifest = rec::read_manifest_at(folder->get());
  if (!manifest) return zuvo::Err{std::move(manifest).error()};
  // The parsed identifier goes into both the unwrapping and the sealing, so a missing or malformed
  // one ends the command here.
  const auto recording_id = manifest->recording_id ? zuvo_seal::parse_uuid(*manifest->recording_id) : std::nullopt;
  if (!recording_id) return zuvo::Err{std::string("This recording was not sealed.")};
  const auto local_key = manifest->local_key ? zuvo_seal::decode_base64(*manifest->local_key) : std::nullopt;
  if (!local_key) return zuvo::Err{std::string("This recording has no local key.")};

  auto identity = rec::load_or_create_device(app->data_folder, app->devices.get());
  if (!identity) return zuvo::Err{std::move(identity).error()};
  // The recording key clears itself when it goes, on every path from here.
  auto key = zuvo_seal::unwrap_recording_key(*local_key, (*identity)->key.bytes(), *recording_id);
  if (!key) return zuvo::Err{key.error().to_string()};
  auto sealed = zuvo_seal::seal_to_master_key(key->bytes(), *recording_id, *public_key);
  // Cleared as soon as it has been used, before the result is looked at, so the key does not
  // linger while the manifest is written.
  key->clear();
  if (!sealed) return zuvo::Err{sealed.error().to_string()};

  // One value serves the manifest and the answer, so the caller gets exactly what was stored.
  const rec::SealedKey value{*key_version, zuvo_seal::encode_base64(*sealed)};
  // Under the folder's lock, over the record as it is now: a piece the writer added since the
  // read above stays, and the writer keeps this sealedKey in its later saves.
  auto written = rec::update_manifest_at(folder->get(), [&](rec::Manifest& m) { m.sealed_key = value; });
  // If the save fails, the sealed key is not returned, so an answer implies that the update
  // succeeded.
  if (!written) return zuvo::Err{std::move(written).error()};

  ojson answer = ojson::object();
  answer["keyVersion"] = value.key_version;
  answer["sealed"] = value.sealed;
  return answer;
}

}  // namespace zuvo_desktop_lib::commands
