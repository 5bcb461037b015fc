// The command table of the bridge. A name is looked up by its length first, then compared whole
// with the few names of that length. Commands marked at once run inside dispatch_command on the
// delivering thread; the others move the invocation into a task on the run time, which reads the
// arguments, runs the body and answers. Every path answers exactly once: the bodies' results and
// errors become the answer, and what a body throws becomes an error text.
#include "zuvo/desktop/dispatch.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../command_args.hpp"
#include "permissions.hpp"
#include "zuvo/desktop/commands.hpp"
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/desktop/prompt.hpp"
#include "zuvo/desktop/recording.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/recording/device.hpp"
#include "zuvo/seal/secret_bytes.hpp"

namespace zuvo_desktop_lib {

namespace {

namespace wv = zuvo::webview;
using commands::Json;
using zuvo::runtime::Task;

constexpr std::string_view kTarget = "zuvo_desktop_lib::dispatch";

// One call as the bodies see it. `args` is the JSON payload (an empty object when the call carried
// raw bytes); `raw` points into the invocation, which outlives the call.
struct Call {
  // read_call fills this from the table entry, not from the invocation, so the view stays valid
  // for the life of the program.
  std::string_view command;
  Json args;
  const wv::RawBody* raw = nullptr;
  // Set by read_call for every call. save_download reads the headers through it without a null
  // test, so a Call built elsewhere must set it too.
  const wv::Request* request = nullptr;
};

using AtOnce = wv::Answer (*)(const AppHandle&, const Call&);
using TaskBody = Task<wv::Answer> (*)(AppHandle, Call&);

// Exactly one of at_once and task is set, which now() and task() below take care of.
// dispatch_command tests at_once and takes the other path when it is null, so an entry with
// neither would call a null task.
struct Command {
  std::string_view name;
  // The first named argument, or empty for a command that takes none (or takes raw bytes).
  std::string_view first_key;
  AtOnce at_once = nullptr;
  // Takes the Call by mutable reference, unlike at_once, so that a body can move the arguments
  // out, as start_recording does.
  TaskBody task = nullptr;
};

// ---- answers ------------------------------------------------------------------------------------

wv::Answer reply(commands::Answer result) {
  // The three overloads are chosen by the body's result type and differ only in how success is
  // wrapped; in each, an error text becomes an ErrorAnswer.
  if (!result) return wv::ErrorAnswer{std::move(result).error()};
  return std::move(result).value();
}

wv::Answer reply(commands::TextAnswer result) {
  if (!result) return wv::ErrorAnswer{std::move(result).error()};
  return wv::JsonText{std::move(result).value()};
}

wv::Answer reply(commands::BytesAnswer result) {
  if (!result) return wv::ErrorAnswer{std::move(result).error()};
  // The bytes go out with an empty set of headers.
  return wv::RawBody{std::move(result).value(), {}};
}

wv::Answer refusal(std::string text) { return wv::ErrorAnswer{std::move(text)}; }


// What a throwing body answers.
wv::Answer failure(std::string_view command, std::exception_ptr error) {
  // Stays as the answer when something not derived from std::exception was thrown, since the
  // second catch has no text to read.
  std::string text = "unknown error";
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  // Logged before the return, because the next line moves the text away.
  ZUVO_ERROR(kTarget, "command_failed", {"command", command}, {"error", text});
  return refusal(std::move(text));
}

// ---- commands without a body yet (their arguments are still checked) ----------------------------

template <class T>
std::optional<wv::Answer> refused(const zuvo::Result<T>& r) {
  if (!r) return refusal(r.error());
  return std::nullopt;
}




// ---- the bodies ----------------------------------------------------------------------------------

wv::Answer device_id(const AppHandle& app, const Call&) {
  auto id = recording::device_id(app->data_folder, app->devices.get());
  if (!id) return refusal(std::move(id).error());
  return wv::Json(std::move(*id));
}

wv::Answer recording_status(const AppHandle& app, const Call& call) {
  return reply(recording::commands::recording_status(app, call.args));
}

Task<wv::Answer> start_recording(AppHandle app, Call& call) {
  // The arguments may hold the recording key's text: they move on, to be cleared once read.
  co_return reply(co_await recording::commands::start_recording(std::move(app), std::move(call.args)));
}
Task<wv::Answer> stop_recording(AppHandle app, Call& call) {
  co_return reply(co_await recording::commands::stop_recording(std::move(app), call.args));
}
Task<wv::Answer> pause_recording(AppHandle app, Call& call) {
  co_return reply(co_await recording::commands::pause_recording(std::move(app), call.args));
}

wv::Answer recordings_dir(const AppHandle& app, const Call& call) {
  return reply(commands::recordings_dir(app, call.args));
}
wv::Answer seal_recording_key(const AppHandle& app, const Call& call) {
  return reply(commands::seal_recording_key(app, call.args));
}
wv::Answer upload_piece(const AppHandle& app, const Call& call) {
  return reply(commands::upload_piece(app, call.args));
}
wv::Answer upload_mark(const AppHandle& app, const Call& call) {
  return reply(commands::upload_mark(app, call.args));
}
Task<wv::Answer> upload_waiting(AppHandle app, Call& call) {
  co_return reply(co_await commands::upload_waiting(std::move(app), call.args));
}
Task<wv::Answer> upload_kept(AppHandle app, Call& call) {
  co_return reply(co_await commands::upload_kept(std::move(app), call.args));
}
Task<wv::Answer> upload_forget(AppHandle app, Call& call) {
  co_return reply(co_await commands::upload_forget(std::move(app), call.args));
}

wv::Answer save_download(const AppHandle& app, const Call& call) {
  // The table gives this command no first key, so a JSON call reaches it as well and then has no
  // bytes to offer. A null body and an absent name are both passed on for commands::save_download
  // to judge.
  const std::vector<std::uint8_t>* body = call.raw ? &call.raw->bytes : nullptr;
  std::optional<std::string> file_name = call.request->headers.get("x-file-name");
  // The request's own header wins; the one attached to the raw body is consulted only when the
  // first is absent.
  if (!file_name && call.raw) file_name = call.raw->headers.get("x-file-name");
  return reply(commands::save_download(app, body, file_name));
}

wv::Answer prompt_state(const AppHandle& app, const Call& call) { return reply(commands::prompt_state(app, call.args)); }
wv::Answer prompt_fit(const AppHandle& app, const Call& call) { return reply(commands::prompt_fit(app, call.args)); }
wv::Answer prompt_faded(const AppHandle& app, const Call& call) { return reply(commands::prompt_faded(app, call.args)); }
wv::Answer prompt_dismiss(const AppHandle& app, const Call& call) {
  return reply(commands::prompt_dismiss(app, call.args));
}
wv::Answer prompt_open_app(const AppHandle& app, const Call& call) {
  return reply(commands::prompt_open_app(app, call.args));
}
wv::Answer prompt_open_privacy(const AppHandle& app, const Call& call) {
  return reply(commands::prompt_open_privacy(app, call.args));
}
Task<wv::Answer> prompt_record(AppHandle app, Call& call) {
  auto body = commands::prompt_record(std::move(app), call.args);
  co_return reply(co_await std::move(body));
}
Task<wv::Answer> prompt_stop(AppHandle app, Call& call) {
  auto body = commands::prompt_stop(std::move(app), call.args);
  co_return reply(co_await std::move(body));
}

// Before the setup step has published the meeting state, the bodies answer that it is not set up.
const meeting::MeetingStates& meeting_states(const AppHandle& app) {
  // Static because a reference to it is returned: an ordinary local would be gone when the caller
  // used it. It is const and shared by all calls made before setup.
  static const meeting::MeetingStates kNotSetUp;
  return app->meeting_states ? *app->meeting_states : kNotSetUp;
}
wv::Answer meeting_settings(const AppHandle& app, const Call& call) {
  return reply(commands::meeting_settings(app, meeting_states(app), call.args));
}
wv::Answer set_meeting_settings(const AppHandle& app, const Call& call) {
  return reply(commands::set_meeting_settings(app, meeting_states(app), call.args));
}
wv::Answer prompt_ignore_app(const AppHandle& app, const Call& call) {
  return reply(commands::prompt_ignore_app(app, meeting_states(app), call.args));
}

Task<wv::Answer> list_input_devices(AppHandle app, Call& call) {
  co_return reply(co_await commands::list_input_devices(std::move(app), call.args));
}

Task<wv::Answer> permission_request(AppHandle app, Call& call) {
  co_return reply(co_await permissions::permission_request(std::move(app), call.args));
}
Task<wv::Answer> permission_status(AppHandle app, Call& call) {
  co_return reply(co_await permissions::permission_status(std::move(app), call.args));
}
wv::Answer permission_settings(const AppHandle& app, const Call& call) {
  return reply(permissions::permission_settings(app, call.args));
}
Task<wv::Answer> location_now(AppHandle app, Call& call) {
  co_return reply(co_await location::location_now(std::move(app), call.args));
}

wv::Answer update_status(const AppHandle& app, const Call&) {
  auto state = meeting_states(app).updates();
  // Without a published state, or with no update ready, `info` stays empty and the command answers
  // JSON null rather than an error. The state is tested before it is dereferenced.
  auto info = state ? updates::ready_update_info(*state) : std::nullopt;
  return info ? wv::Answer(updates::write_update_info(*info)) : wv::Answer(Json());
}
wv::Answer update_install(const AppHandle& app, const Call&) {
  // A returned text means the shell refused and becomes the error; an empty result means success,
  // answered with null.
  if (auto refused = app->shell->install_update()) return refusal(std::move(*refused));
  return Json();
}

// ---- the island ---------------------------------------------------------------------------------

wv::Answer island_fit(const AppHandle& app, const Call& call) {
  // Both numbers are read before the shell is touched, so a bad height leaves the island as it
  // was. When both are missing, the error names `width`.
  auto width = command_args::number(call.args, "width", call.command);
  if (!width) return refusal(width.error());
  auto height = command_args::number(call.args, "height", call.command);
  if (!height) return refusal(height.error());
  app->shell->fit_island(*width, *height);
  return Json();
}
wv::Answer island_faded(const AppHandle& app, const Call&) {
  app->shell->island_faded();
  return Json();
}
wv::Answer island_open(const AppHandle& app, const Call&) {
  app->shell->island_open();
  return Json();
}

// ---- the table -----------------------------------------------------------------------------------

constexpr Command now(std::string_view name, AtOnce body, std::string_view first_key = {}) {
  // first_key matters only when a call carries raw bytes: read_call refuses such a call if it is
  // set, and otherwise lets the body run with an empty object.
  return Command{name, first_key, body, nullptr};
}
constexpr Command task(std::string_view name, TaskBody body, std::string_view first_key = {}) {
  return Command{name, first_key, nullptr, body};
}

// By name length, shortest first.
constexpr std::array kCommands = {
    now("device_id", device_id),
    now("prompt_fit", prompt_fit, "height"),
    now("island_fit", island_fit, "width"),
    now("upload_mark", upload_mark, "dir"),
    task("upload_kept", upload_kept),
    task("prompt_stop", prompt_stop),
    now("island_open", island_open),
    now("upload_piece", upload_piece, "dir"),
    task("location_now", location_now),
    now("prompt_state", prompt_state),
    now("prompt_faded", prompt_faded),
    now("island_faded", island_faded),
    task("upload_forget", upload_forget, "dir"),
    now("save_download", save_download),
    task("prompt_record", prompt_record),
    now("update_status", update_status),
    now("recordings_dir", recordings_dir),
    task("stop_recording", stop_recording),
    task("upload_waiting", upload_waiting),
    now("prompt_dismiss", prompt_dismiss),
    now("update_install", update_install),
    task("start_recording", start_recording, "source"),
    task("pause_recording", pause_recording, "paused"),
    now("prompt_open_app", prompt_open_app),
    now("recording_status", recording_status),
    now("meeting_settings", meeting_settings),
    now("prompt_ignore_app", prompt_ignore_app, "id"),
    task("permission_status", permission_status, "kind"),
    task("list_input_devices", list_input_devices),
    now("seal_recording_key", seal_recording_key, "dir"),
    task("permission_request", permission_request, "kind"),
    now("prompt_open_privacy", prompt_open_privacy, "channel"),
    now("permission_settings", permission_settings, "kind"),
    now("set_meeting_settings", set_meeting_settings, "settings"),
};

// The lengths of `device_id` and `set_meeting_settings`. find_command uses the two bounds to keep
// its index inside kFirstOfLength, and sorted_by_length checks them against the table's ends.
constexpr std::size_t kShortest = 9;
constexpr std::size_t kLongest = 20;

// For each name length, where its names begin in kCommands (entry kLongest + 1: the end).
constexpr std::array<std::size_t, kLongest + 2> kFirstOfLength = [] {
  std::array<std::size_t, kLongest + 2> first{};
  // Never set back between lengths: one pass is enough because the names are sorted by length.
  // With one name of 9 letters and two of 10, the entries for 9, 10 and 11 are 0, 1 and 3.
  std::size_t i = 0;
  for (std::size_t len = 0; len <= kLongest + 1; ++len) {
    while (i < kCommands.size() && kCommands[i].name.size() < len) ++i;
    first[len] = i;
  }
  return first;
}();

// Evaluated at compile time by the assertion below. Without it, a name of 10 letters placed after
// `upload_mark` would compile but never be found, since the range for length 10 ends before it.
constexpr bool sorted_by_length() {
  for (std::size_t i = 1; i < kCommands.size(); ++i) {
    if (kCommands[i - 1].name.size() > kCommands[i].name.size()) return false;
  }
  return kCommands.front().name.size() == kShortest && kCommands.back().name.size() == kLongest;
}
// Adding or removing a command means changing this number as well as the table.
static_assert(kCommands.size() == 34);
static_assert(sorted_by_length());

// The result points into the constant table, so run_task can keep it while it is suspended.
const Command* find_command(std::string_view name) {
  // The name comes from the call and can have any length; without this test a long one would index
  // past the end of kFirstOfLength.
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  // The next length's start is this one's end, which is why the array has an entry past kLongest.
  // A name of 12 letters is compared with entries 7 to 11 only.
  for (std::size_t i = kFirstOfLength[name.size()]; i < kFirstOfLength[name.size() + 1]; ++i) {
    if (kCommands[i].name == name) return &kCommands[i];
  }
  return nullptr;
}

// ---- running -------------------------------------------------------------------------------------

// Overwrites every text in `value` with zeros, keeping its shape.
void clear_texts(wv::Json& value) {
  // A list of values still to visit takes the place of recursion, so deeply nested arguments do
  // not use up the call stack. The pointers stay valid because only characters inside strings
  // change and no container is resized.
  std::vector<wv::Json*> pending{&value};
  while (!pending.empty()) {
    wv::Json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      // A reference to the stored string itself; get<std::string>() would return a copy, and only
      // that copy would be zeroed.
      auto& text = v->get_ref<std::string&>();
      zuvo_seal::cleanse(text.data(), text.size());
    } else if (v->is_structured()) {
      for (auto& item : *v) pending.push_back(&item);
    }
  }
}

// The call's arguments, or the refusal of a raw-bytes call to a command that wants named ones.
// The invocation's own JSON is cleared once copied: it may carry a secret (a recording key) that
// the command clears in its copy.
zuvo::Result<Call, wv::Answer> read_call(const Command& command, wv::Invocation& invocation) {
  // `raw` and `request` point into `invocation`, so the caller has to keep it in place until the
  // body is done.
  Call call{command.name, Json::object(), invocation.request.raw(), &invocation.request};
  if (wv::Json* json = std::get_if<wv::Json>(&invocation.request.payload)) {
    // The copy must come before the clearing, or the command would see zeroed texts. It also means
    // an invocation can be read only once.
    call.args = Json(*json);
    clear_texts(*json);
  } else if (!command.first_key.empty()) {
    // Raw bytes sent to upload_mark give "invalid args `dir` for command `upload_mark`: command
    // upload_mark expected a value for key dir but the IPC call used a bytes payload".
    return zuvo::Err{refusal(command_args::args_error(
        command.first_key, command.name, command_args::bytes_payload(command.first_key, command.name)))};
  }
  return call;
}

wv::Answer run_at_once(const AppHandle& app, const Command& command, wv::Invocation& invocation) {
  try {
    // Thrown inside the try on purpose: the catch below turns a null handle into a logged error
    // answer, like any other failure.
    if (!app) throw std::logic_error("no application handle");
    auto call = read_call(command, invocation);
    if (!call) return std::move(call).error();
    return command.at_once(app, *call);
  } catch (...) {
    return failure(command.name, std::current_exception());
  }
}

// The handle and invocation are taken by value because they must live in the coroutine's frame:
// dispatch_command may have returned long before the body finishes.
Task<void> run_task(AppHandle app, const Command* command, wv::Invocation invocation) {
  wv::Answer answer;
  try {
    auto call = read_call(*command, invocation);
    if (call) {
      // `call` lives in this frame until the awaited body ends, so the body can safely hold a
      // reference to it across its own suspensions.
      answer = co_await command->task(std::move(app), *call);
    } else {
      answer = std::move(call).error();
    }
  } catch (...) {
    answer = failure(command->name, std::current_exception());
  }
  // The only place the task answers, after the try has ended, so a throwing body cannot lead to a
  // second answer.
  invocation.responder.answer(std::move(answer));
}

}  // namespace

// False means the name is unknown and the invocation is untouched, so the caller can still answer
// it. True means the invocation has been taken over, and its answer is given here or by the task,
// errors included.
bool dispatch_command(const AppHandle& app, zuvo::webview::Invocation& invocation) {
  const Command* command = find_command(invocation.command);
  if (!command) return false;
  if (command->at_once) {
    wv::Invocation call = std::move(invocation);
    call.responder.answer(run_at_once(app, *command, call));
    return true;
  }
  // Taken before the invocation is moved into the task; afterwards the catch would have no
  // responder left to report a failed start with.
  wv::Responder responder = invocation.responder;
  try {
    if (!app || !app->runtime) throw std::logic_error("no run time for the command's task");
    app->runtime->spawn(run_task(app, command, std::move(invocation)));
  } catch (...) {
    // Answers only when the task was not started; a started task answers itself.
    if (!responder.answered()) responder.answer(failure(command->name, std::current_exception()));
  }
  return true;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace zuvo_desktop_lib
