// Owner types for alsa-lib handles and small helpers shared by the layer's sources.
#pragma once

#include <alsa/asoundlib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zuvo/alsa/alsa.hpp"

namespace zuvo::alsa::detail {

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const noexcept { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const noexcept { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct SwParamsFree {
  void operator()(snd_pcm_sw_params_t* p) const noexcept { snd_pcm_sw_params_free(p); }
};
using SwParams = std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree>;

// "snd_pcm_open(hw:7): No such file or directory (-2)".
std::string call_error(std::string_view call, std::string_view device, int err);

// The ALSA format for ours (native byte order), and back.
snd_pcm_format_t to_alsa(SampleFormat format) noexcept;
std::optional<SampleFormat> from_alsa(snd_pcm_format_t format) noexcept;

// Whether an error code means the device is gone or unusable rather than a passing condition.
bool is_device_gone(int err) noexcept;

}  // namespace zuvo::alsa::detail
