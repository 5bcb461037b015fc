/*
 * Runs ALSA streams: build_stream() opens and configures the PCM and starts a thread in
 * Impl::run(), paused. play(), pause() and the destructor go through Impl::control(), which stores
 * a command under a mutex, wakes the thread through an eventfd and waits for its answer. While it
 * runs, that thread alone operates the PCM: loop() polls, then read_period() or write_periods()
 * moves samples between the PCM and the data callback through scratch. A failure in loop() goes to
 * the error callback and ends the thread; a failure while starting goes back to play(), and the
 * thread stays alive.
 */
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "pcm.hpp"

namespace zuvo::alsa {
namespace {

// Wake-ups in a row in which the PCM was reported ready but moved no frame: past this the
// device is taken to be broken, so that the thread never spins.
constexpr int kMaxIdleWakeups = 10000;

// The default buffer: 500 ms in periods of 100 ms.
constexpr unsigned kDefaultPeriodUs = 100000;
constexpr unsigned kDefaultBufferUs = 500000;

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

// Lives on the heap behind Stream's pointer, so its address, which the thread holds, stays the
// same when the Stream is moved. What build_stream() fills in is set before the thread starts and
// needs no lock; pcm and scratch then belong to the thread until it is joined.
struct Stream::Impl {
  enum class Command { None, Play, Pause, Quit };
  // Progress resets the count of idle wake-ups, Idle adds to it, and Failed means that step_error
  // holds the reason.
  enum class Step { Progress, Idle, Failed };

  std::string id;
  snd_pcm_stream_t direction = SND_PCM_STREAM_CAPTURE;
  detail::PcmHandle pcm;
  SupportedStreamConfig config;
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer = 0;
  std::vector<std::byte> scratch;  // one period of interleaved samples
  std::function<void(const void*, std::size_t)> input;
  OutputCallback output;
  ErrorCallback on_error;
  int wake_fd = -1;
  std::thread thread;

  std::mutex call_mutex;  // one control call at a time
  std::mutex mutex;       // guards the fields below
  std::condition_variable cv;
  Command command = Command::None;
  bool command_done = false;
  std::optional<StreamControlError> command_error;
  bool thread_ended = false;
  // Kept after the thread's end, so that later play() and pause() calls can say why they fail.
  std::optional<std::string> failure_text;
  std::optional<StreamError> step_error;  // I/O thread only

