#include "speaker/linux/pulse_handles.hpp"

namespace zuvo_audio_actual::speaker::linux {

std::variant<std::unique_ptr<PulseClient>, std::string> PulseClient::connect(
    const char* client_name) {
  std::unique_ptr<PulseClient> client(new PulseClient());
  client->loop_.reset(pa_threaded_mainloop_new());
  if (!client->loop_) return std::string("Failed to create PulseAudio mainloop");
  // Audio comes over the socket, never through shared memory. With shared memory, a server
  // that dies while a client holds a received block makes libpulse's main loop wait, under its
  // lock, for that block to be released; a client that releases it only under that lock then
  // waits for ever. The monitor capture never holds a block outside the lock, so this is a
  // second guard; the cost is one copy of a mono stream.
  std::unique_ptr<pa_proplist, void (*)(pa_proplist*)> properties(pa_proplist_new(), pa_proplist_free);
  if (!properties) return std::string("Failed to create PulseAudio context");
  pa_proplist_sets(properties.get(), PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "true");
  client->context_.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(client->loop_.get()),
                                                      client_name, properties.get()));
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
