// Self-update: the background check (update_task), installing a ready update from the tray or the
// `update_install` command, and the `update_status` answer. The update state (Updates, UpdateInfo)
// is declared with the other states in meeting.hpp; the feed, the download, the signature check
// and the install of the executable are zuvo::updater's.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zuvo/desktop/meeting.hpp"
#include "zuvo/runtime/task.hpp"
#include "zuvo/updater/updater.hpp"
#include "zuvo/webview/app.hpp"

namespace zuvo_desktop_lib::updates {

inline constexpr std::string_view kFinishRecordingFirst = "Finish the recording first; the update restarts the app.";
inline constexpr std::string_view kNoUpdateReady = "No update is ready.";

inline constexpr std::chrono::seconds kFirstWait{20};
inline constexpr std::chrono::seconds kRetryWait{900};
inline constexpr std::chrono::seconds kNextWait{21600};

// Where a test build of the program checks for updates instead of the build's settings (managed
// state; the shipped executable never registers it): the feed's base, the minisign public key
// (base64 of the public-key file), a certificate its HTTPS host is trusted with, and the first wait.
struct UpdateSource {
  std::string base;
  std::string public_key_base64;
  std::optional<std::string> ca_file;
  std::chrono::seconds first_wait = kFirstWait;
};

// Called when an update has become ready (after it is in the slot): update:ready to every window
// and refresh_tray in the program.
using ReadyHandler = std::function<void(const UpdateInfo&)>;

// The updater's settings for this program: the feed address, the running version, the context's
// public key (an unusable key is the error). The machine's architecture fills {{arch}}.
zuvo::Result<zuvo::updater::UpdaterConfig> updater_config(const std::string& feed_address,
                                                          const std::string& current_version,
                                                          const std::string& public_key_base64);

// One check: the feed; nothing newer ends it; the same version with the same `required` as the
// ready one is not downloaded again; else the retry flag takes `required`, the package is
// downloaded into an unnamed file of `folder` (the data folder) and verified there, put into the
// ready slot, the flag cleared, and `on_ready` called. The network and the file run on the
// blocking pool. Errors: the updater's text.
zuvo::runtime::Task<zuvo::Result<void>> check_for_updates(std::shared_ptr<Updates> state,
                                                          zuvo::updater::UpdaterConfig config,
                                                          recording::DataFolder folder, ReadyHandler on_ready);

// Waits `first_wait` (20 s), then checks, then waits 900 s while the retry flag is set, else 21,600 s, forever;
// a failed check logs WARN update_check_failed {error}. Waits on the runtime's clock.
// `config`: the updater's settings, or the error every check reports.
zuvo::runtime::Task<void> update_loop(std::shared_ptr<Updates> state,
                                      zuvo::Result<zuvo::updater::UpdaterConfig> config,
                                      recording::DataFolder folder, ReadyHandler on_ready,
                                      std::chrono::seconds first_wait = kFirstWait);

// The feed base of this run: the registered UpdateSource's, else the build's (none: no updates).
std::optional<std::string> update_base(const zuvo::webview::App& app, std::optional<std::string> build_base);

// The program's task: update_loop over the application's Updates, announcing to its windows and
// tray. The key and the first wait are the UpdateSource's when one is registered.
zuvo::runtime::Task<void> update_task(zuvo::webview::App app, std::string feed_address);

// A new unnamed file in `folder` (made when missing) that a package is downloaded into.
zuvo::Result<recording::UniqueFd> new_package_file(const std::filesystem::path& folder);

// Writes the ready package beside `executable` as "<name>.update" (made anew and exclusively:
// what had that name is removed without being followed), checking the signature over the bytes
// as they are written, then makes it executable (0755) and renames it over `executable`. On
// failure the partial file is removed and `executable` is left as it was.
zuvo::Result<void> install_package_at(const zuvo::updater::PublicKey& key, const ReadyUpdate& ready,
                                      const std::filesystem::path& executable);

// What an install works with: the program's handle (its recordings and run time), the update
// state, the step that writes the package over the running executable, and the restart.
struct InstallSteps {
  AppHandle handle;
  std::shared_ptr<Updates> updates;
  std::function<zuvo::Result<void>(const ReadyUpdate&)> install;
  std::function<void()> restart;
};

// Refuses while a recording runs or when nothing is ready (the ready slot is left as it was);
// otherwise takes the ready update out and installs it. A failed install puts it back and answers
// the installer's text. On success: a recording started meanwhile is ended and saved, then
// `restart` is called (none is answered).
std::optional<std::string> install_ready_update(const InstallSteps& steps);

// Any thread. install_ready_update with the program's steps: the package (verified again as it
// is written) over the running executable; the restart stops the detector, then restarts the
// program.
std::optional<std::string> install_update(const zuvo::webview::App& app);

}  // namespace zuvo_desktop_lib::updates
