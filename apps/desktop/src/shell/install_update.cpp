// The update check, its task, and installing the ready update.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "zuvo/context/context.hpp"
#include "zuvo/desktop/recording.hpp"
#include "zuvo/desktop/shell.hpp"
#include "zuvo/desktop/updates.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/clock.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo_desktop_lib::updates {

namespace wv = zuvo::webview;
namespace up = zuvo::updater;

namespace {

constexpr std::string_view kUpdatesTarget = "zuvo_desktop_lib::updates";

// A null handle, or one without recordings, counts as no recording, so an install is not held up
// where the services are missing.
bool recording_runs(const AppHandle& handle) {
  return handle && handle->recordings && recording::current_recording(*handle->recordings).has_value();
}

// The public key updates are checked with: the test build's own, else the context's.
std::string public_key_of(const wv::App& app) {
  // Both update_task and install_package take their key from here, so the check of the feed and
  // the later check of the stored package go by the same one.
  auto source = app.state<UpdateSource>();
  return source ? source->public_key_base64 : zuvo::context::updater_pubkey();
}

zuvo::Result<void> install_package(const wv::App& app, const ReadyUpdate& ready) {
  auto key = up::parse_public_key_base64(public_key_of(app));
  if (!key) return zuvo::Err{key.error()};
  std::error_code ec;
  // The kernel's link names the running binary itself, whatever argv[0] or the working directory
  // says. Its folder receives the new file and its name is the one the rename takes over.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return zuvo::Err{"cannot find the running executable: " + ec.message()};
  return install_package_at(*key, ready, executable);
}

// The blocking network steps, built outside the coroutine that awaits them.
std::function<zuvo::Result<std::optional<UpdateRecord>>()> feed_reader(const up::UpdaterConfig& config) {
  // The job runs on another thread, so it owns a copy of the configuration; copies of the
  // std::function share that one object.
  auto shared = std::make_shared<const up::UpdaterConfig>(config);
  return [shared] { return up::check_for_update(*shared); };
}
// Folder, file and download happen in one blocking job that returns the filled file's descriptor.
// An error in one step ends the job with its text and hands no descriptor on.
std::function<zuvo::Result<recording::UniqueFd>()> package_reader(const up::UpdaterConfig& config,
                                                                  const UpdateRecord& update,
                                                                  const recording::DataFolder& folder) {
  struct Job {
    up::UpdaterConfig config;
    UpdateRecord update;
    recording::DataFolder folder;
  };
  auto shared = std::make_shared<const Job>(Job{config, update, folder});
  return [shared]() -> zuvo::Result<recording::UniqueFd> {
    // update_task passes an empty folder function when there are no services. It is tested before
    // the call, and the job then fails with "cannot keep the update: unknown path".
    auto where = shared->folder ? shared->folder() : zuvo::Result<std::filesystem::path>(zuvo::Err{std::string("unknown path")});
    if (!where) return zuvo::Err{"cannot keep the update: " + where.error()};
    auto file = new_package_file(*where);
    if (!file) return zuvo::Err{file.error()};
    if (auto downloaded = up::download_update(shared->config, shared->update, file->get()); !downloaded) {
      return zuvo::Err{downloaded.error()};
    }
    return std::move(*file);
  };
}

}  // namespace

// The file is made relative to the opened folder and gets no name, so the returned descriptor is
// the way to its contents. ReadyUpdate carries that descriptor from the download to the install.
zuvo::Result<recording::UniqueFd> new_package_file(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return zuvo::Err{"cannot keep the update in " + folder.string() + ": " + zuvo::runtime::os_error_text(ec.value())};
  recording::UniqueFd dir;
  if (const int e = recording::open_folder(folder, recording::FolderLink::Follow, dir); e != 0) {
    return zuvo::Err{"cannot keep the update in " + folder.string() + ": " + zuvo::runtime::os_error_text(e)};
  }
  recording::UniqueFd file;
  if (const int e = recording::create_unnamed_at(dir.get(), file); e != 0) {
    return zuvo::Err{"cannot keep the update in " + folder.string() + ": " + zuvo::runtime::os_error_text(e)};
  }
  return file;
}

