// list_input_devices: the microphones for a device picker, {"devices": [...], "default": "..."}.
// The device work blocks, so it runs on the run time's blocking pool; each list takes mic_lock
// for itself, so a microphone start may run between the two.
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

}  // namespace

zuvo::runtime::Task<Answer> list_input_devices(AppHandle app, Json) {
  auto job = on_blocking_pool(app, []() -> Answer {
    const InputDevices found = list_input_devices_job();
    // Device descriptions come from drivers and configuration files: keep the answer valid text.
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (const auto& name : found.names) devices.push_back(recording::json::lossy_utf8(name));
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["devices"] = std::move(devices);
    answer["default"] = recording::json::lossy_utf8(found.default_name);
    return answer;
  });
  Answer answer = co_await std::move(job);
  co_return answer;
}

}  // namespace zuvo_desktop_lib::commands
