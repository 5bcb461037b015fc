/*
 * Runs one recording at a time from start to end and answers the web application's commands for
 * it. A start prepares the keys, the run's folder and its first record, opens the capture, then
 * joins a recorder task and a piece writer thread by channels and fills the run slot. Ending
 * empties the slot, cancels and joins the recorder, and announces the summary. The run lock puts
 * starts, ends and pauses in order, while the status has a mutex of its own so that it can be read
 * at any time.
 */
#include "zuvo/desktop/recording.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "command_args.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/recorder/writer.hpp"
#include "zuvo/recording/file_io.hpp"
#include "zuvo/recording/manifest.hpp"
#include "zuvo/runtime/thread.hpp"
#include "zuvo/seal/keys.hpp"
#include "zuvo/seal/secret_bytes.hpp"

namespace zuvo_desktop_lib::recording {

namespace {

using zuvo::runtime::Task;
namespace fs = std::filesystem;

constexpr const char* kTarget = "zuvo_desktop_lib::recording";
constexpr const char* kIslandTarget = "zuvo_desktop_lib::island";
constexpr std::uint32_t kSampleRate = 48000;
constexpr std::uint32_t kPieceSeconds = 30;
// Suffixes tried for a run folder whose name is taken ("_2" up to this).
constexpr int kMaxFolderSuffix = 9999;

// "2026-03-14_09-05-07" in local time.
std::string folder_name(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  // The text has 19 characters, well within the buffer. strftime returns the length without the
  // terminator.
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string(buf, n);
}

// Creates `dir` and its missing parents (0777 before the umask); existing folders are accepted.
zuvo::Result<void> create_dir_all(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    // The root needs no mkdir, and a trailing separator yields an empty part.
    if (part.empty() || part == "/") continue;
    // EEXIST also comes back when a plain file has the name, which is why the finished path is
    // checked with stat below.
    if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) return zuvo::Err{zuvo::runtime::os_error_text(errno)};
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return zuvo::Err{zuvo::runtime::os_error_text(errno)};
  if (!S_ISDIR(st.st_mode)) return zuvo::Err{zuvo::runtime::os_error_text(ENOTDIR)};
  return zuvo::ok;
}

// Creates the run's folder in `parent` under `name`, exclusively: a run never writes into a
// folder that another run made. A name that is taken gets "_2", "_3", ...
zuvo::Result<fs::path> create_run_folder(const fs::path& parent, const std::string& name) {
  if (auto r = create_dir_all(parent); !r) return zuvo::Err{std::move(r).error()};
  // The first try is the plain name, the second "2026-03-14_09-05-07_2", and so on.
  for (int n = 1; n <= kMaxFolderSuffix; ++n) {
    fs::path dir = parent / (n == 1 ? name : name + "_" + std::to_string(n));
    // mkdir both tests and creates in one step, so two starts in the same second can't get the
    // same folder. Any error but a taken name ends the search at once.
    if (::mkdir(dir.c_str(), 0777) == 0) return dir;
    if (errno != EEXIST) return zuvo::Err{zuvo::runtime::os_error_text(errno)};
  }
  return zuvo::Err{zuvo::runtime::os_error_text(EEXIST)};
}

// Copies field by field, because the key is duplicated through its own copy(). The piece writer
// takes the copy while start_run goes on using the original. A new field in SealParams has to be
// added here as well.
zuvo_seal::SealParams copy_seal(const zuvo_seal::SealParams& seal) {
  zuvo_seal::SealParams c;
  c.local_key = seal.local_key;
  c.recording_id = seal.recording_id;
  c.device_id = seal.device_id;
  c.key = seal.key.copy();
  c.run = seal.run;
  return c;
}

// The arguments of start_recording hold the recording key as text (`into`, as an object or a
// list): once read, this copy is overwritten with zeros.
void clear_key_text(nlohmann::json& args) {
  if (!args.is_object()) return;
  auto into = args.find("into");
  if (into == args.end()) return;
  nlohmann::json* key = nullptr;
  if (into->is_object()) {
    auto it = into->find("key");
    if (it != into->end()) key = &*it;
  } else if (into->is_array() && into->size() > 2) {
    // In the list form the key is the third element.
    key = &(*into)[2];
  }
  if (key && key->is_string()) {
    // A reference to the string inside `args`, so that the zeros land there and not in a temporary
    // copy.
    auto& text = key->get_ref<std::string&>();
    zuvo_seal::cleanse(text.data(), text.size());
  }
}

// Overwrites the recording key's text of `into` with zeros when it goes.
struct ClearedKeyText {
  // A reference to the caller's optional, so that the destructor clears the string that was really
  // used.
  std::optional<Into>& into;
  ~ClearedKeyText() {
    // start_run clears the same text as soon as it has decoded it. This second pass covers the
    // starts that fail before that point.
    if (into) zuvo_seal::cleanse(into->key.data(), into->key.size());
  }
};

nlohmann::ordered_json status_json(const RecordingStatus& status) {
  // The ordered type keeps the fields in the order in which the record's writer put them.
  return nlohmann::ordered_json::parse(record_status_json(status));
}

zuvo::Result<nlohmann::ordered_json> summary_json(const RecordingSummary& summary) {
  std::string text;
  if (auto r = write_recording_summary(text, summary); !r) return zuvo::Err{std::move(r).error()};
  return nlohmann::ordered_json::parse(text);
}

// Steps 3 to 15 of a start, with the run lock held and the run slot empty. On an error, what
// was made so far is dropped (the capture stops, the writer sees its channel end).
Task<zuvo::Result<RecordingStatus>> start_run(const AppHandle& app, RecordingSource source,
                                              std::optional<std::string> device, std::optional<Into>& into,
                                              RecordingOrigin origin) {
  // `app` and `into` are references into begin_recording's frame, which stays alive because it
  // awaits this task.
  Recordings& recordings = *app->recordings;
  const bool two_channels = source == RecordingSource::MicAndSystem;
  const std::uint16_t channels = source_channels(source);

  // The recordings folder and the run's folder name.
  auto data = app->data_folder ? app->data_folder() : zuvo::Result<fs::path>(zuvo::Err{std::string("unknown path")});
  if (!data) co_return zuvo::Err{std::move(data).error()};
  const fs::path parent = *data / "recordings";
  // The replaceable clock sets only the folder's name. The times in the record and the status come
  // from now_ms().
  const auto now = app->wall_clock ? app->wall_clock() : std::chrono::system_clock::now();
  const std::string name = folder_name(now);

  zuvo_recorder::RecorderConfig config;
  // An empty device name counts as no device given.
  config.device = device && !device->empty() ? device : std::nullopt;
  config.sample_rate = kSampleRate;
  config.piece_seconds = kPieceSeconds;
  config.two_channels = two_channels;
  config.side_stream = true;

  // The device identity, the recording's identity and key.
  auto identity = load_or_create_device(app->data_folder, app->devices.get());
  if (!identity) co_return zuvo::Err{std::move(identity).error()};
  zuvo_seal::SealParams seal;
  seal.device_id = (*identity)->id;
  // A new recording gets a fresh id and key and is run 0. A continued one takes its id, key and
  // run number from `into`.
  if (!into) {
    auto id = zuvo_seal::new_recording_id();
    if (!id) co_return zuvo::Err{id.error().to_string()};
    auto key = zuvo_seal::random_key();
    if (!key) co_return zuvo::Err{key.error().to_string()};
    seal.recording_id = *id;
    seal.key = std::move(*key);
    seal.run = 0;
  } else {
    auto id = zuvo_seal::parse_uuid(into->recording_id);
    if (!id) co_return zuvo::Err{"The recording's id is not a UUID."};
    auto key = zuvo_seal::decode_base64(into->key);
    // Cleared before the result is looked at, so the text is gone on the error path too.
    zuvo_seal::cleanse(into->key.data(), into->key.size());
    // A key that decodes but has the wrong length is still key material, and is wiped before the
    // error is returned.
    if (!key || key->size() != zuvo_seal::KEY_BYTES) {
      if (key) zuvo_seal::cleanse(key->data(), key->size());
      co_return zuvo::Err{"The recording's key must be 32 bytes, base64."};
    }
    seal.recording_id = *id;
    seal.key = zuvo_seal::SecretBytes::from(*key);
    // Wiped only once `seal.key` has been made from it.
    zuvo_seal::cleanse(key->data(), key->size());
    seal.run = into->run;
  }
  // The recording key is wrapped under the device's key and bound to the recording's id in the
  // call. The result travels with the seal as its local key.
  auto wrapped = zuvo_seal::wrap_recording_key(seal.key.bytes(), (*identity)->key.bytes(), seal.recording_id);
  if (!wrapped) co_return zuvo::Err{wrapped.error().to_string()};
  seal.local_key = std::move(*wrapped);

  // Checked before the folder is made, so a refused configuration leaves none behind.
  if (auto r = zuvo_recorder::check_recorder_config(config); !r) co_return zuvo::Err{std::move(r).error()};

  // The folder (never one that another run made) and the first record.
  auto dir = create_run_folder(parent, name);
  if (!dir) co_return zuvo::Err{std::move(dir).error()};
  config.dir = *dir;
  // Worked in through its descriptor from here on: swapped for a link, it redirects nothing.
  UniqueFd folder;
  if (const int e = open_folder(*dir, FolderLink::Refuse, folder); e != 0) co_return zuvo::Err{zuvo::runtime::os_error_text(e)};
  // The record is on disk before any audio can arrive. This has to come before `folder` is moved
  // into the writer's configuration.
  if (auto r = write_manifest_at(new_manifest(source, &seal, now_ms()), folder.get()); !r) co_return zuvo::Err{std::move(r).error()};

  // The capture.
  auto starter = app->capture ? app->capture : device_capture();
  // Held in a local so that the starter outlives the await. The app's own capture, if set,
  // replaces the device one.
  auto capture = co_await starter->start(source, config.device);
  if (!capture) co_return zuvo::Err{std::move(capture).error()};

  // The piece writer.
  auto sink = recorder_event_sink(app, *dir);
  // Frames go from the recorder to the writer, and the writer's outcome comes back once through
  // the second channel.
  auto [frames_tx, frames_rx] = zuvo_recorder::frames_channel();
  auto [outcome_tx, outcome_rx] = zuvo::runtime::oneshot<zuvo_recorder::WriterOutcome>();
  zuvo_recorder::PieceWriterConfig writer;
  writer.seal = copy_seal(seal);
  writer.dir = *dir;
  writer.folder = std::move(folder);
  writer.manifest = new_manifest(source, &seal, now_ms());
  writer.channels = channels;
  writer.sample_rate = kSampleRate;
  // 48,000 frames a second for 30 seconds make 1,440,000 frames a piece. The count is of frames,
  // so it is the same for one and two channels.
  writer.piece_frames = std::uint64_t{kSampleRate} * kPieceSeconds;
  writer.on_event = sink;
  writer.frames = std::move(frames_rx);
  writer.outcome.emplace(std::move(outcome_tx));
  auto thread = zuvo_recorder::spawn_piece_writer(std::move(writer));
  if (!thread) co_return zuvo::Err{std::move(thread).error()};
  // Nobody joins the thread: its result comes through the outcome channel, and it sees the end of
  // its input when the recorder's side of the frames channel goes.
  thread->detach();

  // The recorder.
  zuvo::runtime::CancellationToken stop;
  // Shared by the recorder, which receives it here, and the run slot, through which
  // pause_recording sets it.
  auto paused = std::make_shared<std::atomic<bool>>(false);
  zuvo_recorder::RecorderInputs inputs;
  inputs.capture = std::move(capture->input);
  inputs.config = config.copy();
  inputs.frames = std::move(frames_tx);
  inputs.writer_outcome.emplace(std::move(outcome_rx));
  // The same token goes into the run slot below, where finish_recorder cancels it.
  inputs.stop = stop;
  inputs.paused = paused;
  inputs.on_event = std::move(sink);
  inputs.playback_stop = std::move(capture->playback_stop);
  auto recorder = zuvo_recorder::spawn_recorder(*app->runtime, std::move(inputs));

  RecordingStatus status;
  status.recording_id = zuvo_seal::format_uuid(seal.recording_id);
  status.run = seal.run;
  status.continued = into.has_value();
  // A fresh recording starts at 0, a continued one at the position given in `into`.
  status.from_ms = into ? into->from_ms : 0;
  if (into) status.title = into->title;
  status.dir = *dir;
  status.source = source;
  status.sample_rate = kSampleRate;
  status.channels = channels;
  status.piece_seconds = kPieceSeconds;
  status.started_at_ms = now_ms();
  status.origin = std::move(origin);
  status.paused = false;

  // Filled last: no step after the recorder's spawn returns an error, so a failed start leaves the
  // slot empty.
  recordings.run.emplace(ActiveRun{*dir, stop, paused, std::move(recorder), kSampleRate, source});
  co_return status;
}

}  // namespace

