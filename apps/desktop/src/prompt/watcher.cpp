// The meeting watcher: held detections become ask cards, stopped meeting applications an end
// check, and sleep ends the running recording.
#include <system_error>
#include <variant>

#include "zuvo/desktop/prompt.hpp"
#include "zuvo/desktop/recording.hpp"
#include "zuvo/detect/list.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_desktop_lib::meeting {

namespace {

constexpr std::string_view kTarget = "zuvo_desktop_lib::meeting";

// Null while the app has no meeting state. handle_detection and check_meeting_end both give up on
// null instead of creating one.
std::shared_ptr<Meeting> meeting_of(const AppHandle& app) {
  return app->meeting_states ? app->meeting_states->meeting() : nullptr;
}

// Reads the published status, not the run slot, so it doesn't wait for the run lock that a start
// or a stop may hold for a long time.
std::optional<recording::RecordingStatus> running(const AppHandle& app) {
  return app->recordings ? recording::current_recording(*app->recordings) : std::nullopt;
}

std::vector<std::string> ids_of(const std::vector<InstalledApp>& apps) {
  std::vector<std::string> ids;
  for (const auto& a : apps) ids.push_back(a.id);
  return ids;
}

std::string apps_debug(const std::vector<InstalledApp>& apps) {
  std::string out = "[";
  for (std::size_t i = 0; i < apps.size(); ++i) out += (i > 0 ? ", " : "") + zuvo_detect::debug_text(apps[i]);
  return out + "]";
}

// Every detection updates the pending list. What follows depends on the run: with none, the apps
// go to the ask card. During a meeting's run they join that meeting and cancel a waiting end
// check. During any other run nothing more happens.
void on_detected(const AppHandle& app, Meeting& meeting, const std::vector<InstalledApp>& apps) {
  {
    std::lock_guard lock(meeting.watcher_mutex);
    auto& pending = meeting.watcher.pending_apps;
    for (const auto& a : apps) {
      // Erasing before appending keeps one entry per id, holding the newest data, at the end: [A,
      // B] with a new A becomes [B, A].
      std::erase_if(pending, [&](const InstalledApp& p) { return p.id == a.id; });
      pending.push_back(a);
    }
  }
  app->shell->refresh_tray();
  const auto status = running(app);
  if (!status) {
    present_ask_card(app, apps);
    return;
  }
  if (status->origin.kind != recording::RecordingOrigin::Kind::Meeting) return;
  std::optional<zuvo::runtime::JoinHandle<void>> check;
  {
    std::lock_guard lock(meeting.watcher_mutex);
    auto& ongoing = meeting.watcher.meeting_apps;
    for (const auto& a : apps) {
      // The ids are collected again on each pass, so an app listed twice in one detection is still
      // added once.
      if (!prompt::ids_contain(ids_of(ongoing), a.id)) ongoing.push_back(a);
    }
    check = std::move(meeting.watcher.end_check);
    // Moving from an optional leaves it engaged, so the slot needs an explicit reset to read as
    // empty.
    meeting.watcher.end_check.reset();
  }
  // Aborted after the mutex is released. An end that the check already began is a separate task
  // and carries on.
  if (check) check->abort();
}

void on_stopped(const AppHandle& app, Meeting& meeting, const std::vector<InstalledApp>& apps) {
  const std::vector<std::string> stopped_ids = ids_of(apps);
  std::vector<InstalledApp> stopped_meeting;
  {
    std::lock_guard lock(meeting.watcher_mutex);
    std::erase_if(meeting.watcher.pending_apps,
                  [&](const InstalledApp& p) { return prompt::ids_contain(stopped_ids, p.id); });
    // If none of the stopped applications belongs to the meeting, this is empty and no end check
    // is started below.
    stopped_meeting = prompt::apps_in_ids(meeting.watcher.meeting_apps, stopped_ids);
  }
  app->shell->refresh_tray();

  const auto card = prompt::current_prompt(app);
  // Null both when no card is up and when the card is of another kind, so saved and ended cards
  // stay as they are.
  if (const auto* ask = card ? std::get_if<prompt::Ask>(&*card) : nullptr) {
    std::vector<InstalledApp> left;
    for (const auto& a : ask->apps) {
      if (!prompt::ids_contain(stopped_ids, a.id)) left.push_back(a);
    }
    // A card asking about A and B is shown again with A alone when B stops, and goes away when A
    // stops too.
    if (left.empty()) {
      prompt::dismiss_prompt(app);
    } else {
      prompt::present_prompt(app, prompt::Ask{std::move(left)});
    }
  }

  if (stopped_meeting.empty() || app->runtime == nullptr) return;
  // The check ends only the meeting's own run: the run recording now, named by its folder.
  const auto status = running(app);
  if (!status || status->origin.kind != recording::RecordingOrigin::Kind::Meeting) return;
  auto check = app->runtime->spawn(check_meeting_end(app, std::move(stopped_meeting), status->dir));
  std::optional<zuvo::runtime::JoinHandle<void>> previous;
  {
    std::lock_guard lock(meeting.watcher_mutex);
    // The newest check takes the slot and the one before it is aborted, so each further stop
    // starts the delay again. The check task is spawned before the mutex is taken and the old one
    // aborted after it is released, which keeps the locked part to the swap.
    previous = std::move(meeting.watcher.end_check);
    meeting.watcher.end_check = std::move(check);
  }
  if (previous) previous->abort();
}

// The end of a meeting's run that its end check decided on, and the saved card. A task of its
// own: a later event aborts the check, and must not stop this half way (the pieces finished, the
// run's status, keep-awake, island and tray left as if it still recorded).
zuvo::runtime::Task<void> end_meeting_run(AppHandle app, std::filesystem::path dir) {
  auto end = recording::end_recording(app, std::move(dir));
  auto summary = co_await std::move(end);
  // An error here includes the case that the run in `dir` already stopped, perhaps with another
  // one started since. No saved card is shown then.
  if (!summary) co_return;
  prompt::present_prompt(app, prompt::saved_card(summary->duration_ms, summary->dir));
}

}  // namespace

