// The bodies of the bridge's storage and device commands, as the command dispatcher calls them.
// Each body reads its own named arguments from the call's JSON object (with the argument error
// texts of command_args) and answers a JSON value, raw bytes, or an error text.
//
// Bodies that run at once are called on the thread that delivers the call; the Task bodies run on
// the run time's workers.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/desktop/app.hpp"
#include "zuvo/runtime/result.hpp"
#include "zuvo/runtime/task.hpp"

namespace zuvo_desktop_lib::commands {

using Json = nlohmann::json;
// A JSON answer (keys in the records' order), or the error text.
using Answer = zuvo::Result<nlohmann::ordered_json, std::string>;
// A raw-bytes answer, or the error text.
using BytesAnswer = zuvo::Result<std::vector<std::uint8_t>, std::string>;
// A JSON answer already written as text, in parts that join in order (zuvo::webview::JsonText),
// or the error text.
using TextAnswer = zuvo::Result<std::vector<std::string>, std::string>;

// ---- recordings folder and upload bookkeeping ---------------------------------------------------
Answer recordings_dir(const AppHandle& app, const Json& args);
BytesAnswer upload_piece(const AppHandle& app, const Json& args);
Answer upload_mark(const AppHandle& app, const Json& args);
// Its file work runs on the blocking pool: it reads every waiting folder's state.
zuvo::runtime::Task<TextAnswer> upload_waiting(AppHandle app, Json args);
zuvo::runtime::Task<Answer> upload_kept(AppHandle app, Json args);
zuvo::runtime::Task<Answer> upload_forget(AppHandle app, Json args);
Answer seal_recording_key(const AppHandle& app, const Json& args);

// ---- downloads and microphones --------------------------------------------------------------------
// `body`: the call's raw bytes, or null when the call carried JSON instead; `file_name`: its
// `x-file-name` header.
Answer save_download(const AppHandle& app, const std::vector<std::uint8_t>* body,
                     const std::optional<std::string>& file_name);
zuvo::runtime::Task<Answer> list_input_devices(AppHandle app, Json args);

// ---- for the bodies ------------------------------------------------------------------------------
// Runs `job` (returning an Answer, or another result with an error text) on the blocking pool of
// the program's run time, or of the calling task's run time when the handle has none. What the
// job throws comes back as its text.
//
// Not a coroutine itself, and callers keep no temporary inside their co_await expression
// (`auto job = on_blocking_pool(...); Answer a = co_await std::move(job);`): GCC 12 may destroy
// such temporaries twice.
template <class F, class R = std::invoke_result_t<F&>>
zuvo::runtime::Task<R> on_blocking_pool(const AppHandle& app, F job) {
  auto guarded = [job = std::move(job)]() mutable -> R {
    try {
      return job();
    } catch (const std::exception& e) {
      return zuvo::Err{std::string(e.what())};
    } catch (...) {
      return zuvo::Err{std::string("unknown exception")};
    }
  };
  if (app->runtime) return app->runtime->spawn_blocking(std::move(guarded));
  return zuvo::runtime::spawn_blocking(std::move(guarded));
}

}  // namespace zuvo_desktop_lib::commands