// Compares the paths' text without touching the disk. "/a//b/" and "/a/./b" both give "/", "a",
// "b" and are equal. A leading "." is kept, so "./a" differs from "a". Links and ".." are not
// resolved.
bool same_folder(const fs::path& a, const fs::path& b) {
  const auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    bool first = true;
    for (const auto& part : p) {
      // A doubled or trailing separator gives empty parts; "." inside a path changes nothing.
      if (part.empty() || (!first && part == ".")) continue;
      out.push_back(part);
      first = false;
    }
    return out;
  };
  return parts(a) == parts(b);
}

// GCC 12 inlines start_run's coroutine frame into this one, sees Asio's frame-recycling operator
// new end in std::aligned_alloc and then flags its own class operator delete (which caches the
// block or frees it) as mismatched: a false alarm of -Wmismatched-new-delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Task<zuvo::Result<RecordingStatus>> begin_recording(AppHandle app, RecordingSource source,
                                                   std::optional<std::string> device, std::optional<Into> into,
                                                   RecordingOrigin origin) {
  // The key's text is cleared whatever the start's outcome.
  ClearedKeyText cleared{into};
  Recordings& recordings = *app->recordings;
  auto lock = co_await recordings.run_lock.lock();
  // Read under the run lock, under which the exit sets it, so a start that waited behind the exit
  // is refused.
  if (recordings.exiting) co_return zuvo::Err{"The app is quitting."};

  bool finished_old = false;
  if (recordings.run) {
    // A finished recorder may still sit in the slot, because the end that its last event spawns
    // has to wait for the run lock as well.
    if (!recordings.run->recorder.is_finished()) co_return zuvo::Err{"Already recording."};
    // A run whose recorder ended by itself and that nobody ended yet: finish it quietly.
    ActiveRun old = std::move(*recordings.run);
    // The moved-from optional is still engaged, and start_run needs the slot empty.
    recordings.run.reset();
    (void)co_await finish_recorder(std::move(old));
    finished_old = true;
  }

  // Taken now, because the origin is moved into start_run on the next line.
  const std::string origin_text = origin_debug(origin);
  auto started = co_await start_run(app, source, std::move(device), into, std::move(origin));
  if (!started) {
    // If no old run was finished here, the failed start changed neither the status nor the tray.
    if (finished_old) {
      // The finished run's status and keep-awake must not outlive it.
      awake::sync_keep_awake(recordings, std::nullopt);
      lock.unlock();
      app->shell->refresh_tray();
    }
    co_return zuvo::Err{std::move(started).error()};
  }
  RecordingStatus status = std::move(*started);
  // Done before the unlock: an end that gets the lock next must find this run's status in place
  // and clear it, not have it set afterwards.
  awake::sync_keep_awake(recordings, status);
  lock.unlock();

  // Read back from the record's JSON so that the log shows the folder exactly as the web
  // application gets it.
  const std::string dir_text = nlohmann::json::parse(record_status_json(status))["dir"].get<std::string>();
  ZUVO_INFO(kTarget, "recording_started", {"dir", dir_text}, {"origin", origin_text});
  (void)app->shell->emit("recorder:started", status_json(status));
  // The end of an earlier run may have left a hide pending. It is withdrawn before the island is
  // placed for this one.
  app->shell->set_island_hide_pending(false);
  // The recording is already running, so a missing island is logged and the start still succeeds.
  if (auto r = app->shell->place_island(); !r) {
    ZUVO_ERROR(kIslandTarget, "island_show_failed", {"error", r.error()});
  }
  app->shell->refresh_tray();
  co_return status;
}
#pragma GCC diagnostic pop