// The new program is written beside the old one and then renamed over it: for /opt/x/app the bytes
// go to /opt/x/app.update first. Sharing the folder keeps both on one file system, which rename
// needs, and the old program stays untouched until that last step.
zuvo::Result<void> install_package_at(const up::PublicKey& key, const ReadyUpdate& ready,
                                      const std::filesystem::path& executable) {
  const std::string name = executable.filename().string();
  const std::string partial = name + ".update";
  const std::string partial_path = executable.string() + ".update";
  recording::UniqueFd dir;
  // Creating, unlinking and renaming all go through this one descriptor, so they act on the same
  // folder even if its path changes meanwhile.
  if (const int e = recording::open_folder(executable.parent_path(), recording::FolderLink::Follow, dir); e != 0) {
    return zuvo::Err{"cannot write " + partial_path + ": " + std::strerror(e)};
  }
  // Whatever has the name (a stale copy, a planted link or FIFO) goes without being followed.
  recording::UniqueFd out;
  // With mode 0700 other users can neither read nor run the copy while its signature is still
  // unchecked; 0755 follows after the check.
  if (const int e = recording::create_new_at(dir.get(), partial.c_str(), 0700, out); e != 0) {
    return zuvo::Err{"cannot write " + partial_path + ": " + std::strerror(e)};
  }
  // The text is built by the caller before this body runs, so strerror(errno) is read before the
  // close and unlinkat can change errno.
  auto fail = [&](std::string text) -> zuvo::Result<void> {
    out = recording::UniqueFd();
    ::unlinkat(dir.get(), partial.c_str(), 0);
    return zuvo::Err{std::move(text)};
  };
  // The signature is checked over the bytes as they are written.
  if (auto copied = up::copy_verified(key, ready.update, ready.package.get(), out.get()); !copied) {
    return fail(copied.error());
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the program's
  // name on an incomplete file. fchmod sets 0755 exactly, regardless of the umask.
  if (::fsync(out.get()) != 0 || ::fchmod(out.get(), 0755) != 0) {
    return fail("cannot replace " + executable.string() + ": " + std::strerror(errno));
  }
  // Closed before the rename because a late write error can surface here, and because Linux
  // refuses to execute a file that is still open for writing, which would stop the restart.
  if (const int e = out.close(); e != 0) return fail("cannot replace " + executable.string() + ": " + std::strerror(e));
  // The rename is atomic: the name refers to the complete old file or the complete new one. The
  // running process keeps its old file.
  if (::renameat(dir.get(), partial.c_str(), dir.get(), name.c_str()) != 0) {
    return fail("cannot replace " + executable.string() + ": " + std::strerror(errno));
  }
  return zuvo::ok;
}

zuvo::Result<up::UpdaterConfig> updater_config(const std::string& feed_address, const std::string& current_version,
                                               const std::string& public_key_base64) {
  // A malformed key becomes an error value here. update_loop receives it and logs it at each round
  // instead of checking.
  auto key = up::parse_public_key_base64(public_key_base64);
  if (!key) return zuvo::Err{key.error()};
  up::UpdaterConfig config;
  config.endpoint = feed_address;
  config.current_version = current_version;
  config.key = *key;
  return config;
}

// GCC 12 flags Asio's frame-recycling operator delete of this coroutine's frame as mismatched with
// the operator new that ends in std::aligned_alloc: a false alarm of -Wmismatched-new-delete (the
// block is cached or freed by the allocator that made it).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
zuvo::runtime::Task<zuvo::Result<void>> check_for_updates(std::shared_ptr<Updates> state, up::UpdaterConfig config,
                                                          recording::DataFolder folder, ReadyHandler on_ready) {
  // Jobs as named locals: GCC 12 destroys temporaries made inside a co_await expression twice.
  auto reading_feed = zuvo::runtime::spawn_blocking(feed_reader(config));
  auto found = co_await std::move(reading_feed);
  // Two layers to tell apart: an error is a failed check, while a success without a value means
  // the feed offers nothing to install.
  if (!found) co_return zuvo::Err{found.error()};
  if (!found->has_value()) co_return zuvo::ok;
  UpdateRecord update = std::move(**found);
  const bool required = is_update_required(update);
  // A package already held is not downloaded again. If version 1.4.0 is ready as optional and the
  // feed now marks it required, the flags differ, so it is fetched and announced anew.
  if (auto ready = ready_update_info(*state); ready && ready->version == update.version && ready->required == required) {
    co_return zuvo::ok;
  }
  // Set before the download so that a failure leaves it standing: update_loop then sleeps
  // kRetryWait for a required update and kNextWait for an optional one. Success clears it below.
  state->retry.store(required);
  ZUVO_INFO(kUpdatesTarget, "update_downloading", {"version", update.version}, {"required", required});
  auto downloading = zuvo::runtime::spawn_blocking(package_reader(config, update, folder));
  auto package = co_await std::move(downloading);
  if (!package) co_return zuvo::Err{package.error()};
  // Taken before update is moved into the state; the log line and on_ready still need it.
  const UpdateInfo info = update_info(update);
  {
    // The lock covers just the replacement of an earlier ready update. on_ready runs after it is
    // released, so a handler may lock the state itself.
    std::lock_guard lock(state->mutex);
    state->ready = ReadyUpdate{std::move(update), std::move(*package)};
  }
  state->retry.store(false);
  ZUVO_INFO(kUpdatesTarget, "update_ready", {"version", info.version}, {"required", info.required});
  if (on_ready) on_ready(info);
  co_return zuvo::ok;
}
#pragma GCC diagnostic pop

// Runs without end. A failed check, or a configuration that could not be made, is logged as a
// warning and the loop goes on to its next wait.
zuvo::runtime::Task<void> update_loop(std::shared_ptr<Updates> state, zuvo::Result<up::UpdaterConfig> config,
                                      recording::DataFolder folder, ReadyHandler on_ready,
                                      std::chrono::seconds first_wait) {
  auto& clock = zuvo::runtime::current_clock();
  co_await clock.sleep_for(first_wait);
  for (;;) {
    zuvo::Result<void> checked = zuvo::ok;
    if (config) {
      checked = co_await check_for_updates(state, *config, folder, on_ready);
    } else {
      checked = zuvo::Err{config.error()};
    }
    if (!checked) ZUVO_WARN(kUpdatesTarget, "update_check_failed", {"error", checked.error()});
    co_await clock.sleep_for(state->retry.load() ? kRetryWait : kNextWait);
  }
}

std::optional<std::string> update_base(const wv::App& app, std::optional<std::string> build_base) {
  // A registered source decides alone: its base is returned as it stands and the build's is not
  // consulted.
  if (auto source = app.state<UpdateSource>()) return source->base;
  return build_base;
}

// The application and the address are taken by value because the task outlives the call that
// spawned it. Without a managed Updates state it ends before the first wait.
zuvo::runtime::Task<void> update_task(wv::App app, std::string feed_address) {
  auto state = app.state<Updates>();
  if (!state) co_return;
  auto source = app.state<UpdateSource>();
  auto config = updater_config(feed_address, app.identity().version, public_key_of(app));
  if (config && source) config->ca_file = source->ca_file;
  const auto first_wait = source ? source->first_wait : kFirstWait;
  // Named locals: GCC 12 destroys temporaries made inside a co_await expression twice.
  auto announce = [app](const UpdateInfo& info) {
    (void)app.emit("update:ready", write_update_info(info));
    refresh_tray(app);
  };
  AppHandle handle = services_of(app);
  recording::DataFolder folder = handle ? handle->data_folder : recording::DataFolder();
  auto loop = update_loop(std::move(state), std::move(config), std::move(folder), std::move(announce), first_wait);
  co_await std::move(loop);
}

// Returns the reason nothing was installed, or no value once the restart has been asked for. The
// recording check comes first, so a refusal for that reason leaves the ready update in place.
std::optional<std::string> install_ready_update(const InstallSteps& steps) {
  if (recording_runs(steps.handle)) return std::string(kFinishRecordingFirst);
  if (!steps.updates) return std::string(kNoUpdateReady);
  std::optional<ReadyUpdate> taken;
  {
    std::lock_guard lock(steps.updates->mutex);
    // Taking the update out under the lock lets one of two simultaneous calls have it; the other
    // answers kNoUpdateReady. The reset is needed because a moved-from optional still holds a
    // value.
    taken = std::move(steps.updates->ready);
    steps.updates->ready.reset();
  }
  if (!taken) return std::string(kNoUpdateReady);
  ZUVO_INFO(kUpdatesTarget, "update_installing", {"version", taken->update.version});
  if (auto installed = steps.install(*taken); !installed) {
    std::lock_guard lock(steps.updates->mutex);
    // A failed install puts the package back for another try, unless a check has stored a newer
    // one in the meantime, which then stays.
    if (!steps.updates->ready) steps.updates->ready = std::move(taken);
    return installed.error();
  }
  // A recording may have started while the package was written: end and save it before the
  // restart rather than leave it to the exit path.
  if (recording_runs(steps.handle) && steps.handle->runtime != nullptr) {
    steps.handle->runtime->block_on(stop_recording_on_exit(steps.handle));
  }
  steps.restart();
  return std::nullopt;
}

// Binds the steps to the application. A missing Updates state is passed on as null and answered as
// no update being ready; the restart step stops the detector before the process is replaced.
std::optional<std::string> install_update(const wv::App& app) {
  InstallSteps steps;
  steps.handle = services_of(app);
  steps.updates = app.state<Updates>();
  steps.install = [app](const ReadyUpdate& ready) { return install_package(app, ready); };
  steps.restart = [app] {
    stop_detector_on_exit(app);
    app.restart();
  };
  return install_ready_update(steps);
}

}  // namespace zuvo_desktop_lib::updates
