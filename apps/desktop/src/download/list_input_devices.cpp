// list_input_devices: the microphones for a device picker, {"devices": [...], "default": "..."}.
// The device work blocks, so it runs on the run time's blocking pool; each list takes mic_lock
// for itself, so a microphone start may run between the two.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "zuvo/audio_actual/mic.hpp"
#include "zuvo/desktop/commands.hpp"
#include "zuvo/recording/json_out.hpp"
#include "zuvo/runtime/runtime.hpp"

namespace zuvo_desktop_lib::commands {

namespace {

namespace mic = zuvo_audio_actual::mic;

struct InputDevices {
  std::vector<std::string> names;
  std::string default_name;
};

InputDevices list_input_devices_job() {
  InputDevices devices;
  devices.names = mic::list_input_device_names();
  devices.default_name = mic::default_input_device_name();
  return devices;
}

// The job, or the run time's description of why it did not complete.
zuvo::Result<InputDevices> run_job() {
  try {
    return list_input_devices_job();
  } catch (const std::exception& e) {
    return zuvo::Err{std::string(e.what())};
  } catch (...) {
    return zuvo::Err{std::string("unknown exception")};
  }
}

}  // namespace

zuvo::runtime::Task<Answer> list_input_devices(AppHandle app, Json) {
  zuvo::Result<InputDevices> job = zuvo::Err{std::string()};
  if (app && app->runtime) {
    job = co_await app->runtime->spawn_blocking(run_job);
  } else {
    job = co_await zuvo::runtime::spawn_blocking(run_job);
  }
  if (!job) co_return zuvo::Err{job.error()};

  // Device descriptions come from drivers and configuration files: keep the answer valid text.
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const auto& name : job->names) devices.push_back(recording::json::lossy_utf8(name));
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["devices"] = std::move(devices);
  answer["default"] = recording::json::lossy_utf8(job->default_name);
  co_return answer;
}

}  // namespace zuvo_desktop_lib::commands