// Takes the run by value, already out of the slot. Cancelling comes first, since the join would
// otherwise wait for a recorder that nobody told to stop.
Task<RecordingSummary> finish_recorder(ActiveRun run) {
  run.stop.cancel();
  auto outcome = co_await run.recorder.join();
  if (outcome) co_return std::move(*outcome);
  // The recorder task itself failed, so there is no real summary. The callers still get one with
  // the folder, source and rate of the run and the failure in `error`; its remaining fields keep
  // their defaults.
  RecordingSummary summary;
  summary.dir = run.dir;
  summary.source = run.source;
  summary.sample_rate = run.sample_rate;
  summary.error = "recording task failed: " + outcome.error().message;
  co_return summary;
}

Task<void> end_recording_for_exit(AppHandle app) {
  {
    // Locked in a scope of its own: end_recording takes the same lock, and would wait forever if
    // it were still held here. With the flag set first, no start can slip in between the two.
    auto lock = co_await app->recordings->run_lock.lock();
    app->recordings->exiting = true;
  }
  (void)co_await end_recording(std::move(app), std::nullopt);
}

// With a folder, ends that run only; without one, whichever is running. An end check for X that
// comes after X was stopped and Y started gets an error, and Y goes on.
Task<zuvo::Result<RecordingSummary>> end_recording(AppHandle app, std::optional<fs::path> dir) {
  Recordings& recordings = *app->recordings;
  auto lock = co_await recordings.run_lock.lock();
  if (dir && (!recordings.run || !same_folder(recordings.run->dir, *dir))) {
    co_return zuvo::Err{"That recording already stopped."};
  }
  if (!recordings.run) co_return zuvo::Err{"Not recording."};
  ActiveRun run = std::move(*recordings.run);
  recordings.run.reset();
  // The lock stays held while the recorder winds down, so a new start waits until the old run has
  // let go.
  RecordingSummary summary = co_await finish_recorder(std::move(run));
  // This and the next call come before the unlock. Later, they could undo the state of a run that
  // started in between.
  awake::sync_keep_awake(recordings, std::nullopt);
  app->shell->end_meeting_recording();
  lock.unlock();

  ZUVO_INFO(kTarget, "recording_stopped", {"duration_ms", summary.duration_ms}, {"pieces", summary.pieces.size()});
  // The run has ended even if its summary can't be written as JSON. Only the event is left out
  // then.
  if (auto payload = summary_json(summary)) (void)app->shell->emit("recorder:stopped", *payload);
  if (app->shell->window_exists("island")) {
    // The island is told to hide first and hidden later, and a start in the meantime takes the
    // flag back.
    app->shell->set_island_hide_pending(true);
    (void)app->shell->emit_to("island", "island:hide", nullptr);
    app->shell->hide_island_later();
  }
  app->shell->refresh_tray();
  co_return summary;
}