  ~Impl() {
    // No thread exists if build_stream() gave up early, so there is nobody to answer Quit.
    // Otherwise the join must come before the PCM and the eventfd are closed, as the thread polls
    // both.
    if (thread.joinable()) {
      (void)control(Command::Quit);
      thread.join();
    }
    if (pcm) snd_pcm_drop(pcm.get());
    pcm.reset();
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // Hands one command to the thread and waits until it is carried out; no value means success. It
  // must not run on the I/O thread, which would wait for its own answer.
  std::optional<StreamControlError> control(Command c) {
    // Held across the whole exchange: there is one command slot and one answer, so a second caller
    // must wait until the first has its result.
    std::lock_guard call(call_mutex);
    std::unique_lock lock(mutex);
    // The thread sets this last, so a command posted now would find no reader; the recorded
    // failure is returned instead.
    if (thread_ended) {
      return StreamControlError{StreamControlError::Kind::DeviceNotAvailable,
                                failure_text.value_or("the stream has ended")};
    }
    command = c;
    command_done = false;
    command_error.reset();
    lock.unlock();
    const std::uint64_t one = 1;
    if (::write(wake_fd, &one, sizeof one) < 0) {
      const int e = errno;
      lock.lock();
      // Withdraws the command, so that a later wake-up does not carry it out after the caller was
      // told it failed.
      command = Command::None;
      return StreamControlError{StreamControlError::Kind::BackendSpecific, "eventfd write: " + system_text(e)};
    }
    lock.lock();
    // The thread may fail on its own before it sees the command; thread_ended ends the wait then.
    cv.wait(lock, [&] { return command_done || thread_ended; });
    if (!command_done) {
      return StreamControlError{StreamControlError::Kind::DeviceNotAvailable,
                                failure_text.value_or("the stream has ended")};
    }
    command_done = false;
    return command_error;
  }

  // ---- the I/O thread ----

  void run() noexcept {
    try {
      loop();
    } catch (const std::exception& e) {
      fail(StreamError{StreamError::Kind::BackendSpecific, std::string("stream thread failed: ") + e.what()});
    } catch (...) {
      fail(StreamError{StreamError::Kind::BackendSpecific, "stream thread failed"});
    }
    {
      // Comes after fail(), so waiting control() calls are released only when failure_text is set
      // and the error callback has returned.
      std::lock_guard lock(mutex);
      thread_ended = true;
    }
    cv.notify_all();
  }

  void fail(StreamError error) noexcept {
    try {
      {
        std::lock_guard lock(mutex);
        failure_text = error.display();
      }
      if (on_error) on_error(error);
    } catch (...) {
      // The error callback is the stream's last word; nothing may escape the thread.
    }
  }

  void fail_call(std::string_view call, int err) { fail(stream_error(call, err)); }

  StreamError stream_error(std::string_view call, int err) const {
    const auto kind = detail::is_device_gone(err) ? StreamError::Kind::DeviceNotAvailable
                                                  : StreamError::Kind::BackendSpecific;
    return StreamError{kind, detail::call_error(call, id, err)};
  }

  // Records why an I/O step failed; the caller reports it.
  Step fault(std::string_view call, int err) {
    // Stored rather than reported, because the same I/O steps serve loop(), which calls the error
    // callback, and start(), whose error goes back to play().
    step_error = stream_error(call, err);
    return Step::Failed;
  }

  void loop() {
    const int count = snd_pcm_poll_descriptors_count(pcm.get());
    if (count < 0) return fail_call("snd_pcm_poll_descriptors_count", count);
    std::vector<pollfd> fds(1 + static_cast<std::size_t>(count));
    bool running = false;
    int idle = 0;
    for (;;) {
      fds[0] = pollfd{wake_fd, POLLIN, 0};
      nfds_t n = 1;
      // While paused only the eventfd is polled, so the thread sleeps until a command comes and a
      // stopped PCM cannot wake it.
      if (running) {
        const int got = snd_pcm_poll_descriptors(pcm.get(), fds.data() + 1, static_cast<unsigned>(count));
        if (got < 0) return fail_call("snd_pcm_poll_descriptors", got);
        n += static_cast<nfds_t>(got);
      }
      if (::poll(fds.data(), n, -1) < 0) {
        if (errno == EINTR) continue;
        return fail(StreamError{StreamError::Kind::BackendSpecific, "poll: " + system_text(errno)});
      }
      // Commands go before samples. The PCM's events of this round are dropped, since the command
      // may have stopped or started it; the next poll reports them again if they still hold.
      if (fds[0].revents != 0) {
        // The read below sets the eventfd's counter back to zero; without it each later poll()
        // would return at once.
        std::uint64_t value = 0;
        (void)::read(wake_fd, &value, sizeof value);
        Command c;
        {
          std::lock_guard lock(mutex);
          c = command;
          command = Command::None;
        }
        if (c == Command::None) continue;
        std::optional<StreamControlError> result;
        switch (c) {
          case Command::Play:
            if (!running) {
              result = start();
              // After a failed start the stream stays paused and the thread alive, so play() may
              // be tried again.
              running = !result.has_value();
              idle = 0;
            }
            break;
          case Command::Pause:
            if (running) snd_pcm_drop(pcm.get());
            running = false;
            break;
          case Command::Quit:
          case Command::None:
            snd_pcm_drop(pcm.get());
            running = false;
            break;
        }
        {
          std::lock_guard lock(mutex);
          command_error = std::move(result);
          command_done = true;
        }
        cv.notify_all();
        if (c == Command::Quit) return;
        continue;
      }
      if (!running) continue;
      unsigned short revents = 0;
      const int err = snd_pcm_poll_descriptors_revents(pcm.get(), fds.data() + 1,
                                                       static_cast<unsigned>(n - 1), &revents);
      if (err < 0) return fail_call("snd_pcm_poll_descriptors_revents", err);
      if (revents == 0) {
        // With the limit of 10,000, the 10,001st idle wake-up in a row ends the stream. Wake-ups
        // without events and steps that move nothing share this count.
        if (++idle > kMaxIdleWakeups) return idle_failure();
        continue;
      }
      // Error events are not sorted out here: the read or write that follows returns the code,
      // which tells a recoverable overrun or underrun from a lost device.
      const Step step = direction == SND_PCM_STREAM_CAPTURE ? read_period() : write_periods();
      if (step == Step::Failed) return fail(std::move(*step_error));
      if (step == Step::Progress) {
        idle = 0;
      } else if (++idle > kMaxIdleWakeups) {
        return idle_failure();
      }
    }
  }

  void idle_failure() {
    fail(StreamError{StreamError::Kind::BackendSpecific,
                     "the device keeps signalling readiness without moving data (" + id + ")"});
  }

  std::optional<StreamControlError> start() {
    const snd_pcm_state_t state = snd_pcm_state(pcm.get());
    int err = 0;
    // Setting the hardware parameters leaves the PCM prepared, so the first play() skips this;
    // after a pause has dropped it, it must be prepared again.
    if (state != SND_PCM_STATE_PREPARED) {
      if ((err = snd_pcm_prepare(pcm.get())) < 0) return control_error("snd_pcm_prepare", err);
    }
    if (direction == SND_PCM_STREAM_PLAYBACK) {
      // Fill the buffer before starting so that playback does not begin with an underrun.
      if (write_periods() == Step::Failed) {
        const auto kind = step_error->kind == StreamError::Kind::DeviceNotAvailable
                              ? StreamControlError::Kind::DeviceNotAvailable
                              : StreamControlError::Kind::BackendSpecific;
        StreamControlError error{kind, std::move(step_error->text)};
        step_error.reset();
        return error;
      }
      // The write that filled the buffer to the start threshold has already started the PCM;
      // starting it again would fail.
      if (snd_pcm_state(pcm.get()) == SND_PCM_STATE_RUNNING) return std::nullopt;
    }
    if ((err = snd_pcm_start(pcm.get())) < 0) return control_error("snd_pcm_start", err);
    return std::nullopt;
  }

  StreamControlError control_error(std::string_view call, int err) const {
    const auto kind = detail::is_device_gone(err) ? StreamControlError::Kind::DeviceNotAvailable
                                                  : StreamControlError::Kind::BackendSpecific;
    return StreamControlError{kind, detail::call_error(call, id, err)};
  }

  Step read_period() {
    // Takes at most one period and leaves further frames for a later round. With 4,800 frames of 2
    // channels the callback gets 9,600 samples, and fewer if the read is short.
    const snd_pcm_sframes_t got = snd_pcm_readi(pcm.get(), scratch.data(), period);
    if (got > 0) {
      input(scratch.data(), static_cast<std::size_t>(got) * config.channels);
      return Step::Progress;
    }
    if (got == 0 || got == -EAGAIN) return Step::Idle;
    if (got == -EPIPE) {  // overrun: start again
      // After an overrun snd_pcm_recover() only prepares the PCM; without the explicit start that
      // follows, poll() would wait on a capture that is not running.
      int err = snd_pcm_recover(pcm.get(), static_cast<int>(got), 1);
      if (err < 0) return fault("snd_pcm_recover", err);
      if ((err = snd_pcm_start(pcm.get())) < 0) return fault("snd_pcm_start", err);
      return Step::Progress;
    }
    return fault("snd_pcm_readi", static_cast<int>(got));
  }

  Step write_periods() {
    // Set by a recovery as well as by a write, so that an underrun does not count as an idle
    // wake-up.
    bool moved = false;
    // Fills the buffer period by period: 24,000 free frames with a period of 4,800 give five
    // callbacks. It stops once less than a period is free, so the callback is asked for whole
    // periods only.
    for (;;) {
      snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm.get());
      if (avail == -EPIPE) {  // underrun: prepare again; the writes below restart playback
        const int err = snd_pcm_recover(pcm.get(), static_cast<int>(avail), 1);
        if (err < 0) return fault("snd_pcm_recover", err);
        moved = true;
        continue;
      }
      if (avail < 0) return fault("snd_pcm_avail_update", static_cast<int>(avail));
      if (static_cast<snd_pcm_uframes_t>(avail) < period) return moved ? Step::Progress : Step::Idle;
      output(OutputBuffer{scratch.data(), period * config.channels, config.sample_format});
      const snd_pcm_sframes_t wrote = snd_pcm_writei(pcm.get(), scratch.data(), period);
      if (wrote == -EAGAIN) return moved ? Step::Progress : Step::Idle;
      if (wrote == -EPIPE) {
        const int err = snd_pcm_recover(pcm.get(), static_cast<int>(wrote), 1);
        if (err < 0) return fault("snd_pcm_recover", err);
        moved = true;
        continue;
      }
      if (wrote < 0) return fault("snd_pcm_writei", static_cast<int>(wrote));
      moved = true;
    }
  }
};

namespace {

BuildStreamError build_error(BuildStreamError::Kind kind, std::string_view call,
                             std::string_view id, int err) {
  return BuildStreamError{kind, detail::call_error(call, id, err)};
}

// Asks for exactly the given format, channels and rate, and fails rather than settle for others;
// only period and buffer may come out different. Early returns need no cleanup: the handles and
// Impl's destructor release what is open.
zuvo::Result<Stream, BuildStreamError> build_stream(
    const std::string& id, snd_pcm_stream_t direction, const StreamConfig& config,
    SampleFormat format, std::function<void(const void*, std::size_t)> input,
    OutputCallback output, ErrorCallback on_error) {
  using Kind = BuildStreamError::Kind;
  if (config.channels == 0 || config.sample_rate == 0 ||
      (config.buffer_frames && *config.buffer_frames == 0)) {
    return zuvo::Err{BuildStreamError{Kind::InvalidArgument, "channels, rate and buffer size must be positive"}};
  }
  if ((direction == SND_PCM_STREAM_CAPTURE && !input) ||
      (direction == SND_PCM_STREAM_PLAYBACK && !output)) {
    return zuvo::Err{BuildStreamError{Kind::InvalidArgument, "no data callback"}};
  }
  const snd_pcm_format_t alsa_format = detail::to_alsa(format);
  if (alsa_format == SND_PCM_FORMAT_UNKNOWN) {
    return zuvo::Err{BuildStreamError{Kind::StreamConfigNotSupported,
                                       "ALSA has no " + std::string(sample_format_name(format)) + " format"}};
  }

  auto impl = std::make_unique<Stream::Impl>();
  impl->id = id;
  impl->direction = direction;
  impl->input = std::move(input);
  impl->output = std::move(output);
  impl->on_error = std::move(on_error);

  snd_pcm_t* raw = nullptr;
  // Non-blocking mode also holds for later reads and writes: they return EAGAIN instead of
  // blocking the thread, which must stay open to commands.
  int err = snd_pcm_open(&raw, id.c_str(), direction, SND_PCM_NONBLOCK);
  if (err < 0) {
    return zuvo::Err{build_error(detail::is_device_gone(err) ? Kind::DeviceNotAvailable : Kind::BackendSpecific,
                                  "snd_pcm_open", id, err)};
  }
  impl->pcm.reset(raw);
  snd_pcm_t* pcm = raw;

  snd_pcm_hw_params_t* hw_raw = nullptr;
  if ((err = snd_pcm_hw_params_malloc(&hw_raw)) < 0) {
    return zuvo::Err{build_error(Kind::BackendSpecific, "snd_pcm_hw_params_malloc", id, err)};
  }
  detail::HwParams hw(hw_raw);
  if ((err = snd_pcm_hw_params_any(pcm, hw.get())) < 0) {
    return zuvo::Err{build_error(Kind::BackendSpecific, "snd_pcm_hw_params_any", id, err)};
  }
  if ((err = snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
    return zuvo::Err{build_error(Kind::StreamConfigNotSupported, "snd_pcm_hw_params_set_access", id, err)};
  }
  if ((err = snd_pcm_hw_params_set_format(pcm, hw.get(), alsa_format)) < 0) {
    return zuvo::Err{build_error(Kind::StreamConfigNotSupported, "snd_pcm_hw_params_set_format", id, err)};
  }
  if ((err = snd_pcm_hw_params_set_channels(pcm, hw.get(), config.channels)) < 0) {
    return zuvo::Err{build_error(Kind::StreamConfigNotSupported, "snd_pcm_hw_params_set_channels", id, err)};
  }
  if ((err = snd_pcm_hw_params_set_rate(pcm, hw.get(), config.sample_rate, 0)) < 0) {
    return zuvo::Err{build_error(Kind::StreamConfigNotSupported, "snd_pcm_hw_params_set_rate", id, err)};
  }
  if (config.buffer_frames) {
    snd_pcm_uframes_t buffer = *config.buffer_frames;
    // Four periods per buffer: 1,024 frames give periods of 256, and a buffer under 4 frames still
    // asks for a period of 1 instead of 0.
    snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(1, buffer / 4);
    int dir = 0;
    (void)snd_pcm_hw_params_set_period_size_near(pcm, hw.get(), &period, &dir);
    (void)snd_pcm_hw_params_set_buffer_size_near(pcm, hw.get(), &buffer);
  } else {
    // Long periods: the I/O thread, and a sound server's plugin behind the PCM, wake once per
    // period, and each wake-up costs CPU. Five periods of slack keep a late wake-up from
    // overrunning. A caller that needs less latency passes a buffer size.
    unsigned period_us = kDefaultPeriodUs;
    // At 48,000 Hz the two defaults ask for periods of 4,800 frames and a buffer of 24,000.
    unsigned buffer_us = kDefaultBufferUs;
    int dir = 0;
    (void)snd_pcm_hw_params_set_period_time_near(pcm, hw.get(), &period_us, &dir);
    dir = 0;
    (void)snd_pcm_hw_params_set_buffer_time_near(pcm, hw.get(), &buffer_us, &dir);
  }
  if ((err = snd_pcm_hw_params(pcm, hw.get())) < 0) {
    return zuvo::Err{build_error(detail::is_device_gone(err) ? Kind::DeviceNotAvailable : Kind::BackendSpecific,
                                  "snd_pcm_hw_params", id, err)};
  }
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer = 0;
  int dir = 0;
  // The device may have rounded both sizes, so what was really set is read back. The steps below
  // rely on these values, and a period of 0 would divide by zero in the start threshold.
  if ((err = snd_pcm_hw_params_get_period_size(hw.get(), &period, &dir)) < 0 ||
      (err = snd_pcm_hw_params_get_buffer_size(hw.get(), &buffer)) < 0 || period == 0) {
    return zuvo::Err{build_error(Kind::BackendSpecific, "snd_pcm_hw_params_get_period_size", id, err < 0 ? err : -EINVAL)};
  }

  snd_pcm_sw_params_t* sw_raw = nullptr;
  if ((err = snd_pcm_sw_params_malloc(&sw_raw)) < 0) {
    return zuvo::Err{build_error(Kind::BackendSpecific, "snd_pcm_sw_params_malloc", id, err)};
  }
  detail::SwParams sw(sw_raw);
  // With avail_min at one period, poll() reports the PCM ready only when a full period can be
  // moved, which is what write_periods() waits for.
  if ((err = snd_pcm_sw_params_current(pcm, sw.get())) < 0 ||
      (err = snd_pcm_sw_params_set_avail_min(pcm, sw.get(), period)) < 0) {
    return zuvo::Err{build_error(Kind::BackendSpecific, "snd_pcm_sw_params_set_avail_min", id, err)};
  }
  if (direction == SND_PCM_STREAM_PLAYBACK) {
    // Playback starts by itself once the buffer is full (after play() or an underrun).
    const snd_pcm_uframes_t threshold = std::max(period, (buffer / period) * period);
    // Rounding down to whole periods matters because write_periods() asks for nothing smaller: a
    // buffer of 1,000 with periods of 300 is filled to 900, and a threshold of 1,000 would never
    // be reached.
    if ((err = snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), threshold)) < 0) {
      return zuvo::Err{build_error(Kind::BackendSpecific, "snd_pcm_sw_params_set_start_threshold", id, err)};
    }
  }
  if ((err = snd_pcm_sw_params(pcm, sw.get())) < 0) {
    return zuvo::Err{build_error(Kind::BackendSpecific, "snd_pcm_sw_params", id, err)};
  }

