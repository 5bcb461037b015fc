// Installing the ready update and restarting.
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/desktop/recording.hpp"
#include "zuvo/desktop/updates.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_desktop_lib::updates {

namespace wv = zuvo::webview;

namespace {

constexpr std::string_view kUpdatesTarget = "zuvo_desktop_lib::updates";

bool recording_runs(const wv::App& app) {
  auto recordings = app.state<recording::Recordings>();
  return recordings && recording::current_recording(*recordings).has_value();
}

// This build has no package installer: every install fails with this text.
zuvo::Result<void> install_package(const ReadyUpdate&) {
  return zuvo::Err{std::string("this build cannot install updates")};
}

}  // namespace

std::optional<std::string> install_update(const wv::App& app) {
  if (recording_runs(app)) return std::string(kFinishRecordingFirst);
  auto state = app.state<Updates>();
  if (!state) return std::string(kNoUpdateReady);
  std::optional<ReadyUpdate> taken;
  {
    std::lock_guard lock(state->mutex);
    taken = std::move(state->ready);
    state->ready.reset();
  }
  if (!taken) return std::string(kNoUpdateReady);
  ZUVO_INFO(kUpdatesTarget, "update_installing", {"version", taken->update.version});
  if (auto installed = install_package(*taken); !installed) {
    std::lock_guard lock(state->mutex);
    if (!state->ready) state->ready = std::move(taken);
    return installed.error();
  }
  if (auto meeting = app.state<meeting::Meeting>()) meeting::stop_meeting_detector(*meeting);
  app.restart();
  return std::nullopt;
}

}  // namespace zuvo_desktop_lib::updates
