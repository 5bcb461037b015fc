// The microphone capture: a capture thread that builds, starts, holds and drops the ALSA input
// stream, and the reader over its ring.
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "capture_internal.hpp"
#include "zuvo/audio_actual/capture/starters.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo_audio_actual::mic {
namespace alsa = zuvo::alsa;
using detail::kTarget;

namespace {

// Set while one capture thread is building its stream.
std::atomic<bool> g_mic_stream_starting{false};

// Capture threads alive.
struct LiveThreads {
  std::mutex mutex;
  std::condition_variable idle;
  // Counts closes on clean-up threads as well as capture threads, so zero also means that no
  // counted close is still running. Guarded by mutex.
  std::size_t count = 0;
};
LiveThreads& live_threads() {
  static LiveThreads live;
  return live;
}
// Called by the spawning side before the new thread exists. Counting inside the new thread would
// leave a gap in which a waiter sees zero although a thread is on its way.
void thread_started() {
  std::lock_guard lock(live_threads().mutex);
  ++live_threads().count;
}
void thread_ended() noexcept {
  auto& live = live_threads();
  {
    std::lock_guard lock(live.mutex);
    --live.count;
  }
  live.idle.notify_all();
}

// How long the capture thread waits, holding mic_lock, for its stream to close.
std::atomic<std::int64_t> g_close_limit_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(detail::kStreamCloseLimit).count()};

// One stream being closed on its clean-up thread. `counted` is true while the close counts as a
// live capture thread: until it returns, or until its waiter gave up on it.
struct CloseRecord {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> counted{true};

  void uncount() noexcept {
    // The closing thread and its waiter may both get here. The exchange lets only the first one
    // through, so one close lowers the count once; a second decrement would take away another
    // thread's entry, or wrap the unsigned count at zero.
    if (counted.exchange(false, std::memory_order_acq_rel)) thread_ended();
  }
};

CaptureError init_failed(std::string text) {
  return CaptureError::mic_initialization_failed(std::move(text));
}

std::string_view build_error_type(alsa::BuildStreamError::Kind kind) {
  using Kind = alsa::BuildStreamError::Kind;
  switch (kind) {
    case Kind::DeviceNotAvailable: return "device_not_available";
    case Kind::StreamConfigNotSupported: return "stream_config_not_supported";
    case Kind::InvalidArgument: return "invalid_argument";
    case Kind::StreamIdOverflow: return "stream_id_overflow";
    case Kind::BackendSpecific: break;
  }
  return "backend_specific";
}

std::string_view control_error_type(alsa::StreamControlError::Kind kind) {
  return kind == alsa::StreamControlError::Kind::DeviceNotAvailable ? "device_not_available"
                                                                    : "backend_specific";
}

// The capture thread's one report: success, or the failure text.
struct Report {
  enum class Outcome { Success, Failure, Ended, TimedOut };

  std::mutex mutex;
  std::condition_variable cv;
  // Empty until the first send().
  std::optional<Outcome> outcome;
  std::string failure;
  bool thread_done = false;

  void send(Outcome o, std::string text = {}) {
    {
      std::lock_guard lock(mutex);
      // The first report stands; a later one is dropped without waking anyone.
      if (outcome) return;
      outcome = o;
      failure = std::move(text);
    }
    cv.notify_all();
  }
  void finish() noexcept {
    {
      std::lock_guard lock(mutex);
      thread_done = true;
    }
    cv.notify_all();
  }
  // The report, "Ended" when the thread finished without one, or "TimedOut".
  std::pair<Outcome, std::string> wait_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex);
    // The result is the predicate's last value, so false means that the limit passed with neither
    // a report nor the end of the thread.
    const bool woke = cv.wait_for(lock, limit, [&] { return outcome.has_value() || thread_done; });
    // The outcome is looked at before thread_done: a thread that sends Failure and then finishes
    // must be read as Failure with its text, not as Ended.
    if (outcome) return {*outcome, failure};
    return {woke ? Outcome::Ended : Outcome::TimedOut, {}};
  }
};