Task<zuvo::Result<RecordingStatus>> pause_recording(AppHandle app, bool paused) {
  Recordings& recordings = *app->recordings;
  auto lock = co_await recordings.run_lock.lock();
  // A recorder that ended by itself but is still in the slot can't be paused either.
  if (!recordings.run || recordings.run->recorder.is_finished()) co_return zuvo::Err{"Not recording."};
  recordings.run->paused->exchange(paused);
  RecordingStatus copy;
  {
    // Taken inside the run lock and held without an await. The copy lets the answer be built after
    // both locks are released.
    std::lock_guard status_lock(recordings.status_mutex);
    if (!recordings.status) co_return zuvo::Err{"Not recording."};
    recordings.status->paused = paused;
    copy = *recordings.status;
  }
  lock.unlock();
  (void)app->shell->emit("recorder:paused", paused);
  app->shell->refresh_tray();
  co_return copy;
}

std::optional<RecordingStatus> current_recording(const Recordings& recordings) {
  // Needs only the status mutex, so it answers even while a start or an end holds the run lock.
  std::lock_guard lock(recordings.status_mutex);
  return recordings.status;
}

// Drops the result: an error only means that somebody else ended the run first.
Task<void> stop_when_capture_ends(AppHandle app, fs::path dir) {
  (void)co_await end_recording(std::move(app), std::move(dir));
}

