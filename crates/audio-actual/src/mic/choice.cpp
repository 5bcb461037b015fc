// Which input device the microphone capture opens.
#include <algorithm>

#include "capture_internal.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_audio_actual::mic {
namespace alsa = zuvo::alsa;
using detail::kTarget;

namespace {

// Folds only the letters A to Z, so the bytes of multi-byte characters in a device name pass
// through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// BackendSpecific leaves the switch and shares the last return with a value outside the enum.
std::string_view config_error_type(alsa::DefaultConfigError::Kind kind) {
  switch (kind) {
    case alsa::DefaultConfigError::Kind::DeviceNotAvailable: return "device_not_available";
    case alsa::DefaultConfigError::Kind::StreamTypeNotSupported: return "stream_type_not_supported";
    case alsa::DefaultConfigError::Kind::BackendSpecific: break;
  }
  return "backend_specific";
}

// Keeps the name next to its device, so matching candidates compares stored strings and need not
// query descriptions again.
struct Listed {
  alsa::Device device;
  std::string display_name;
};

std::vector<Listed> enumerate(const alsa::Host& host) {
  std::vector<Listed> out;
  auto devices = host.input_devices();
  if (!devices) return out;  // a failed enumeration counts as no devices
  for (auto& device : *devices) {
    // The name is read first because the next line moves the device away.
    std::string name = device_display_name(device);
    out.push_back(Listed{std::move(device), std::move(name)});
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// The identifier must equal "null" as a whole, whatever its case, while the name is matched in
// part: "Monitor of Built-in Audio" is excluded by its second test.
bool is_excluded_input_name(const std::optional<std::string>& identifier, std::string_view name) {
  if (identifier && ascii_lower(*identifier) == "null") return true;
  const std::string lower = ascii_lower(name);
  return lower.find(".monitor") != std::string::npos ||
         lower.find("monitor of ") != std::string::npos ||
         lower.starts_with("discard all samples");
}

// The first occurrence wins, so the order of calls is the order of preference. No identifier is
// known here, which leaves the "null" test to resolve_mic_device.
void push_mic_candidate(std::vector<std::string>& candidates, const std::string& name) {
  if (name.empty() || is_excluded_input_name(std::nullopt, name) || contains(candidates, name)) return;
  candidates.push_back(name);
}

std::string device_display_name(const alsa::Device& device) {
  auto description = device.description();
  return description ? description->name : std::string();
}

// Differs from device_display_name only when there is no description; a description with an empty
// name still gives an empty string.
std::string mic_source_name(const alsa::Device& device) {
  auto description = device.description();
  return description ? description->name : std::string("Unknown Microphone");
}

// Tries the preferred name, then the default, then the rest as listed. With "USB" preferred,
// "Built-in" the default and Built-in, USB, HDMI listed, the order is USB, Built-in, HDMI; if USB
// is in failed_devices, Built-in comes first.
zuvo::Result<OpenedMic, CaptureError> resolve_mic_device(
    const std::optional<std::string>& preferred, const std::vector<std::string>& failed_devices) {
  const alsa::Host host = alsa::default_host();
  const std::vector<Listed> listed = enumerate(host);
  const std::optional<alsa::Device> default_device = host.default_input_device();
  std::optional<std::string> default_name;
  if (default_device) default_name = device_display_name(*default_device);

  std::vector<std::string> candidates;
  if (preferred) push_mic_candidate(candidates, *preferred);
  if (default_name) push_mic_candidate(candidates, *default_name);
  for (const auto& entry : listed) push_mic_candidate(candidates, entry.display_name);

  for (const std::string& candidate : candidates) {
    if (contains(failed_devices, candidate)) continue;
    const bool is_default = default_name && candidate == *default_name;

    std::optional<alsa::Device> found;
    // When two devices share a display name, the first one listed is taken.
    for (const auto& entry : listed) {
      if (entry.display_name == candidate) {
        found = entry.device;
        break;
      }
    }
    // The default may be listed under another name, so its identifier is compared as well.
    if (!found && is_default) {
      for (const auto& entry : listed) {
        if (entry.device.id() == default_device->id()) {
          found = entry.device;
          break;
        }
      }
    }
    // A fresh enumeration can find a device that appeared after the first listing.
    if (!found) {
      for (auto& entry : enumerate(host)) {
        if (entry.display_name == candidate) {
          found = std::move(entry.device);
          break;
        }
      }
    }
    // The default in neither listing is still usable through the handle the host gave.
    if (!found && is_default) found = *default_device;
    if (!found) {
      ZUVO_WARN(kTarget, "mic_candidate_device_unresolved", {"device_name", candidate});
      continue;
    }

    // Checked again on the device itself: a match by identifier may carry a name other than the
    // candidate's, and the "null" identifier could not be tested before.
    if (contains(failed_devices, mic_source_name(*found)) ||
        is_excluded_input_name(found->id(), device_display_name(*found))) {
      continue;
    }

    // A device whose configuration cannot be read only costs its own turn; the next candidate
    // follows.
    auto config = found->default_input_config();
    if (!config) {
      ZUVO_ERROR(kTarget, "mic_default_input_config_failed", {"error", config.error().display()},
                 {"error.type", config_error_type(config.error().kind)}, {"device_name", candidate});
      continue;
    }
    ZUVO_INFO(kTarget, "mic_input_initialized", {"zuvo.audio.sample_rate_hz", config->sample_rate},
              {"device_name", candidate});
    return OpenedMic(std::move(*found), host,
                     MicInputConfig{config->sample_rate, config->channels, config->sample_format});
  }

  // MicOpenFailed means some device was seen but none could be used. A failed enumeration without
  // a default ends as NoInputDevice.
  if (default_device || !listed.empty()) return zuvo::Err{CaptureError(CaptureError::Kind::MicOpenFailed)};
  return zuvo::Err{CaptureError(CaptureError::Kind::NoInputDevice)};
}

// No value means the name is not in the listing; an empty list means it is there with nothing
// beside it. Excluded names are not filtered out here.
std::optional<std::vector<std::string>> detail::candidates_besides(const std::string& name) {
  MicLockGuard lock;
  const alsa::Host host = alsa::default_host();
  const std::vector<Listed> listed = enumerate(host);
  bool found = false;
  std::vector<std::string> others;
  for (const auto& entry : listed) {
    if (entry.display_name == name) {
      found = true;
    } else if (!contains(others, entry.display_name)) {
      others.push_back(entry.display_name);
    }
  }
  if (!found) return std::nullopt;
  // A default absent from the listing is added last.
  if (const auto default_device = host.default_input_device()) {
    const std::string default_name = device_display_name(*default_device);
    if (default_name != name && !contains(others, default_name)) others.push_back(default_name);
  }
  return others;
}

}  // namespace zuvo_audio_actual::mic