// Clears g_mic_stream_starting once, also when the build unwinds.
class StartingFlag {
 public:
  ~StartingFlag() { clear(); }
  void clear() noexcept {
    // After the first clear the flag may already belong to another start, made while this thread's
    // stream was capturing. cleared_ keeps the later calls, the destructor's included, from wiping
    // that start's claim.
    if (!cleared_) g_mic_stream_starting.store(false, std::memory_order_release);
    cleared_ = true;
  }

 private:
  bool cleared_ = false;
};

}  // namespace

namespace detail {

void close_mic_stream(alsa::Stream stream, std::chrono::steady_clock::duration limit) noexcept {
  // Shared by both threads because either can outlive the other: the waiter leaves after the
  // limit, and a late close still writes to the record.
  auto record = std::make_shared<CloseRecord>();
  thread_started();
  auto spawned = zuvo::runtime::spawn_thread(
      "zuvo-mic-close", [stream = std::move(stream), record]() mutable noexcept {
        // Stops the PCM, ends the layer's I/O thread and closes the PCM. With a sound server's
        // ALSA plugin this can deadlock inside the library when the server went away at the
        // wrong moment; then this thread never gets further.
        { auto closing = std::move(stream); }
        {
          std::lock_guard lock(record->mutex);
          record->done = true;
        }
        record->cv.notify_all();
        record->uncount();
      });
  if (!spawned) {
    // No thread to hand the stream to: the lambda that owned it is gone, and with it the stream,
    // closed on this thread.
    record->uncount();
    return;
  }
  // Detached before the wait, since joining a close that hangs would hang this thread too.
  spawned->detach();
  std::unique_lock lock(record->mutex);
  if (record->cv.wait_for(lock, limit, [&] { return record->done; })) return;
  // The closing thread needs this mutex to set done, so it is not held during the log call.
  lock.unlock();
  // Gives up the close's place in the count, so that a hung close does not keep
  // wait_capture_threads_idle() from reaching zero.
  record->uncount();
  // This function is noexcept: an exception leaving the log call would end the process.
  try {
    ZUVO_WARN(kTarget, "mic_stream_close_stuck",
              {"waited_ms", std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()});
  } catch (...) {
  }
}

void set_stream_close_limit(std::chrono::milliseconds limit) noexcept {
  // Relaxed order is enough because no other data is published with the number. The limit is read
  // when a close begins, so a change also reaches captures that are already running.
  g_close_limit_ms.store(limit.count(), std::memory_order_relaxed);
}

std::chrono::milliseconds stream_close_limit() noexcept {
  return std::chrono::milliseconds(g_close_limit_ms.load(std::memory_order_relaxed));
}

}  // namespace detail

