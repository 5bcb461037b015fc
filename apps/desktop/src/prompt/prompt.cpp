// Showing and clearing the prompt's cards, and the prompt page's commands.
#include "zuvo/desktop/prompt.hpp"

#include <algorithm>
#include <array>

#include "../command_args.hpp"
#include "zuvo/desktop/recording.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_desktop_lib::prompt {

namespace {
// Every visible change goes through the Prompt state first: store() sets the card and gives it a
// number, and that update is then sent to the window. present_prompt and dismiss_prompt wrap this
// for showing and clearing, and the commands build on them. Hiding is separate from clearing: the
// window goes away later, by timer or by prompt_faded, and only if no card has been stored since.
constexpr std::string_view kTarget = "zuvo_desktop_lib::prompt";
}  // namespace

// A failed show is logged and not returned, so callers carry on and the stored card stays current.
void dispatch_prompt_show(const AppHandle& app, const PromptUpdate& update) {
  if (auto posted = app->shell->show_prompt(write_prompt_update(update)); !posted) {
    ZUVO_ERROR(kTarget, "prompt_present_failed", {"error", posted.error()});
  }
}

void present_prompt(const AppHandle& app, PromptCard card) {
  // Logged before the store, because the card is moved from on the next line.
  ZUVO_INFO(kTarget, "prompt_show", {"card", card_log_form(card)});
  dispatch_prompt_show(app, app->prompt->store(std::move(card)));
}

void dismiss_prompt(const AppHandle& app) {
  // Cleared even when no window exists, so current_prompt turns empty and a later idle check may
  // hide. The page receives the new number with a null card.
  const PromptUpdate update = app->prompt->store(std::nullopt);
  if (!app->shell->window_exists("prompt")) return;
  (void)app->shell->emit_to("prompt", "prompt:update", nlohmann::ordered_json::parse(write_prompt_update(update)));
  // Without a runtime there is no timer, and hiding is left to prompt_faded.
  if (app->runtime != nullptr) (void)app->runtime->spawn(hide_prompt_later(app));
}

std::optional<PromptCard> current_prompt(const AppHandle& app) { return app->prompt->current(); }

// Takes the handle by value so the coroutine owns it across the sleep; a reference could dangle by
// the time it resumes.
zuvo::runtime::Task<void> hide_prompt_later(AppHandle app) {
  co_await app->runtime->clock().sleep_for(kHideDelay);
  hide_prompt_if_idle(app);
}

void hide_prompt_if_idle(const AppHandle& app) {
  // Looks at the state afresh: a card presented during the delay must keep its window.
  if (current_prompt(app)) return;
  app->shell->hide_prompt();
}

}  // namespace zuvo_desktop_lib::prompt

