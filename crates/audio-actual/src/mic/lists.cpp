// The microphone lists: names only, no stream is opened.
#include "capture_internal.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_audio_actual::mic {
namespace alsa = zuvo::alsa;

namespace {

// A device without a description stays in the list under the placeholder name, unless its
// identifier excludes it.
std::optional<std::string> list_entry_name(const alsa::Device& device) {
  std::string name = mic_source_name(device);
  if (is_excluded_input_name(device.id(), name)) return std::nullopt;
  return name;
}

}  // namespace

// Names shared by several devices are repeated. An empty result can mean a failed enumeration,
// which is logged, or no usable device.
std::vector<std::string> list_input_device_names() {
  MicLockGuard lock;
  const alsa::Host host = alsa::default_host();
  auto devices = host.input_devices();
  if (!devices) {
    ZUVO_ERROR(detail::kTarget, "mic_list_devices_failed", {"error", devices.error().display()});
    return {};
  }
  std::vector<std::string> names;
  for (const auto& device : *devices) {
    if (auto name = list_entry_name(device)) names.push_back(std::move(*name));
  }
  return names;
}

std::string default_input_device_name() {
  MicLockGuard lock;
  const alsa::Host host = alsa::default_host();
  const auto device = host.default_input_device();
  if (!device) return "Unknown Microphone";
  const std::string name = device_display_name(*device);
  // A missing description arrives here as an empty name, so it gives the same placeholder as
  // having no default or an excluded one.
  if (name.empty() || is_excluded_input_name(device->id(), name)) return "Unknown Microphone";
  return name;
}

}  // namespace zuvo_audio_actual::mic