namespace {

struct ThreadState {
  std::optional<alsa::Device> device;  // the thread's own copy of the device handle
  MicInputConfig config;
  std::shared_ptr<detail::CallbackState> callbacks;
  std::shared_ptr<detail::StopSignal> stop;
  std::shared_ptr<Report> report;
};

// Covers one stream's whole life: build it under mic_lock, report, sleep without the lock until
// the stop signal, then close under the lock again. Holding the lock while capturing would block
// other device work, such as open_mic_device(), for as long as the capture lasts.
void run_mic_capture_thread(ThreadState state) noexcept {
  StartingFlag starting;
  try {
    std::optional<alsa::Stream> stream;
    std::string failure;
    {
      MicLockGuard lock;
      auto built = detail::build_mic_input_stream(*state.device, state.config, state.callbacks);
      if (built) {
        stream.emplace(std::move(*built));
      } else {
        failure = std::move(built).error();
      }
    }
    // Cleared before the report goes out. The spawner may act on the answer at once, and
    // open_mic_source() takes a set flag after a failure to mean that a build is still pending,
    // which would end its search for another device.
    starting.clear();
    if (stream) {
      state.report->send(Report::Outcome::Success);
      // Returns at once when the stop was sent earlier, as happens when the spawner timed out
      // during the build.
      state.stop->wait();
      // Ends the capture for the reader before the close begins, so a close that hangs does not
      // keep the reader waiting.
      state.callbacks->producer.stop();
      MicLockGuard lock;
      // The close runs on a clean-up thread; this thread waits for it under mic_lock, so that the
      // next device work begins after the device is closed, but not for ever: a close that hangs
      // in the library is left behind and the lock is released.
      detail::close_mic_stream(std::move(*stream), detail::stream_close_limit());
      stream.reset();
      state.device.reset();
    } else {
      state.report->send(Report::Outcome::Failure, std::move(failure));
      state.callbacks->producer.stop();
      MicLockGuard lock;
      // The thread's copy of the device is dropped under mic_lock, as release_mic_device() does
      // with the caller's.
      state.device.reset();
    }
  } catch (const std::exception& e) {
    ZUVO_ERROR(kTarget, "mic_capture_thread_failed", {"error", e.what()});
    // If nothing was reported yet, no outcome is sent from here; finish() below lets the waiter
    // see Ended.
    state.callbacks->producer.stop();
  } catch (...) {
    ZUVO_ERROR(kTarget, "mic_capture_thread_failed", {"error", "unknown exception"});
    state.callbacks->producer.stop();
  }
  // Does nothing after a normal build. After an exception it has to come before finish(), because
  // the spawner may return as soon as it is woken and joined, and the next start needs the flag
  // free.
  starting.clear();
  state.report->finish();
  // Drops the device copy, callbacks and signals before the thread is uncounted, so that an idle
  // count means this thread no longer holds them.
  state = ThreadState{};
  thread_ended();
}

}  // namespace

