/*
 * Captures what a sink plays through a PipeWire stream and pushes the samples into a ring.
 * run_pipewire_capture_thread owns the shared state and calls run_stream, which builds loop,
 * context, core and stream in that order, then blocks until on_terminate or stream_failed quits
 * the loop. A start counts as successful only when the stream is streaming and its format callback
 * has supplied a rate. The callbacks work on the loop thread, except the process callback, which
 * runs on the data thread and gets the channel count through an atomic.
 */
#include "speaker/linux/pipewire_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "speaker/push_first_channel.hpp"
#include "speaker/linux/pulse_handles.hpp"
#include "speaker/linux/sink_target.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_audio_actual::speaker::linux {
namespace {

// These deleters let run_stream return at any step: locals die in reverse order of creation, so
// the stream goes before the core, the core before the context and the context before the loop.
struct PwMainLoopDeleter {
  void operator()(pw_main_loop* loop) const noexcept { pw_main_loop_destroy(loop); }
};
struct PwContextDeleter {
  void operator()(pw_context* context) const noexcept { pw_context_destroy(context); }
};
struct PwCoreDeleter {
  void operator()(pw_core* core) const noexcept { pw_core_disconnect(core); }
};
struct PwStreamDeleter {
  void operator()(pw_stream* stream) const noexcept { pw_stream_destroy(stream); }
};
struct PwPropertiesDeleter {
  void operator()(pw_properties* properties) const noexcept { pw_properties_free(properties); }
};
using PwMainLoopPtr = std::unique_ptr<pw_main_loop, PwMainLoopDeleter>;
using PwContextPtr = std::unique_ptr<pw_context, PwContextDeleter>;
using PwCorePtr = std::unique_ptr<pw_core, PwCoreDeleter>;
using PwStreamPtr = std::unique_ptr<pw_stream, PwStreamDeleter>;
using PwPropertiesPtr = std::unique_ptr<pw_properties, PwPropertiesDeleter>;

// An input source on a PipeWire loop, removed before the loop goes.
class PwLoopSource {
 public:
  PwLoopSource() = default;
  PwLoopSource(pw_loop* loop, spa_source* source) noexcept : loop_(loop), source_(source) {}
  // A copy would destroy the same source twice.
  PwLoopSource(const PwLoopSource&) = delete;
  PwLoopSource& operator=(const PwLoopSource&) = delete;
  ~PwLoopSource() { reset(); }
  // Clearing the pointer makes a second call harmless, as when run_stream resets the source and
  // the destructor follows.
  void reset() noexcept {
    if (source_ != nullptr) pw_loop_destroy_source(loop_, source_);
    source_ = nullptr;
  }
  explicit operator bool() const noexcept { return source_ != nullptr; }

