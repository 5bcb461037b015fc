/*
 * Maps the layer's sample formats to names, sizes, silence and ALSA format codes, and turns its
 * errors into readable text. to_alsa() is the one table between the two sets of formats:
 * from_alsa() searches it backwards, and fill_silence() goes through it for the formats ALSA
 * knows. call_error() makes the text an error carries, is_device_gone() helps to choose its kind,
 * and display() joins the two.
 */
#include <cerrno>
#include <cstring>
#include <endian.h>

#include "pcm.hpp"

namespace zuvo::alsa {

std::string_view sample_format_name(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    case SampleFormat::DsdU8: return "DsdU8";
    case SampleFormat::DsdU16: return "DsdU16";
    case SampleFormat::DsdU32: return "DsdU32";
  }
  // Reached only for a value outside the enum; without a default label, compilers can warn when a
  // new format is not handled.
  return "?";
}

std::size_t sample_size(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
    case SampleFormat::DsdU8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::DsdU16: return 2;
    // 24-bit samples occupy a 32-bit container, so they count 4 bytes, not 3.
    case SampleFormat::I24:
    case SampleFormat::U24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
    case SampleFormat::DsdU32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 1;
}

void fill_silence(SampleFormat format, void* data, std::size_t samples) noexcept {
  switch (format) {
    // to_alsa() has no code for the two 64-bit integer formats, so alsa-lib cannot fill them and
    // they are written here.
    case SampleFormat::I64:
      std::memset(data, 0, samples * 8);
      return;
    case SampleFormat::U64: {
      auto* out = static_cast<std::uint64_t*>(data);
      for (std::size_t i = 0; i < samples; ++i) out[i] = std::uint64_t{1} << 63;
      return;
    }
    default:
      snd_pcm_format_set_silence(detail::to_alsa(format), data, static_cast<unsigned>(samples));
  }
}

namespace {
std::string with_text(std::string_view phrase, const std::string& text) {
  // Without a text the phrase stands alone, instead of ending in empty parentheses.
  if (text.empty()) return std::string(phrase);
  return std::string(phrase) + " (" + text + ")";
}
}  // namespace

std::string DefaultConfigError::display() const {
  switch (kind) {
    case Kind::DeviceNotAvailable: return with_text("device not available", text);
    case Kind::StreamTypeNotSupported: return with_text("stream type not supported", text);
    case Kind::BackendSpecific: break;
  }
  // A back-end failure has no phrase of its own, so its text is the whole message, empty if none
  // was given.
  return text;
}

std::string BuildStreamError::display() const {
  switch (kind) {
    case Kind::DeviceNotAvailable: return with_text("device not available", text);
    case Kind::StreamConfigNotSupported:
      return with_text("stream configuration not supported", text);
    case Kind::InvalidArgument: return with_text("invalid argument", text);
    case Kind::StreamIdOverflow: return with_text("stream id overflow", text);
    case Kind::BackendSpecific: break;
  }
  return text;
}

std::string StreamControlError::display() const {
  if (kind == Kind::DeviceNotAvailable) return with_text("device not available", text);
  return text;
}

std::string StreamError::display() const {
  if (kind == Kind::DeviceNotAvailable) return with_text("device not available", text);
  return text;
}

namespace detail {

std::string call_error(std::string_view call, std::string_view device, int err) {
  std::string out(call);
  out += '(';
  out += device;
  out += "): ";
  out += snd_strerror(err);
  out += " (";
  out += std::to_string(err);
  out += ')';
  return out;
}

snd_pcm_format_t to_alsa(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I8: return SND_PCM_FORMAT_S8;
    case SampleFormat::I16: return SND_PCM_FORMAT_S16;
    case SampleFormat::I24: return SND_PCM_FORMAT_S24;
    case SampleFormat::I32: return SND_PCM_FORMAT_S32;
    case SampleFormat::U8: return SND_PCM_FORMAT_U8;
    case SampleFormat::U16: return SND_PCM_FORMAT_U16;
    case SampleFormat::U24: return SND_PCM_FORMAT_U24;
    case SampleFormat::U32: return SND_PCM_FORMAT_U32;
    case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT;
    case SampleFormat::F64: return SND_PCM_FORMAT_FLOAT64;
    case SampleFormat::DsdU8: return SND_PCM_FORMAT_DSD_U8;
#if __BYTE_ORDER == __LITTLE_ENDIAN
    // ALSA's DSD formats wider than a byte have no native-order alias as S16 or FLOAT have, so the
    // byte order is chosen here.
    case SampleFormat::DsdU16: return SND_PCM_FORMAT_DSD_U16_LE;
    case SampleFormat::DsdU32: return SND_PCM_FORMAT_DSD_U32_LE;
#else
    case SampleFormat::DsdU16: return SND_PCM_FORMAT_DSD_U16_BE;
    case SampleFormat::DsdU32: return SND_PCM_FORMAT_DSD_U32_BE;
#endif
    case SampleFormat::I64:
    case SampleFormat::U64: break;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

// I64 and U64 are left out of the list: both map to SND_PCM_FORMAT_UNKNOWN, so with them an
// unknown format would come back as I64 instead of nothing.
std::optional<SampleFormat> from_alsa(snd_pcm_format_t format) noexcept {
  for (auto f : {SampleFormat::I8, SampleFormat::I16, SampleFormat::I24, SampleFormat::I32,
                 SampleFormat::U8, SampleFormat::U16, SampleFormat::U24, SampleFormat::U32,
                 SampleFormat::F32, SampleFormat::F64, SampleFormat::DsdU8, SampleFormat::DsdU16,
                 SampleFormat::DsdU32}) {
    if (to_alsa(f) == format) return f;
  }
  return std::nullopt;
}

// Expects negative codes; a positive errno from a system call never matches. EBUSY counts as gone,
// since a device held by someone else cannot be used either. EPIPE is absent because the stream
// recovers from an overrun or underrun.
bool is_device_gone(int err) noexcept {
  return err == -ENODEV || err == -ENOENT || err == -EBUSY || err == -ENXIO || err == -EIO ||
         err == -ESTRPIPE;
}

}  // namespace detail
}  // namespace zuvo::alsa
