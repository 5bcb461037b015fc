// Owners for the libpulse handles that the system-audio side uses, and a client connection
// (threaded main loop + context) that the target choice and the monitor capture share.
//
// Thread: a PulseClient is made, used and destroyed on one ordinary thread, never on the
// main loop's own thread. Destroying it stops the main loop thread first, then releases the
// context and the loop.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>
#include <variant>

namespace zuvo_audio_actual::speaker::linux {

struct PaThreadedMainloopDeleter {
  void operator()(pa_threaded_mainloop* loop) const noexcept { pa_threaded_mainloop_free(loop); }
};
struct PaContextDeleter {
  void operator()(pa_context* context) const noexcept { pa_context_unref(context); }
};
struct PaStreamDeleter {
  void operator()(pa_stream* stream) const noexcept { pa_stream_unref(stream); }
};
struct PaOperationDeleter {
  void operator()(pa_operation* operation) const noexcept { pa_operation_unref(operation); }
};

using PaThreadedMainloopPtr = std::unique_ptr<pa_threaded_mainloop, PaThreadedMainloopDeleter>;
using PaContextPtr = std::unique_ptr<pa_context, PaContextDeleter>;
using PaStreamPtr = std::unique_ptr<pa_stream, PaStreamDeleter>;
using PaOperationPtr = std::unique_ptr<pa_operation, PaOperationDeleter>;

// Holds the main-loop lock for its scope. Never used on the main loop's own thread.
class PaLoopLock {
 public:
  explicit PaLoopLock(pa_threaded_mainloop* loop) noexcept : loop_(loop) {
    pa_threaded_mainloop_lock(loop_);
  }
  ~PaLoopLock() { pa_threaded_mainloop_unlock(loop_); }
  PaLoopLock(const PaLoopLock&) = delete;
  PaLoopLock& operator=(const PaLoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A context connected to the default server on a started threaded main loop.
class PulseClient {
 public:
  // Creates the loop and a context named `client_name` that never exchanges audio through
  // shared memory, connects it to the default server (never autospawning one) and starts the
  // loop. On failure the error is one of
  // "Failed to create PulseAudio mainloop", "Failed to create PulseAudio context",
  // "Failed to connect to PulseAudio", "Failed to start PulseAudio mainloop".
  static std::variant<std::unique_ptr<PulseClient>, std::string> connect(const char* client_name);

  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;
  ~PulseClient();

  pa_threaded_mainloop* loop() const noexcept { return loop_.get(); }
  pa_context* context() const noexcept { return context_.get(); }

  // Disconnects the context under the main-loop lock.
  void disconnect() noexcept;
  // Stops the main loop's thread (idempotent). Afterwards nothing needs the lock.
  void stop() noexcept;

 private:
  PulseClient() = default;

  PaThreadedMainloopPtr loop_;
  PaContextPtr context_;
  bool running_ = false;
};

}  // namespace zuvo_audio_actual::speaker::linux