 private:
  pw_loop* loop_ = nullptr;
  spa_source* source_ = nullptr;
};

// Owned by the PipeWire thread; the callbacks see it through their data pointer.
struct PipeWireStreamState {
  StartReportChannel::Sender report;  // taken by whoever reports first
  async_ring::SampleProducer ring;
  // Its read end is watched by the loop, so it has to outlive the terminate source.
  std::shared_ptr<TerminateChannel> terminate;
  std::vector<float> scratch;  // kScratchSamples zeros, allocated before the stream connects
  spa_hook listener{};          // the stream's listener; outlives the stream
  spa_hook core_listener{};     // the core's listener; outlives the core
  spa_audio_info_raw format{};  // loop thread only
  bool failed = false;          // loop thread only: the stream failed and the loop was quit
  // Written by the parameter callback (loop thread), read by the process callback (data thread).
  std::atomic<std::uint32_t> channels{0};
  // Borrowed from run_stream, which owns the loop; the callbacks quit through it.
  pw_main_loop* loop = nullptr;
  // Also borrowed; the process callback takes buffers from it and gives them back.
  pw_stream* stream = nullptr;
};

// Concurrent first callers wait in call_once until the library is initialised.
void ensure_pipewire_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A null error becomes empty text, since a string must not be built from a null pointer.
std::string state_name(pw_stream_state state, const char* error) {
  switch (state) {
    case PW_STREAM_STATE_ERROR:
      return std::string("Error(\"") + (error != nullptr ? error : "") + "\")";
    case PW_STREAM_STATE_UNCONNECTED:
      return "Unconnected";
    case PW_STREAM_STATE_CONNECTING:
      return "Connecting";
    case PW_STREAM_STATE_PAUSED:
      return "Paused";
    case PW_STREAM_STATE_STREAMING:
      return "Streaming";
  }
  return "Unknown";
}

// The stream's target: the sink another application plays to, chosen over a short-lived
// PulseAudio connection. Any failure leaves the stream untargeted, silently.
std::optional<std::string> choose_target_sink() {
  auto connected = PulseClient::connect("zuvo-speaker-list");
  auto* client = std::get_if<std::unique_ptr<PulseClient>>(&connected);
  if (client == nullptr) return std::nullopt;
  std::optional<SinkCandidate> candidate;
  // A result that tests false means the context is ready; otherwise no sink is looked up.
  if (!wait_for_context_ready((*client)->loop(), (*client)->context())) {
    candidate = find_active_sink((*client)->loop(), (*client)->context());
    (*client)->disconnect();
  }
  client->reset();
  if (!candidate) return std::nullopt;
  return candidate->name;
}

// The stream cannot go on: a start still pending fails with the message, a running capture
// ends. Either way the loop quits and the thread winds down, which ends the reader.
void stream_failed(PipeWireStreamState& state, const char* error) {
  // A lost connection and a stream error can both arrive; only the first call reports and quits.
  if (std::exchange(state.failed, true)) return;
  const std::string message = error != nullptr ? error : "";
  if (state.report) {
    // Moving the sender out leaves state.report empty, which is how later code knows the start has
    // been answered.
    auto report = std::move(state.report);
    ZUVO_WARN(kLogTarget, "pipewire_stream_init_failed", {"error", message});
    report.send(StartReport::failed("PipeWire stream entered an error state: " + message));
  } else {
    ZUVO_ERROR(kLogTarget, "pipewire_stream_error", {"error", message});
  }
  pw_main_loop_quit(state.loop);
}

// A lost connection to the daemon leaves the stream unconnected rather than in its error state;
// it ends the stream all the same.
void on_pipewire_core_error(void* data, std::uint32_t id, int, int result,
                            const char* message) noexcept {
  // Only a broken pipe on the core object ends the capture; other errors are passed over.
  if (id != PW_ID_CORE || result != -EPIPE) return;
  // Building the message or logging may throw, and an exception leaving a noexcept function would
  // end the process.
  try {
    stream_failed(*static_cast<PipeWireStreamState*>(data), message);
  } catch (...) {
  }
}

// Value initialisation leaves the callbacks not set here null, and PipeWire skips those.
constexpr pw_core_events make_core_events() {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = on_pipewire_core_error;
  return events;
}
constexpr pw_core_events kCoreEvents = make_core_events();

constexpr pw_stream_events make_stream_events() {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_pipewire_state;
  events.param_changed = on_pipewire_format;
  events.process = on_pipewire_process;
  return events;
}
constexpr pw_stream_events kStreamEvents = make_stream_events();

// Sets up and runs the stream. Returns the start failure of steps that fail, else nothing.
std::optional<std::string> run_stream(PipeWireStreamState& state) {
  PwMainLoopPtr loop(pw_main_loop_new(nullptr));
  if (!loop) return std::string("Failed to create PipeWire main loop");
  // Set before the listeners are added, because their callbacks quit the loop through it.
  state.loop = loop.get();
  pw_loop* raw_loop = pw_main_loop_get_loop(loop.get());

  PwContextPtr context(pw_context_new(raw_loop, nullptr, 0));
  if (!context) return std::string("Failed to create PipeWire context");

  PwCorePtr core(pw_context_connect(context.get(), nullptr, 0));
  if (!core) return std::string("Failed to connect to PipeWire core");
  pw_core_add_listener(core.get(), &state.core_listener, &kCoreEvents, &state);

  // The capture-sink property makes the stream record a sink's output instead of a microphone.
  PwPropertiesPtr properties(pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio",                //
                                               PW_KEY_MEDIA_CATEGORY, "Capture",          //
                                               PW_KEY_MEDIA_ROLE, "Music",                //
                                               PW_KEY_STREAM_CAPTURE_SINK, "true", nullptr));
  if (!properties) return std::string("Failed to create PipeWire stream");

  // Without a target the property stays unset and the session manager picks the sink.
  if (auto target = choose_target_sink()) {
    ZUVO_INFO(kLogTarget, "pipewire_targeting_sink", {"zuvo.audio.device", *target});
    pw_properties_set(properties.get(), PW_KEY_TARGET_OBJECT, target->c_str());
  }

  // pw_stream_new takes the properties whatever its outcome.
  PwStreamPtr stream(pw_stream_new(core.get(), "zuvo-speaker-capture", properties.release()));
  if (!stream) return std::string("Failed to create PipeWire stream");
  // Must be set before the stream connects, as the process callback uses it from another thread.
  state.stream = stream.get();