  impl->config = SupportedStreamConfig{config.channels, config.sample_rate, format};
  impl->period = period;
  impl->buffer = buffer;
  // Sized once here, so the thread need not allocate for samples: 4,800 frames of 2 channels at 4
  // bytes take 38,400 bytes.
  impl->scratch.resize(period * config.channels * sample_size(format));
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) {
    return zuvo::Err{BuildStreamError{Kind::BackendSpecific, "eventfd: " + system_text(errno)}};
  }
  try {
    Stream::Impl* raw_impl = impl.get();
    // Started last, when the fields it reads without a lock are all set.
    impl->thread = std::thread([raw_impl] {
      // Named so that its share of the CPU can be told apart from its creator's.
      pthread_setname_np(pthread_self(),
                         raw_impl->direction == SND_PCM_STREAM_CAPTURE ? "alsa-capture" : "alsa-playback");
      raw_impl->run();
    });
  } catch (const std::system_error& e) {
    return zuvo::Err{BuildStreamError{Kind::BackendSpecific,
                                       "cannot create the stream thread: " + e.code().message()}};
  }
  return Stream(std::move(impl));
}

}  // namespace

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Stream::Stream(Stream&&) noexcept = default;
// Assigning over a live stream destroys its old Impl, which stops that PCM and joins its thread. A
// moved-from Stream has no Impl, so it may only be destroyed or assigned to.
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