namespace detail {

void on_mic_stream_error(CallbackState& state, const alsa::StreamError& error) noexcept {
  // A failing log call must neither leave this noexcept function nor skip the producer.stop()
  // below.
  try {
    ZUVO_ERROR(kTarget, "mic_stream_error", {"error", error.display()});
  } catch (...) {
  }
  state.producer.stop();
}

zuvo::Result<alsa::Stream, std::string> build_mic_input_stream(
    const alsa::Device& device, const MicInputConfig& config,
    const std::shared_ptr<CallbackState>& callbacks) {
  const alsa::StreamConfig stream_config{config.channels, config.sample_rate, std::nullopt};
  // The callbacks own a share of the state, so it lives as long as the stream that calls them,
  // even one whose close was left behind.
  alsa::ErrorCallback on_error = [callbacks](const alsa::StreamError& e) {
    on_mic_stream_error(*callbacks, e);
  };
  // Makes the data callback for one sample type. It takes no arguments from which T could be
  // deduced, hence the explicit operator() calls below. The outer lambda only borrows callbacks,
  // but the callback it returns holds its own shared_ptr.
  auto data = [&callbacks]<class T>() -> alsa::InputCallback<T> {
    return [state = callbacks](std::span<const T> samples) { push_input_frames<T>(*state, samples); };
  };

  // A placeholder that is never reported: each supported format overwrites it and the default case
  // returns.
  zuvo::Result<alsa::Stream, alsa::BuildStreamError> built = zuvo::Err{alsa::BuildStreamError{}};
  switch (config.sample_format) {
    // The C++ type in each case must match the format, because it also selects the scale in
    // push_input_frames(). An I16 sample of 16384 becomes 16384 / 32768 = 0.5, and a stereo frame
    // of 16384 and 0 averages to 0.25.
    case alsa::SampleFormat::I8:
      built = device.build_input_stream<std::int8_t>(stream_config, data.operator()<std::int8_t>(), on_error);
      break;
    case alsa::SampleFormat::I16:
      built = device.build_input_stream<std::int16_t>(stream_config, data.operator()<std::int16_t>(), on_error);
      break;
    case alsa::SampleFormat::I32:
      built = device.build_input_stream<std::int32_t>(stream_config, data.operator()<std::int32_t>(), on_error);
      break;
    case alsa::SampleFormat::F32:
      built = device.build_input_stream<float>(stream_config, data.operator()<float>(), on_error);
      break;
    default: {
      const std::string name(alsa::sample_format_name(config.sample_format));
      ZUVO_ERROR(kTarget, "unsupported", {"sample_format", name});
      return zuvo::Err{"unsupported microphone sample format: " + name};
    }
  }
  if (!built) {
    const auto& error = built.error();
    ZUVO_ERROR(kTarget, "mic_stream_build_failed", {"error", error.display()},
               {"error.type", build_error_type(error.kind)});
    return zuvo::Err{"failed to build microphone stream: " + error.display()};
  }
  // A stream that does not start would leave the capture silent for ever: its failure fails the
  // start.
  if (auto started = built->play(); !started) {
    const auto& error = started.error();
    ZUVO_ERROR(kTarget, "mic_stream_start_failed", {"error", error.display()},
               {"error.type", control_error_type(error.kind)});
    std::string text = "failed to start microphone stream: " + error.display();
    // Closed through the bounded path, since letting the stream's destructor run here could hang
    // while the capture thread holds mic_lock.
    close_mic_stream(std::move(*built), stream_close_limit());
    return zuvo::Err{std::move(text)};
  }
  return std::move(*built);
}

zuvo::Result<MicCapture, CaptureError> spawn_mic_capture(const OpenedMic& mic,
                                                         std::chrono::steady_clock::duration report_timeout) {
  bool clear = false;
  // Claims the single start slot. Until the thread runs, each failing exit below has to store
  // false itself; afterwards the thread's StartingFlag does it. An early return that forgets this
  // would block later starts for good.
  if (!g_mic_stream_starting.compare_exchange_strong(clear, true, std::memory_order_acq_rel)) {
    return zuvo::Err{init_failed("previous microphone startup is still pending")};
  }
  if (!mic.device_handle) {
    g_mic_stream_starting.store(false, std::memory_order_release);
    return zuvo::Err{init_failed("no microphone device")};
  }
  auto ring = async_ring::SampleRing::create({});
  auto stop = std::make_shared<StopSignal>();
  auto report = std::make_shared<Report>();
  auto callbacks = std::make_shared<CallbackState>(mic.input_config.channels, std::move(ring.producer));

  std::thread thread;
  // Counted before the launch; both handlers below take it back, as no thread exists then to do
  // so.
  thread_started();
  try {
    // The thread gets its own copy of the device handle, so the caller may release the opened
    // microphone while the capture goes on.
    thread = std::thread(run_mic_capture_thread,
                         ThreadState{*mic.device_handle, mic.input_config, callbacks, stop, report});
  } catch (const std::system_error& e) {
    thread_ended();
    g_mic_stream_starting.store(false, std::memory_order_release);
    return zuvo::Err{init_failed(zuvo::runtime::os_error_text(e.code().value()))};
  } catch (const std::exception& e) {
    thread_ended();
    g_mic_stream_starting.store(false, std::memory_order_release);
    return zuvo::Err{init_failed(e.what())};
  }
  // From here the thread and its stream alone keep the callback state, and with it the ring's
  // producer, alive.
  callbacks.reset();

  auto [outcome, failure] = report->wait_for(report_timeout);
  switch (outcome) {
    case Report::Outcome::Success:
      // Nothing joins a running capture: the StopSignal held by MicCapture is the way to end it.
      thread.detach();
      return MicCapture(std::move(stop), std::move(ring.consumer), mic.input_config);
    case Report::Outcome::Failure:
      // Failure is sent before the thread drops its device, so the join ensures that the device
      // copy is gone on return. The thread takes mic_lock for that, so a caller holding mic_lock
      // here would deadlock.
      thread.join();
      return zuvo::Err{init_failed(std::move(failure))};
    case Report::Outcome::Ended:
      thread.join();
      return zuvo::Err{init_failed("microphone capture stopped during initialization")};
    case Report::Outcome::TimedOut:
      break;
  }
  // Nobody waits for this thread any more: it stops as soon as it has built its stream.
  stop->send();
  // The signal itself lives on in the thread's ThreadState. g_mic_stream_starting stays set until
  // the build returns, and new starts are refused until then.
  stop.reset();
  thread.detach();
  return zuvo::Err{init_failed("timed out while starting the microphone stream")};
}

std::size_t capture_threads_running() noexcept {
  std::lock_guard lock(live_threads().mutex);
  return live_threads().count;
}

bool wait_capture_threads_idle(std::chrono::milliseconds limit) {
  auto& live = live_threads();
  std::unique_lock lock(live.mutex);
  // Returns true at once when the count is already zero, and false when threads are left at the
  // limit.
  return live.idle.wait_for(lock, limit, [&] { return live.count == 0; });
}

}  // namespace detail