  // The false argument keeps the loop from closing the descriptor with the source;
  // TerminateChannel closes it.
  PwLoopSource terminate_source(
      raw_loop, pw_loop_add_io(raw_loop, state.terminate->read_fd(), SPA_IO_IN, false,
                               on_terminate, &state));
  if (!terminate_source) return os_error_text(errno);

  state.scratch.assign(kScratchSamples, 0.0f);
  pw_stream_add_listener(stream.get(), &state.listener, &kStreamEvents, &state);

  // The format pod is built inside this buffer, which must therefore stay in scope until
  // pw_stream_connect has returned.
  std::array<std::uint8_t, 1024> pod_buffer{};
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, pod_buffer.data(), pod_buffer.size());
  spa_audio_info_raw wanted{};
  wanted.format = SPA_AUDIO_FORMAT_F32_LE;  // no rate, channels or positions: the graph's
  const spa_pod* format = spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &wanted);
  if (format == nullptr) return std::string("Failed to serialize PipeWire format pod");
  const std::size_t built = builder.state.offset;
  // The pod's header and its body, padded to 8 bytes, must lie within what was built: a body of 20
  // bytes pads to 24 and needs 32 with the 8-byte header.
  if (built < sizeof(spa_pod) ||
      SPA_ROUND_UP_N(static_cast<std::size_t>(format->size), 8) + sizeof(spa_pod) > built) {
    return std::string("Failed to build PipeWire format pod");
  }

  const spa_pod* params[] = {format};
  // MAP_BUFFERS makes the sample memory readable through the data pointer, and RT_PROCESS runs the
  // process callback on the real-time data thread, which is why the scratch buffer is already
  // allocated.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                  PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  if (pw_stream_connect(stream.get(), PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
    return std::string("Failed to connect PipeWire capture stream");
  }

  // Blocks for the life of the capture. A failure in here is reported by stream_failed, so the
  // function still returns nothing.
  pw_main_loop_run(loop.get());

  // Tear down in order. Destroying the stream takes it off the data thread, so nothing pushes
  // (or looks at state.stream) after this.
  stream.reset();
  state.stream = nullptr;
  // The source must leave the loop while the loop still exists.
  terminate_source.reset();
  core.reset();
  context.reset();
  state.loop = nullptr;
  loop.reset();
  return std::nullopt;
}

}  // namespace

// Both ends are blocking, so a read without a waiting byte would hang; on_terminate reads only
// once the loop finds the pipe readable.
std::variant<std::shared_ptr<TerminateChannel>, std::string> TerminateChannel::create() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_error_text(errno);
  return std::shared_ptr<TerminateChannel>(new TerminateChannel(fds[0], fds[1]));
}

TerminateChannel::~TerminateChannel() {
  ::close(read_fd_);
  ::close(write_fd_);
}

// Under the mutex the pipe holds one byte while pending_ is above zero. Three requests before the
// loop wakes leave one byte and a count of 3; this takes both and returns 3.
std::uint32_t TerminateChannel::take() noexcept {
  std::lock_guard lock(mutex_);
  char byte;
  [[maybe_unused]] const auto n = ::read(read_fd_, &byte, 1);
  return std::exchange(pending_, 0);
}

void send_terminate(TerminateChannel& channel) noexcept {
  std::lock_guard lock(channel.mutex_);
  // Only the step from zero to one writes, so repeated requests cannot fill the pipe and block the
  // sender.
  if (channel.pending_ == 0) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(channel.write_fd_, &byte, 1);
  }
  channel.pending_ += 1;
}

void on_terminate(void* data, int, std::uint32_t) noexcept {
  auto* state = static_cast<PipeWireStreamState*>(data);
  for (std::uint32_t n = state->terminate->take(); n > 0; --n) {
    pw_main_loop_quit(state->loop);
  }
}

void on_pipewire_state(void* data, pw_stream_state old_state, pw_stream_state new_state,
                       const char* error) noexcept {
  auto* state = static_cast<PipeWireStreamState*>(data);
  try {
    ZUVO_DEBUG(kLogTarget, "pipewire_stream_state_changed",
               {"old", state_name(old_state, nullptr)}, {"new", state_name(new_state, error)});
    if (new_state == PW_STREAM_STATE_STREAMING) {
      // A stream may pause and stream again; the report is gone after the first time, so success
      // is sent once. The rate is zero until a format has been parsed.
      if (state->format.rate != 0 && state->report) {
        auto report = std::move(state->report);
        ZUVO_INFO(kLogTarget, "pipewire_capture_initialized",
                  {"zuvo.audio.sample_rate_hz", state->format.rate});
        report.send(StartReport::success());
      }
    } else if (new_state == PW_STREAM_STATE_ERROR) {
      stream_failed(*state, error);
    }
  } catch (...) {
    // Nothing may leave a PipeWire callback; a failed log line or report is dropped.
  }
}