zuvo::Result<void, StreamControlError> Stream::play() {
  if (auto err = impl_->control(Impl::Command::Play)) return zuvo::Err{std::move(*err)};
  return {};
}

zuvo::Result<void, StreamControlError> Stream::pause() {
  if (auto err = impl_->control(Impl::Command::Pause)) return zuvo::Err{std::move(*err)};
  return {};
}

const SupportedStreamConfig& Stream::config() const noexcept { return impl_->config; }
std::uint32_t Stream::period_frames() const noexcept { return static_cast<std::uint32_t>(impl_->period); }
std::uint32_t Stream::buffer_frames() const noexcept { return static_cast<std::uint32_t>(impl_->buffer); }

template <class T>
zuvo::Result<Stream, BuildStreamError> Device::build_input_stream(const StreamConfig& config,
                                                              InputCallback<T> data,
                                                              ErrorCallback error) const {
  std::function<void(const void*, std::size_t)> raw;
  // An empty callback stays empty: wrapped in the lambda it would look valid, and build_stream()
  // could no longer refuse it.
  if (data) {
    raw = [cb = std::move(data)](const void* samples, std::size_t count) {
      cb(std::span<const T>(static_cast<const T*>(samples), count));
    };
  }
  return build_stream(id_, SND_PCM_STREAM_CAPTURE, config, sample_format_of<T>(), std::move(raw),
                      nullptr, std::move(error));
}

// The template's body is in this source only, so callers can link just the types instantiated
// here; a new sample type needs an instantiation and a sample_format_of() specialization.
template zuvo::Result<Stream, BuildStreamError> Device::build_input_stream<std::int8_t>(
    const StreamConfig&, InputCallback<std::int8_t>, ErrorCallback) const;
template zuvo::Result<Stream, BuildStreamError> Device::build_input_stream<std::int16_t>(
    const StreamConfig&, InputCallback<std::int16_t>, ErrorCallback) const;
template zuvo::Result<Stream, BuildStreamError> Device::build_input_stream<std::int32_t>(
    const StreamConfig&, InputCallback<std::int32_t>, ErrorCallback) const;
template zuvo::Result<Stream, BuildStreamError> Device::build_input_stream<float>(
    const StreamConfig&, InputCallback<float>, ErrorCallback) const;

zuvo::Result<Stream, BuildStreamError> Device::build_output_stream(const StreamConfig& config,
                                                               SampleFormat format,
                                                               OutputCallback data,
                                                               ErrorCallback error) const {
  return build_stream(id_, SND_PCM_STREAM_PLAYBACK, config, format, nullptr, std::move(data),
                      std::move(error));
}

}  // namespace zuvo::alsa
