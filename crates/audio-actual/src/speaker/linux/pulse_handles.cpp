#include "speaker/linux/pulse_handles.hpp"

namespace zuvo_audio_actual::speaker::linux {

std::variant<std::unique_ptr<PulseClient>, std::string> PulseClient::connect(
    const char* client_name) {
  std::unique_ptr<PulseClient> client(new PulseClient());
  client->loop_.reset(pa_threaded_mainloop_new());
  if (!client->loop_) return std::string("Failed to create PulseAudio mainloop");
  client->context_.reset(
      pa_context_new(pa_threaded_mainloop_get_api(client->loop_.get()), client_name));
  if (!client->context_) return std::string("Failed to create PulseAudio context");
  // The loop thread is not running yet, so the context needs no lock here. A missing server is
  // never started on the user's behalf.
  if (pa_context_connect(client->context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::string("Failed to connect to PulseAudio");
  }
  if (pa_threaded_mainloop_start(client->loop_.get()) < 0) {
    return std::string("Failed to start PulseAudio mainloop");
  }
  client->running_ = true;
  return client;
}

void PulseClient::disconnect() noexcept {
  if (!context_) return;
  if (running_) {
    PaLoopLock lock(loop_.get());
    pa_context_disconnect(context_.get());
  } else {
    pa_context_disconnect(context_.get());
  }
}

void PulseClient::stop() noexcept {
  if (running_) pa_threaded_mainloop_stop(loop_.get());
  running_ = false;
}

PulseClient::~PulseClient() {
  stop();
  if (context_) pa_context_disconnect(context_.get());
  context_.reset();
  loop_.reset();
}

}  // namespace zuvo_audio_actual::speaker::linux
