// Recording runs: starting, ending and pausing them, the published status of the running
// recording, and the recording commands of the bridge. Log target "zuvo_desktop_lib::recording".
//
// Lifecycle of a run:
//   begin_recording   takes the run lock, names and creates the run's folder under recordings/
//                     (a name already taken gets "_2", "_3", ...), settles the recording's
//                     identity and key, writes the first recording.json, starts the capture, the
//                     piece writer thread and the recorder task, holds keep-awake and publishes
//                     the status, then tells the web application (recorder:started), shows the
//                     island and refreshes the tray.
//   pause_recording   drops the audio from the next block on while set.
//   end_recording     takes the run out, stops the recorder and waits until the last piece and
//                     the record are written, releases keep-awake and the status, tells the web
//                     application (recorder:stopped) and hides the island.
// A run whose capture ends by itself is ended through stop_when_capture_ends, once.
//
// Threads: begin/end/pause are tasks on the run time and serialise on the run lock (held across
// a whole start or end). current_recording takes only the published-status lock: any thread,
// the main thread included.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zuvo/desktop/app.hpp"
#include "zuvo/desktop/async_mutex.hpp"
#include "zuvo/desktop/awake.hpp"
#include "zuvo/recorder/events.hpp"
#include "zuvo/recorder/task.hpp"
#include "zuvo/recording/records.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/task.hpp"

namespace zuvo_desktop_lib::recording {

// The running run as the run slot keeps it.
struct ActiveRun {
  std::filesystem::path dir;
  zuvo::runtime::CancellationToken stop;
  std::shared_ptr<std::atomic<bool>> paused;
  zuvo::runtime::JoinHandle<RecordingSummary> recorder;
  std::uint32_t sample_rate = 48000;
  RecordingSource source = RecordingSource::Mic;
};

// Managed state of recording runs.
class Recordings {
 public:
  // The run slot: taken by the start, the end and the pause of a run.
  AsyncMutex run_lock;
  std::optional<ActiveRun> run;  // under run_lock
  // Set once the program's exit has begun (under run_lock): no run starts after that.
  bool exiting = false;

  // The published status of the running recording (sync_keep_awake writes it).
  mutable std::mutex status_mutex;
  std::optional<RecordingStatus> status;  // under status_mutex

  // The keep-awake guard (sync_keep_awake).
  std::mutex awake_mutex;
  std::optional<awake::AwakeGuard> awake;  // under awake_mutex
};

// How a run's capture starts: the real devices (device_capture()), or a test's script.
struct StartedCapture {
  std::unique_ptr<zuvo_recorder::CaptureInput> input;
  // Released when the run ends: stops the silence playback (none for "mic").
  std::shared_ptr<void> playback_stop;
};

class CaptureStarter {
 public:
  virtual ~CaptureStarter() = default;
  // "mic_and_system": the silence playback and the joined capture. "mic": the microphone alone
  // (any failure to open it answers "mic_open_failed"; a failed start its capture error's text).
  virtual zuvo::runtime::Task<zuvo::Result<StartedCapture>> start(RecordingSource source,
                                                                  std::optional<std::string> device) = 0;
};

// The microphone and the system's sound through audio-actual, with silence playback.
std::shared_ptr<CaptureStarter> device_capture();

// ---- runs -------------------------------------------------------------------------------------

// Starts a run. Refusals: "Already recording.", "The app is quitting.", "The recording's id is not a UUID.", "The
// recording's key must be 32 bytes, base64.", and the texts of the failing step (data folder,
// device identity, randomness, wrapping, folder and record, capture, writer thread).
zuvo::runtime::Task<zuvo::Result<RecordingStatus>> begin_recording(AppHandle app, RecordingSource source,
                                                                   std::optional<std::string> device,
                                                                   std::optional<Into> into,
                                                                   RecordingOrigin origin);

// The program's exit has begun: later starts are refused with "The app is quitting.", and the
// running run (if any) is ended and saved as by end_recording.
zuvo::runtime::Task<void> end_recording_for_exit(AppHandle app);

// Ends the running run (only the one in `dir` when given) and waits until it is saved.
// Refusals: "That recording already stopped." (`dir` given), "Not recording.".
zuvo::runtime::Task<zuvo::Result<RecordingSummary>> end_recording(AppHandle app,
                                                                  std::optional<std::filesystem::path> dir);

// Cancels the run's stop token and waits for its recorder. A failed recorder task gives a summary
// of the run itself with the error "recording task failed: {}".
zuvo::runtime::Task<RecordingSummary> finish_recorder(ActiveRun run);

// Pauses or resumes the running run; the status after the change, or "Not recording.".
zuvo::runtime::Task<zuvo::Result<RecordingStatus>> pause_recording(AppHandle app, bool paused);

// A copy of the published status, or none.
std::optional<RecordingStatus> current_recording(const Recordings& recordings);

// end_recording for the run in `dir`, result dropped; started as its own task when a run's
// recorder reports that it ended on its own.
zuvo::runtime::Task<void> stop_when_capture_ends(AppHandle app, std::filesystem::path dir);
void spawn_stop_when_capture_ends(const AppHandle& app, std::filesystem::path dir);

// The run's event callback (on_recorder_event): recorder events to the web application, the
// once-per-run silence rule, and the run's end when the recorder ended on its own.
zuvo_recorder::EventSink recorder_event_sink(AppHandle app, std::filesystem::path dir);

// Whether two paths name the same folder, compared component by component (a doubled or
// trailing separator makes no difference).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// ---- commands -----------------------------------------------------------------------------------

namespace commands {

// A command's answer: a JSON value (keys in the records' order), or the error text.
using Answer = zuvo::Result<nlohmann::ordered_json, std::string>;

// Arguments `source`, `device` (optional), `into` (optional); the RecordingStatus.
zuvo::runtime::Task<Answer> start_recording(AppHandle app, nlohmann::json args);
// No arguments; the RecordingSummary.
zuvo::runtime::Task<Answer> stop_recording(AppHandle app, nlohmann::json args);
// Argument `paused` (bool); the RecordingStatus.
zuvo::runtime::Task<Answer> pause_recording(AppHandle app, nlohmann::json args);
// No arguments, runs at once; the published RecordingStatus or null.
Answer recording_status(const AppHandle& app, const nlohmann::json& args);

}  // namespace commands

}  // namespace zuvo_desktop_lib::recording
