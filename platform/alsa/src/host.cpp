/*
 * Lists the PCMs that ALSA's device hints name and probes what a PCM offers by default. The hints
 * are read afresh for each listing: read_hints() copies them out of alsa-lib's list, devices_for()
 * filters them by direction, and default_device() takes only a description from them. A Device
 * keeps just its name and hint text and holds no PCM open; default_config() opens the PCM, narrows
 * a set of hardware parameters step by step and closes it on return.
 */
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "pcm.hpp"

namespace zuvo::alsa {
namespace {

struct HintsFree {
  void operator()(void** hints) const noexcept { snd_device_name_free_hint(hints); }
};
using Hints = std::unique_ptr<void*, HintsFree>;

// Each string from snd_device_name_get_hint() is a malloc'ed copy that the caller must free; the
// list itself goes back through snd_device_name_free_hint().
struct CStringFree {
  void operator()(char* s) const noexcept { std::free(s); }
};
using CString = std::unique_ptr<char, CStringFree>;

struct Hint {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> ioid;  // "Input", "Output", or none for both
};

zuvo::Result<std::vector<Hint>, DevicesError> read_hints() {
  void** raw = nullptr;
  const int err = snd_device_name_hint(-1, "pcm", &raw);
  if (err < 0) return zuvo::Err{DevicesError{detail::call_error("snd_device_name_hint", "pcm", err)}};
  // Owns the list from here on, so that it is freed even if a copy below throws; raw only walks
  // it.
  Hints hints(raw);
  std::vector<Hint> out;
  for (void** h = raw; *h != nullptr; ++h) {
    CString name(snd_device_name_get_hint(*h, "NAME"));
    if (!name) continue;
    CString desc(snd_device_name_get_hint(*h, "DESC"));
    CString ioid(snd_device_name_get_hint(*h, "IOID"));
    Hint hint{name.get(), std::nullopt, std::nullopt};
    if (desc) hint.description = std::string(desc.get());
    if (ioid) hint.ioid = std::string(ioid.get());
    out.push_back(std::move(hint));
  }
  return out;
}

zuvo::Result<std::vector<Device>, DevicesError> devices_for(std::string_view direction) {
  auto hints = read_hints();
  if (!hints) return zuvo::Err{std::move(hints).error()};
  std::vector<Device> out;
  for (auto& hint : *hints) {
    // A hint without IOID serves both directions, so it appears among the inputs and the outputs;
    // one marked Output is skipped when Input is asked for.
    if (hint.ioid && *hint.ioid != direction) continue;
    out.emplace_back(std::move(hint.name), std::move(hint.description));
  }
  return out;
}

// Whether the loaded configuration defines the PCM "default".
bool config_defines_default() {
  snd_config_t* top = nullptr;
  // Takes a reference on the configuration tree, so that a reload elsewhere cannot free it during
  // the search; it must be released below. The node points into the tree and is not used
  // afterwards.
  if (snd_config_update_ref(&top) < 0 || top == nullptr) return false;
  snd_config_t* node = nullptr;
  const bool found = snd_config_search(top, "pcm.default", &node) == 0;
  snd_config_unref(top);
  return found;
}

std::optional<Device> default_device() {
  if (!config_defines_default()) return std::nullopt;
  std::optional<std::string> description;
  // A failure to read the hints costs only the description; the device is still returned, because
  // the configuration defines it.
  if (auto hints = read_hints()) {
    for (auto& hint : *hints) {
      if (hint.name == "default") {
        description = std::move(hint.description);
        break;
      }
    }
  }
  return Device("default", std::move(description));
}

DefaultConfigError::Kind open_error_kind(int err) {
  // EINVAL is taken to mean that the PCM cannot be opened in this direction, not that it is
  // missing.
  if (err == -EINVAL) return DefaultConfigError::Kind::StreamTypeNotSupported;
  if (detail::is_device_gone(err)) return DefaultConfigError::Kind::DeviceNotAvailable;
  return DefaultConfigError::Kind::BackendSpecific;
}

// The order in which a default format is picked: the formats callers most often take first.
constexpr SampleFormat kFormatPreference[] = {
    SampleFormat::F32, SampleFormat::I32, SampleFormat::I16, SampleFormat::I8,
    SampleFormat::I24, SampleFormat::U8,  SampleFormat::U16, SampleFormat::U24,
    SampleFormat::U32, SampleFormat::F64, SampleFormat::DsdU8, SampleFormat::DsdU16,
    SampleFormat::DsdU32,
};

// Each set call narrows hw to what the device can still do, so the format, picked first, limits
// the channels, and both limit the rate. Nothing is installed, as snd_pcm_hw_params() is not
// called. A device that takes only 44,100 and 96,000 Hz gives 44,100, the nearer to 48,000.
zuvo::Result<SupportedStreamConfig, DefaultConfigError> default_config(const std::string& id,
                                                                   snd_pcm_stream_t stream) {
  using Kind = DefaultConfigError::Kind;
  snd_pcm_t* raw = nullptr;
  // Non-blocking, so that a busy device fails at once with EBUSY instead of holding the caller
  // until it is free.
  int err = snd_pcm_open(&raw, id.c_str(), stream, SND_PCM_NONBLOCK);
  if (err < 0) return zuvo::Err{DefaultConfigError{open_error_kind(err), detail::call_error("snd_pcm_open", id, err)}};
  detail::PcmHandle pcm(raw);

  snd_pcm_hw_params_t* hw_raw = nullptr;
  if ((err = snd_pcm_hw_params_malloc(&hw_raw)) < 0) {
    return zuvo::Err{DefaultConfigError{Kind::BackendSpecific, detail::call_error("snd_pcm_hw_params_malloc", id, err)}};
  }
  detail::HwParams hw(hw_raw);
  if ((err = snd_pcm_hw_params_any(pcm.get(), hw.get())) < 0) {
    return zuvo::Err{DefaultConfigError{open_error_kind(err), detail::call_error("snd_pcm_hw_params_any", id, err)}};
  }
  if ((err = snd_pcm_hw_params_set_access(pcm.get(), hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
    return zuvo::Err{DefaultConfigError{Kind::StreamTypeNotSupported, detail::call_error("snd_pcm_hw_params_set_access", id, err)}};
  }
  std::optional<SampleFormat> format;
  for (SampleFormat f : kFormatPreference) {
    if (snd_pcm_hw_params_test_format(pcm.get(), hw.get(), detail::to_alsa(f)) == 0) {
      format = f;
      break;
    }
  }
  if (!format) {
    return zuvo::Err{DefaultConfigError{Kind::StreamTypeNotSupported, "no sample format of the device is supported (" + id + ")"}};
  }
  if ((err = snd_pcm_hw_params_set_format(pcm.get(), hw.get(), detail::to_alsa(*format))) < 0) {
    return zuvo::Err{DefaultConfigError{Kind::StreamTypeNotSupported, detail::call_error("snd_pcm_hw_params_set_format", id, err)}};
  }
  unsigned channels = 2;
  if ((err = snd_pcm_hw_params_set_channels_near(pcm.get(), hw.get(), &channels)) < 0) {
    return zuvo::Err{DefaultConfigError{Kind::StreamTypeNotSupported, detail::call_error("snd_pcm_hw_params_set_channels_near", id, err)}};
  }
  unsigned rate = 48000;
  int dir = 0;
  if ((err = snd_pcm_hw_params_set_rate_near(pcm.get(), hw.get(), &rate, &dir)) < 0) {
    return zuvo::Err{DefaultConfigError{Kind::StreamTypeNotSupported, detail::call_error("snd_pcm_hw_params_set_rate_near", id, err)}};
  }
  // The result holds the channel count in 16 bits; a larger one would be cut off by the cast
  // below.
  if (channels == 0 || channels > 0xffff || rate == 0) {
    return zuvo::Err{DefaultConfigError{Kind::StreamTypeNotSupported, "no usable channel count or rate (" + id + ")"}};
  }
  return SupportedStreamConfig{static_cast<std::uint16_t>(channels), rate, *format};
}

}  // namespace

Device::Device(std::string id, std::optional<std::string> hint_description)
    : id_(std::move(id)), hint_description_(std::move(hint_description)) {}

zuvo::Result<Description, DescriptionError> Device::description() const {
  if (!hint_description_) return zuvo::Err{DescriptionError{"no description in the device hints for " + id_}};
  Description out;
  std::string_view rest = *hint_description_;
  // Splits at line ends and drops empty lines: a hint of Card A, an empty line and Analog gives
  // two lines and the name "Card A, Analog".
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty()) out.lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  for (std::size_t i = 0; i < out.lines.size(); ++i) {
    if (i > 0) out.name += ", ";
    out.name += out.lines[i];
  }
  return out;
}

zuvo::Result<SupportedStreamConfig, DefaultConfigError> Device::default_input_config() const {
  return default_config(id_, SND_PCM_STREAM_CAPTURE);
}

zuvo::Result<SupportedStreamConfig, DefaultConfigError> Device::default_output_config() const {
  return default_config(id_, SND_PCM_STREAM_PLAYBACK);
}

zuvo::Result<std::vector<Device>, DevicesError> Host::input_devices() const { return devices_for("Input"); }
zuvo::Result<std::vector<Device>, DevicesError> Host::output_devices() const { return devices_for("Output"); }
// Both directions return the same device; whether it can capture or play shows only when its PCM
// is opened.
std::optional<Device> Host::default_input_device() const { return default_device(); }
std::optional<Device> Host::default_output_device() const { return default_device(); }

Host default_host() { return Host{}; }

}  // namespace zuvo::alsa
