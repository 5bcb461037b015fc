// The prompt: showing and clearing its cards, the meeting watcher that asks and ends meeting
// recordings, and the prompt page's commands. Log targets "zuvo_desktop_lib::prompt" and
// "zuvo_desktop_lib::meeting".
//
// Threads: every function may be called from any thread or task. The card's lock is held only
// to copy or replace the card; window work is handed to the main thread through the shell port
// and never waited for.
#pragma once

#include <optional>
#include <vector>

#include "zuvo/desktop/app.hpp"
#include "zuvo/desktop/commands.hpp"
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/desktop/prompt_card.hpp"
#include "zuvo/detect/tracker.hpp"
#include "zuvo/runtime/task.hpp"

namespace zuvo_desktop_lib::prompt {

// The wait from a dismiss to the window's hide.
inline constexpr std::chrono::milliseconds kHideDelay{600};

// INFO prompt_show {card}; stores the card; hands the update to the window (ERROR
// prompt_present_failed {error} when the hand-over fails; the card stays current).
void present_prompt(const AppHandle& app, PromptCard card);
// Hands an update to the window without a log line.
void dispatch_prompt_show(const AppHandle& app, const PromptUpdate& update);
// Clears the card; when window `prompt` exists, sends it the cleared update and starts
// hide_prompt_later.
void dismiss_prompt(const AppHandle& app);
std::optional<PromptCard> current_prompt(const AppHandle& app);
// Waits 600 ms on the run time's clock, then hide_prompt_if_idle.
zuvo::runtime::Task<void> hide_prompt_later(AppHandle app);
// Hands the hide to the main thread unless a card is current (the main thread looks again).
void hide_prompt_if_idle(const AppHandle& app);

}  // namespace zuvo_desktop_lib::prompt

namespace zuvo_desktop_lib::meeting {

using zuvo_detect::tracker::MeetingEvent;

// Spawns handle_detection for the event on the run time and returns at once.
void start_detection_handler(const AppHandle& app, MeetingEvent event);
zuvo::runtime::Task<void> handle_detection(AppHandle app, MeetingEvent event);
// Shows the ask card for `apps`, extending a shown ask card and leaving a starting card alone.
void present_ask_card(const AppHandle& app, const std::vector<InstalledApp>& apps);
// The end check: 5 s later, ends the meeting's own run (by its folder) when none of its
// applications records any more, or shows the ended card when a browser was among `stopped`.
// An abort (a later detection or stop) cancels the wait and the listing; once the check has
// begun ending the run, the end and the saved card run in a task of their own and complete.
zuvo::runtime::Task<void> check_meeting_end(AppHandle app, std::vector<InstalledApp> stopped,
                                            std::filesystem::path dir);

// The end check's wait.
inline constexpr std::chrono::seconds kEndCheckDelay{5};

}  // namespace zuvo_desktop_lib::meeting

namespace zuvo_desktop_lib::commands {

// prompt_state: {"seq":N,"card":…|null}.
Answer prompt_state(const AppHandle& app, const Json& args);
// prompt_fit (`height`), prompt_faded, prompt_dismiss, prompt_open_app, prompt_open_privacy
// (`channel`): null, or the argument error.
Answer prompt_fit(const AppHandle& app, const Json& args);
Answer prompt_faded(const AppHandle& app, const Json& args);
Answer prompt_dismiss(const AppHandle& app, const Json& args);
Answer prompt_open_app(const AppHandle& app, const Json& args);
Answer prompt_open_privacy(const AppHandle& app, const Json& args);
// prompt_record: a meeting recording from the ask card; "Nothing to record." without one; null
// also when the start failed (the failed card tells).
zuvo::runtime::Task<Answer> prompt_record(AppHandle app, Json args);
// prompt_stop: ends the running recording and shows the saved card; end_recording's error.
zuvo::runtime::Task<Answer> prompt_stop(AppHandle app, Json args);
// prompt_ignore_app (`id`): never ask about that application again; null, the argument error or
// the save's error.
Answer prompt_ignore_app(const AppHandle& app, const meeting::MeetingStates& states, const Json& args);

}  // namespace zuvo_desktop_lib::commands