void spawn_stop_when_capture_ends(const AppHandle& app, fs::path dir) {
  app->runtime->spawn(stop_when_capture_ends(app, std::move(dir)));
}

// ---- commands -------------------------------------------------------------------------------

namespace commands {

Task<Answer> start_recording(AppHandle app, nlohmann::json args) {
  constexpr std::string_view kCommand = "start_recording";
  const nlohmann::json* source_value = command_args::find(args, "source");
  if (!source_value) {
    co_return zuvo::Err{command_args::args_error("source", kCommand, command_args::missing_key("source", kCommand))};
  }
  auto source = read_recording_source(*source_value);
  if (!source) co_return zuvo::Err{command_args::args_error("source", kCommand, source.error())};
  auto device = command_args::optional_string(args, "device", kCommand);
  if (!device) co_return zuvo::Err{std::move(device).error()};
  auto into = read_into(command_args::find(args, "into"));
  // After read_into has taken the key, and before its result is checked, so arguments that are
  // refused are cleared too.
  clear_key_text(args);
  if (!into) co_return zuvo::Err{command_args::args_error("into", kCommand, into.error())};

  // A run started by command has the manual origin, which the meeting watcher's end check leaves
  // alone.
  auto status = co_await begin_recording(std::move(app), *source, std::move(*device), std::move(*into),
                                         RecordingOrigin::manual());
  if (!status) co_return zuvo::Err{std::move(status).error()};
  co_return status_json(*status);
}

Task<Answer> stop_recording(AppHandle app, nlohmann::json /*args*/) {
  auto summary = co_await end_recording(std::move(app), std::nullopt);
  if (!summary) co_return zuvo::Err{std::move(summary).error()};
  auto json = summary_json(*summary);
  if (!json) co_return zuvo::Err{std::move(json).error()};
  co_return std::move(*json);
}

Task<Answer> pause_recording(AppHandle app, nlohmann::json args) {
  auto paused = command_args::boolean(args, "paused", "pause_recording");
  if (!paused) co_return zuvo::Err{std::move(paused).error()};
  // Qualified, because the plain name would find this command and not the function that does the
  // pausing.
  auto status = co_await recording::pause_recording(std::move(app), *paused);
  if (!status) co_return zuvo::Err{std::move(status).error()};
  co_return status_json(*status);
}

Answer recording_status(const AppHandle& app, const nlohmann::json& /*args*/) {
  auto status = current_recording(*app->recordings);
  // No recording is a normal answer, JSON null, and not an error.
  if (!status) return nlohmann::ordered_json(nullptr);
  return status_json(*status);
}

}  // namespace commands

}  // namespace zuvo_desktop_lib::recording