namespace zuvo_desktop_lib::commands {

using recording::InstalledApp;
using recording::RecordingStatus;

namespace {

constexpr std::array<std::string_view, 2> kChannels = {"mic", "system"};

nlohmann::ordered_json null_answer() { return nlohmann::ordered_json(); }

}  // namespace

// Reads through snapshot, so asking for the state neither changes the card nor uses up a number.
Answer prompt_state(const AppHandle& app, const Json&) {
  return nlohmann::ordered_json::parse(prompt::write_prompt_update(app->prompt->snapshot()));
}

Answer prompt_fit(const AppHandle& app, const Json& args) {
  auto height = command_args::number(args, "height", "prompt_fit");
  if (!height) return zuvo::Err{height.error()};
  app->shell->fit_prompt(*height);
  return null_answer();
}

Answer prompt_faded(const AppHandle& app, const Json&) {
  prompt::hide_prompt_if_idle(app);
  return null_answer();
}

Answer prompt_dismiss(const AppHandle& app, const Json&) {
  prompt::dismiss_prompt(app);
  return null_answer();
}

Answer prompt_open_app(const AppHandle& app, const Json&) {
  prompt::dismiss_prompt(app);
  app->shell->open_main_window();
  return null_answer();
}

Answer prompt_open_privacy(const AppHandle& app, const Json& args) {
  auto channel = command_args::enumeration(args, "channel", "prompt_open_privacy", kChannels);
  if (!channel) return zuvo::Err{channel.error()};
  prompt::dismiss_prompt(app);
  app->shell->open_main_window();
  return null_answer();
}

zuvo::runtime::Task<Answer> prompt_record(AppHandle app, Json) {
  // Turns Ask into Starting in one locked step, so a second click finds no Ask and gets "Nothing
  // to record." instead of a second recording.
  std::optional<std::vector<InstalledApp>> apps = app->prompt->claim_ask();
  if (!apps) co_return zuvo::Err{std::string("Nothing to record.")};
  // claim_ask changed the card without a new number; storing it again gives the Starting update
  // its own before it is sent.
  prompt::dispatch_prompt_show(app, app->prompt->store(prompt::Starting{*apps}));
  auto begin = recording::begin_recording(app, recording::RecordingSource::MicAndSystem, std::nullopt, std::nullopt,
                                          recording::RecordingOrigin::meeting(*apps));
  zuvo::Result<RecordingStatus> started = co_await std::move(begin);
  if (started) {
    if (app->meeting_states) {
      if (auto meeting = app->meeting_states->meeting()) {
        // The lock ends with this block, before present_prompt and with no co_await inside.
        // `*apps` is copied here because the card below takes the original.
        std::lock_guard lock(meeting->watcher_mutex);
        meeting->watcher.meeting_apps = *apps;
      }
    }
    prompt::present_prompt(app, prompt::Recording{std::move(*apps)});
  } else {
    // A failed start is shown as a card, and the command itself still answers null.
    prompt::present_prompt(app, prompt::Failed{started.error()});
  }
  co_return null_answer();
}

zuvo::runtime::Task<Answer> prompt_stop(AppHandle app, Json) {
  auto end = recording::end_recording(app, std::nullopt);
  zuvo::Result<recording::RecordingSummary> summary = co_await std::move(end);
  // On failure the current card is left in place and the error goes back to the page.
  if (!summary) co_return zuvo::Err{summary.error()};
  prompt::present_prompt(app, prompt::saved_card(summary->duration_ms, summary->dir));
  co_return null_answer();
}

Answer prompt_ignore_app(const AppHandle& app, const meeting::MeetingStates& states, const Json& args) {
  auto id = command_args::string(args, "id", "prompt_ignore_app");
  if (!id) return zuvo::Err{id.error()};
  // A local copy, so `ask` points into it and stays valid while the shared card changes. With no
  // Ask showing, the command does nothing.
  const std::optional<prompt::PromptCard> card = prompt::current_prompt(app);
  const auto* ask = card ? std::get_if<prompt::Ask>(&*card) : nullptr;
  if (ask == nullptr) return null_answer();
  auto meeting = states.meeting();
  if (!meeting) return zuvo::Err{std::string("Meeting detection is not set up yet.")};
  std::vector<InstalledApp> matching, rest;
  // Splits the asked apps by id: with a and b on the card and b ignored, `matching` holds b and
  // `rest` holds a. An unknown id leaves `matching` empty, and the same apps are presented again.
  for (const auto& a : ask->apps) (a.id == *id ? matching : rest).push_back(a);
  auto changed = meeting::change_meeting_settings(app, *meeting, [&](meeting::Settings& s) {
    for (const auto& a : matching) {
      // Checked against the list as it grows, so neither an app already ignored nor a repeat
      // within `matching` is added twice.
      const bool known = std::any_of(s.ignored_apps.begin(), s.ignored_apps.end(),
                                     [&](const InstalledApp& i) { return i.id == a.id; });
      if (!known) s.ignored_apps.push_back(a);
    }
  });
  if (!changed) return zuvo::Err{changed.error()};
  if (rest.empty()) {
    prompt::dismiss_prompt(app);
  } else {
    prompt::present_prompt(app, prompt::Ask{std::move(rest)});
  }
  return null_answer();
}

}  // namespace zuvo_desktop_lib::commands