void start_detection_handler(const AppHandle& app, MeetingEvent event) {
  // Without a runtime there is nothing to run the handler on, and the event is dropped.
  if (app->runtime == nullptr) return;
  (void)app->runtime->spawn(handle_detection(app, std::move(event)));
}

zuvo::runtime::Task<void> handle_detection(AppHandle app, MeetingEvent event) {
  // Holding the shared pointer in the coroutine's frame keeps the meeting state alive across the
  // awaits below. The event is a by-value parameter for the same reason: the get_if pointers point
  // into it.
  auto meeting = meeting_of(app);
  if (!meeting) co_return;
  if (const auto* detected = std::get_if<zuvo_detect::tracker::Detected>(&event)) {
    on_detected(app, *meeting, detected->detection.apps);
  } else if (const auto* stopped = std::get_if<zuvo_detect::tracker::AppsStopped>(&event)) {
    on_stopped(app, *meeting, stopped->apps);
  } else if (const auto* sleep = std::get_if<zuvo_detect::tracker::Sleep>(&event)) {
    // Only a Sleep event with a true value ends a run, and without a run the current card is left
    // alone.
    if (!sleep->value || !running(app)) co_return;
    ZUVO_INFO(kTarget, "stopping_recording_for_sleep");
    // No folder is named, so the run ends whatever its origin, manual ones included.
    auto end = recording::end_recording(app, std::nullopt);
    (void)co_await std::move(end);
    prompt::dismiss_prompt(app);
  }
}

void present_ask_card(const AppHandle& app, const std::vector<InstalledApp>& apps) {
  auto merged = prompt::merged_ask_apps(prompt::current_prompt(app), apps);
  // No merged list means the card needs no change.
  if (!merged) return;
  prompt::present_prompt(app, prompt::Ask{std::move(*merged)});
}

zuvo::runtime::Task<void> check_meeting_end(AppHandle app, std::vector<InstalledApp> stopped,
                                            std::filesystem::path dir) {
  auto wait = app->runtime->clock().sleep_for(kEndCheckDelay);
  co_await std::move(wait);
  auto meeting = meeting_of(app);
  if (!meeting) co_return;
  std::vector<InstalledApp> ongoing;
  {
    std::lock_guard lock(meeting->watcher_mutex);
    // Copied, because the mutex must not be held across the await below, where the coroutine may
    // resume on another thread.
    ongoing = meeting->watcher.meeting_apps;
  }
  if (ongoing.empty()) co_return;

  std::optional<zuvo::Result<std::vector<InstalledApp>, zuvo_detect::DetectError>> listed;
  try {
    // Listing the microphone's users can block, so it runs as a blocking job and not on the
    // runtime's own workers.
    auto job = app->runtime->spawn_blocking([] { return zuvo_detect::list::linux::list_mic_apps(); });
    listed.emplace(co_await std::move(job));
  } catch (const std::system_error& e) {
    // An abort of this check unwinds it silently; any other failure of the job is reported.
    if (e.code() == std::errc::operation_canceled) throw;
    listed.reset();
  } catch (const std::exception&) {
    listed.reset();
  }
  // An empty `listed` means that the job failed, an error inside it that the listing did. Either
  // way it is unknown whether the meeting is over, and the recording goes on.
  if (!listed || !*listed) {
    ZUVO_WARN(kTarget, "meeting_end_check_failed: keep recording");
    co_return;
  }
  const std::vector<std::string> still = ids_of(**listed);
  for (const auto& a : ongoing) {
    // One meeting application still using the microphone is enough to keep recording: with A and B
    // in the meeting, A stopped and B listed, the check ends here. A stopped application that is
    // back in the list counts too.
    if (prompt::ids_contain(still, a.id)) co_return;
  }
  for (const auto& a : stopped) {
    // A browser among the stopped applications gets a card, and the run is not ended here.
    if (prompt::is_browser_id(a.id)) {
      prompt::present_prompt(app, prompt::Ended{stopped});
      co_return;
    }
  }
  ZUVO_INFO(kTarget, "meeting_ended", {"apps", apps_debug(stopped)});
  // Once begun, the end completes, whether or not this check is aborted meanwhile.
  auto ending = app->runtime->spawn(end_meeting_run(app, std::move(dir)));
  (void)co_await ending.join();
}

}  // namespace zuvo_desktop_lib::meeting