bool mic_stream_starting() noexcept { return g_mic_stream_starting.load(std::memory_order_acquire); }

zuvo::Result<OpenedMic, CaptureError> open_mic_device(const std::optional<std::string>& preferred,
                                                      const std::vector<std::string>& failed_devices) {
  // Held only while the device is chosen and opened; spawn_mic_capture() must run after it is
  // released, because the capture thread takes the same lock.
  MicLockGuard lock;
  return resolve_mic_device(preferred, failed_devices);
}

void release_mic_device(OpenedMic mic) {
  MicLockGuard lock;
  // Reset by hand because the parameter is destroyed after the guard: left to its destructor, the
  // handles would go outside mic_lock.
  mic.device_handle.reset();
  mic.host_handle.reset();
}

MicCapture::MicCapture(std::shared_ptr<detail::StopSignal> stop, async_ring::SampleConsumer consumer,
                       MicInputConfig config) noexcept
    : stop_(std::move(stop)), consumer_(std::move(consumer)), config_(config) {}

MicCapture& MicCapture::operator=(MicCapture&& other) noexcept {
  if (this != &other) {
    // The running capture has to be told before its signal is replaced. Merely dropping the
    // pointer sends nothing, and that capture thread would wait on with its device open.
    this->stop();
    stop_ = std::move(other.stop_);
    consumer_ = std::move(other.consumer_);
    config_ = other.config_;
  }
  return *this;
}

MicCapture::~MicCapture() { stop(); }

void MicCapture::stop() noexcept {
  // Only signals and does not wait for the device to close. A second call, or one on a moved-from
  // capture, finds stop_ empty and does nothing.
  if (stop_) stop_->send();
  stop_.reset();
}

zuvo::Result<MicCapture, CaptureError> spawn_mic_capture(const OpenedMic& mic) {
  return detail::spawn_mic_capture(mic, detail::kReportTimeout);
}

zuvo::Result<async_ring::ChunkReader, async_ring::ReaderError> mic_chunk_reader(
    MicCapture capture, std::uint32_t target_rate, std::uint64_t chunk_frames) {
  // The consumer and the rate are taken out before the capture moves into its shared owner below.
  async_ring::SampleConsumer consumer = std::move(capture.consumer_);
  const std::uint32_t device_rate = capture.sample_rate();
  // The reader keeps the capture (its stop signal) alive; dropping the reader stops it.
  auto owner = std::make_shared<MicCapture>(std::move(capture));
  return async_ring::ChunkReaderBuilder(std::move(consumer))
      .label("mic_samples_dropped")
      .device_rate(device_rate)
      .target_rate(target_rate)
      .chunk_frames(chunk_frames)
      .guard(std::move(owner))
      .build();
}

zuvo::Result<async_ring::ChunkReader, CaptureError> start_mic_only_capture(
    const std::optional<std::string>& preferred, std::uint32_t target_rate) {
  // One attempt with no exclusions: if this device fails to start, no other one is tried.
  auto opened = open_mic_device(preferred, {});
  if (!opened) return zuvo::Err{std::move(opened).error()};
  auto capture = spawn_mic_capture(*opened);
  if (!capture) {
    release_mic_device(std::move(*opened));
    return zuvo::Err{std::move(capture).error()};
  }
  auto reader = mic_chunk_reader(std::move(*capture), target_rate, 4800);
  // The reader does not need these handles, since the capture thread works on its own copy.
  release_mic_device(std::move(*opened));
  if (!reader) return zuvo::Err{CaptureError(CaptureError::Kind::MicStreamSetupFailed)};
  return std::move(*reader);
}

