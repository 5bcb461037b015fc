// The PipeWire back end of system-audio capture: a capture stream on the monitor of the chosen
// output device, run by its own PipeWire main loop on a thread of its own.
//
// Threads: run_pipewire_capture_thread is the body of the back-end thread; the state and
// parameter callbacks and on_terminate run on it. on_pipewire_process runs on PipeWire's
// real-time data thread: no allocation, lock or log there.
#pragma once

#include <spa/buffer/buffer.h>
#include <spa/pod/pod.h>
#include <spa/utils/defs.h>
#include <pipewire/stream.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>

#include "speaker/linux/backend_common.hpp"
#include "zuvo/audio_actual/async_ring.hpp"

struct pw_main_loop;

namespace zuvo_audio_actual::speaker::linux {

// Terminate messages into a PipeWire main loop: a count behind a mutex and a close-on-exec pipe
// whose read end the loop watches. The first message of a batch writes one byte.
class TerminateChannel {
 public:
  // The error is the system's text when the pipe cannot be made.
  static std::variant<std::shared_ptr<TerminateChannel>, std::string> create();
  ~TerminateChannel();
  TerminateChannel(const TerminateChannel&) = delete;
  TerminateChannel& operator=(const TerminateChannel&) = delete;

  int read_fd() const noexcept { return read_fd_; }

  // Loop thread, when the read end is readable: takes one byte and returns the number of
  // pending messages, resetting it to 0.
  std::uint32_t take() noexcept;

 private:
  friend void send_terminate(TerminateChannel& channel) noexcept;
  TerminateChannel(int read_fd, int write_fd) noexcept : read_fd_(read_fd), write_fd_(write_fd) {}

  std::mutex mutex_;
  std::uint32_t pending_ = 0;
  int read_fd_;
  int write_fd_;
};

// Queues one terminate message (any thread). A failed write is ignored.
void send_terminate(TerminateChannel& channel) noexcept;

// What the start hands the PipeWire thread.
struct PipeWireThreadItems {
  StartReportChannel::Sender report;
  async_ring::SampleProducer ring;
  std::shared_ptr<TerminateChannel> terminate;
  FaultFlag fault;  // set when the body is left by an exception
};

// The body of the PipeWire thread. Reports its start once (success when the stream streams at a
// known rate), runs until a terminate message or the stream's error state, and always leaves
// with the ring stopped so that the reader ends.
void run_pipewire_capture_thread(PipeWireThreadItems items) noexcept;

// The valid bytes of a buffer's data block: from the chunk's offset, bounded by the block's
// size. Empty when the block has no memory or no chunk. Real-time safe.
std::span<const std::byte> chunk_bytes(const spa_data& block) noexcept;

// The stream's callbacks; `data` is the stream state owned by the PipeWire thread.
void on_pipewire_state(void* data, pw_stream_state old_state, pw_stream_state new_state,
                       const char* error) noexcept;
void on_pipewire_format(void* data, std::uint32_t id, const spa_pod* param) noexcept;
void on_pipewire_process(void* data) noexcept;
// The terminate channel's callback on the main loop; `data` is the stream state.
void on_terminate(void* data, int fd, std::uint32_t mask) noexcept;

}  // namespace zuvo_audio_actual::speaker::linux
