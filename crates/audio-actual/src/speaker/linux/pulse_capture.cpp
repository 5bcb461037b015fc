#include "speaker/linux/pulse_capture.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "speaker/push_first_channel.hpp"
#include "speaker/linux/pulse_handles.hpp"
#include "speaker/linux/sink_target.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_audio_actual::speaker::linux {
namespace {

constexpr std::uint32_t kRequestedRate = 48000;
constexpr auto kStreamReadyLimit = std::chrono::seconds(5);
constexpr auto kStatePoll = std::chrono::milliseconds(10);
constexpr auto kIdleSleep = std::chrono::milliseconds(5);
constexpr auto kPeekFailedSleep = std::chrono::milliseconds(10);
// The fragment the server gathers before it sends, which with PA_STREAM_ADJUST_LATENCY is also
// the latency the monitor asks of the sink. Left to the server it is 2 s: once no other client
// asks the sink for less (an application that played at a low latency has just closed its
// stream), the sink renders, and the monitor delivers, in bursts of up to 2 s, and the joined
// capture sends the microphone's blocks meanwhile with zeros for this side and this side's late
// blocks with zeros for the microphone.
constexpr pa_usec_t kFragmentUsec = 20 * PA_USEC_PER_MSEC;

// The monitor source to record: the active sink's monitor, else the default sink's.
std::optional<std::string> choose_monitor_source(PulseClient& client) {
  if (auto candidate = find_active_sink(client.loop(), client.context())) {
    return candidate->monitor_source;
  }
  if (auto sink = query_default_sink(client.loop(), client.context())) {
    return *sink + ".monitor";
  }
  return std::nullopt;
}

std::optional<std::string> wait_for_stream_ready(PulseClient& client, pa_stream* stream) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    if (std::chrono::steady_clock::now() - start > kStreamReadyLimit) {
      return std::string("Timeout waiting for PulseAudio stream");
    }
    pa_stream_state_t state;
    {
      PaLoopLock lock(client.loop());
      state = pa_stream_get_state(stream);
    }
    switch (state) {
      case PA_STREAM_READY:
        return std::nullopt;
      case PA_STREAM_FAILED:
        return std::string("PulseAudio stream entered Failed state");
      case PA_STREAM_TERMINATED:
        return std::string("PulseAudio stream entered Terminated state");
      default:
        std::this_thread::sleep_for(kStatePoll);
    }
  }
}

// Steps after the connection: context, sample spec, monitor choice, record stream. On success
// `stream` is connected and ready.
std::optional<std::string> set_up_stream(PulseClient& client, const pa_sample_spec& spec,
                                         PaStreamPtr& stream) {
  if (auto error = wait_for_context_ready(client.loop(), client.context())) return error;
  if (pa_sample_spec_valid(&spec) == 0) return std::string("Invalid PulseAudio sample spec");
  const auto monitor = choose_monitor_source(client);
  if (!monitor) return std::string("Failed to resolve PulseAudio monitor source");
  ZUVO_INFO(kLogTarget, "connecting_to_monitor_device", {"zuvo.audio.device", *monitor});
  {
    PaLoopLock lock(client.loop());
    stream.reset(pa_stream_new(client.context(), "zuvo-capture", &spec, nullptr));
    if (!stream) return std::string("Failed to create PulseAudio stream");
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    // Only the fragment is set; the rest stays the server's (all bits set).
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    if (pa_stream_connect_record(stream.get(), monitor->c_str(), &attr, flags) < 0) {
      return std::string("Failed to connect PulseAudio record stream");
    }
  }
  return wait_for_stream_ready(client, stream.get());
}

enum class Pass { Idle, PeekFailed, Hole, Data };

// One look at the stream under the lock. Data is copied into `copy` (resized to the fragment)
// and the fragment is discarded before the lock is released.
Pass read_once(PulseClient& client, pa_stream* stream, std::vector<std::byte>& copy) {
  PaLoopLock lock(client.loop());
  const std::size_t readable = pa_stream_readable_size(stream);
  if (readable == 0 || readable == static_cast<std::size_t>(-1)) return Pass::Idle;
  const void* data = nullptr;
  std::size_t length = 0;
  if (pa_stream_peek(stream, &data, &length) < 0) return Pass::PeekFailed;
  if (data == nullptr) {
    if (length == 0) return Pass::Idle;
    pa_stream_drop(stream);  // a hole: skipped, no silence is written for it
    return Pass::Hole;
  }
  copy.resize(length);
  std::memcpy(copy.data(), data, length);
  pa_stream_drop(stream);
  return Pass::Data;
}

void read_loop(PulseClient& client, pa_stream* stream, async_ring::SampleProducer& ring,
               const std::atomic<bool>& keep_running) {
  std::vector<float> scratch(kScratchSamples, 0.0f);
  std::vector<std::byte> copy;  // reused; grows to the largest fragment once
  while (keep_running.load(std::memory_order_acquire)) {
    switch (read_once(client, stream, copy)) {
      case Pass::Idle:
        std::this_thread::sleep_for(kIdleSleep);
        break;
      case Pass::PeekFailed:
        std::this_thread::sleep_for(kPeekFailedSleep);
        break;
      case Pass::Hole:
        break;
      case Pass::Data:
        rt_ring::push_first_channel(copy, 1, scratch, ring);
        break;
    }
  }
}

void run_capture(PulseAudioThreadItems& items) {
  auto connected = PulseClient::connect("zuvo-speaker-capture");
  if (auto* failure = std::get_if<std::string>(&connected)) {
    ZUVO_ERROR(kLogTarget, "pulseaudio_capture_thread_failed", {"error", *failure});
    return;
  }
  auto& client = *std::get<std::unique_ptr<PulseClient>>(connected);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRequestedRate, 1};
  PaStreamPtr stream;

  if (auto failure = set_up_stream(client, spec, stream)) {
    ZUVO_WARN(kLogTarget, "pulseaudio_capture_setup_failed", {"error", *failure});
    items.report.send(StartReport::failed(std::move(*failure)));
    client.stop();
    return;  // the stream is released before the client
  }

  std::uint32_t rate = kRequestedRate;
  {
    PaLoopLock lock(client.loop());
    const pa_sample_spec* actual = pa_stream_get_sample_spec(stream.get());
    if (actual != nullptr && actual->rate != 0) rate = actual->rate;
  }
  items.ring.set_device_rate(rate);
  ZUVO_INFO(kLogTarget, "pulseaudio_capture_initialized", {"zuvo.audio.sample_rate_hz", rate});
  items.report.send(StartReport::success());
  items.report.close();

  read_loop(client, stream.get(), items.ring, *items.keep_running);

  {
    PaLoopLock lock(client.loop());
    pa_stream_disconnect(stream.get());
  }
  client.stop();
  items.ring.stop();
  stream.reset();
}

}  // namespace

void run_pulseaudio_capture_thread(PulseAudioThreadItems items) noexcept {
  try {
    if (!items.keep_running) throw std::logic_error("no keep_running flag");
    run_capture(items);
  } catch (const std::exception& error) {
    if (items.fault) items.fault->store(true);
    ZUVO_ERROR(kLogTarget, "pulseaudio_capture_thread_failed", {"error", error.what()});
  } catch (...) {
    if (items.fault) items.fault->store(true);
    ZUVO_ERROR(kLogTarget, "pulseaudio_capture_thread_failed", {"error", "unknown exception"});
  }
  items.report.close();
  items.ring.stop();
  items.ring = async_ring::SampleProducer();
}

}  // namespace zuvo_audio_actual::speaker::linux