capture::recovery::StartResult open_mic_source(const std::optional<std::string>& device,
                                               const std::vector<std::string>& failed_devices,
                                               std::uint64_t chunk_frames, std::uint32_t sample_rate) {
  using capture::recovery::StartedSource;
  // Refuses before any device is touched, as spawn_mic_capture() would refuse anyway while the
  // flag is set.
  if (mic_stream_starting()) {
    return zuvo::Err{init_failed("previous microphone startup is still pending")};
  }
  std::vector<std::string> excluded = failed_devices;
  auto opened = open_mic_device(device, excluded);
  // If nothing opens with the earlier failures excluded, they are forgotten and the choice is made
  // once more, so a device that failed before gets another chance.
  if (!opened && !excluded.empty()) {
    excluded.clear();
    opened = open_mic_device(device, excluded);
  }
  if (!opened) return zuvo::Err{std::move(opened).error()};

  // Each failed start adds that device's name to excluded and asks for another. If A fails, the
  // next open gets {A}; if B then fails, it gets {A, B}. The loop ends with a started capture, a
  // start still pending, or an open that returns an error.
  for (;;) {
    // Read while the device handle is still there; release_mic_device() takes it away.
    std::string name = mic_source_name(*opened->device_handle);
    auto capture = spawn_mic_capture(*opened);
    if (capture) {
      auto reader = mic_chunk_reader(std::move(*capture), sample_rate, chunk_frames);
      release_mic_device(std::move(*opened));
      // A reader that cannot be built ends the search, unlike a failed start, which moves on to
      // the next device.
      if (!reader) return zuvo::Err{CaptureError(CaptureError::Kind::MicStreamSetupFailed)};
      return StartedSource{std::move(name), std::move(*reader)};
    }
    excluded.push_back(std::move(name));
    // Another attempt now would be refused as still pending, so the error from this start is
    // returned instead of being hidden by that one.
    if (mic_stream_starting()) {  // a capture thread is still building after a time-out
      release_mic_device(std::move(*opened));
      return zuvo::Err{std::move(capture).error()};
    }
    release_mic_device(std::move(*opened));
    opened = open_mic_device(device, excluded);
    if (!opened) return zuvo::Err{std::move(opened).error()};
  }
}

capture::recovery::StartResult open_preferred_mic_source(const std::string& device,
                                                         std::uint64_t chunk_frames,
                                                         std::uint32_t sample_rate) {
  using capture::recovery::StartedSource;
  if (mic_stream_starting()) {
    return zuvo::Err{init_failed("previous microphone startup is still pending")};
  }
  // Every other candidate counts as failed: the choice tries this device alone.
  auto others = detail::candidates_besides(device);
  // No list means that no input device is listed under this name, so nothing is opened.
  if (!others) return zuvo::Err{CaptureError(CaptureError::Kind::MicOpenFailed)};
  // With A wanted and B and C also listed, the exclusions are B and C, so the choice cannot slip
  // to one of them.
  auto opened = open_mic_device(device, *others);
  if (!opened) return zuvo::Err{std::move(opened).error()};
  std::string name = mic_source_name(*opened->device_handle);
  auto capture = spawn_mic_capture(*opened);
  // No fallback, unlike open_mic_source(): the caller asked for this device and gets its failure.
  if (!capture) {
    release_mic_device(std::move(*opened));
    return zuvo::Err{std::move(capture).error()};
  }
  auto reader = mic_chunk_reader(std::move(*capture), sample_rate, chunk_frames);
  release_mic_device(std::move(*opened));
  if (!reader) return zuvo::Err{CaptureError(CaptureError::Kind::MicStreamSetupFailed)};
  return StartedSource{std::move(name), std::move(*reader)};
}

}  // namespace zuvo_audio_actual::mic