void on_pipewire_format(void* data, std::uint32_t id, const spa_pod* param) noexcept {
  auto* state = static_cast<PipeWireStreamState*>(data);
  // A null param means the format was cleared; the last known one is kept.
  if (param == nullptr || id != SPA_PARAM_Format) return;
  std::uint32_t media_type = 0;
  std::uint32_t media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0) return;
  if (media_type != SPA_MEDIA_TYPE_audio || media_subtype != SPA_MEDIA_SUBTYPE_raw) return;
  // Parsed into a local so that a failure leaves the stored format untouched.
  spa_audio_info_raw parsed{};
  if (spa_format_audio_raw_parse(param, &parsed) < 0) return;
  state->format = parsed;
  // The release store pairs with the acquire load in on_pipewire_process.
  state->channels.store(parsed.channels, std::memory_order_release);
  if (parsed.rate != 0) state->ring.set_device_rate(parsed.rate);
}

// Clamps the chunk to its block. With maxsize 4096, offset 1024 and size 4000 the span is 3072
// bytes; an offset of 5000 becomes 4096 and leaves it empty. As offset never exceeds maxsize, the
// subtraction cannot wrap.
std::span<const std::byte> chunk_bytes(const spa_data& block) noexcept {
  if (block.data == nullptr || block.chunk == nullptr) return {};
  const std::uint32_t offset = std::min(block.chunk->offset, block.maxsize);
  const std::uint32_t size = std::min(block.chunk->size, block.maxsize - offset);
  return {static_cast<const std::byte*>(block.data) + offset, size};
}

// Runs on the data thread, so it neither logs nor takes a lock itself. Only the first data block
// is read.
void on_pipewire_process(void* data) noexcept {
  auto* state = static_cast<PipeWireStreamState*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(state->stream);
  if (buffer == nullptr) return;
  const spa_buffer* spa = buffer->buffer;
  if (spa != nullptr && spa->n_datas > 0) {
    const auto bytes = chunk_bytes(spa->datas[0]);
    if (!bytes.empty()) {
      std::uint32_t channels = state->channels.load(std::memory_order_acquire);
      // Until a format is known the data counts as mono, so the channel count passed on is never
      // zero.
      if (channels == 0) channels = 1;
      rt_ring::push_first_channel(bytes, channels, state->scratch, state->ring);
    }
  }
  // A dequeued buffer goes back even when it held nothing usable; otherwise the stream would run
  // out of buffers.
  pw_stream_queue_buffer(state->stream, buffer);
}

// The state outlives run_stream, so its listeners and scratch buffer stay valid until the stream
// and core are destroyed, also when an exception unwinds.
void run_pipewire_capture_thread(PipeWireThreadItems items) noexcept {
  PipeWireStreamState state;
  state.report = std::move(items.report);
  state.ring = std::move(items.ring);
  state.terminate = std::move(items.terminate);
  try {
    if (!state.terminate) throw std::logic_error("no terminate channel");
    ensure_pipewire_initialised();
    if (auto failure = run_stream(state)) {
      // Reached for setup steps that failed before the loop ran.
      if (state.report) state.report.send(StartReport::failed(std::move(*failure)));
    }
  } catch (const std::exception& error) {
    // No failure text is sent on this path: whoever joins the thread reads the flag, and a waiting
    // start sees the channel close.
    if (items.fault) items.fault->store(true);
    ZUVO_ERROR(kLogTarget, "pipewire_capture_thread_failed", {"error", error.what()});
  } catch (...) {
    if (items.fault) items.fault->store(true);
    ZUVO_ERROR(kLogTarget, "pipewire_capture_thread_failed", {"error", "unknown exception"});
  }
  // Does nothing if the report was already taken. If the loop was terminated before streaming
  // began, this releases the waiting start with Closed.
  state.report.close();
  // The stream is gone by now, so nothing can still be pushing when the ring stops.
  state.ring.stop();
  state.ring = async_ring::SampleProducer();
}

}  // namespace zuvo_audio_actual::speaker::linux
