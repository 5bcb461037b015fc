// How every libpulse client inside this process reaches the sound server: over its socket, never
// through shared memory. ALSA's pulse plugin (the microphone behind ALSA's "default") makes its
// own libpulse contexts, which read only libpulse's client configuration. With shared memory, a
// server that dies while the plugin holds part of a received block makes the plugin's main-loop
// thread wait, under its lock, for that block in pa_memimport_free, while the plugin's caller
// waits for the same lock: the microphone's stream never closes and both threads hang for good.
//
//   auto written = zuvo_audio_actual::pulse_client::use_socket_transport(runtime_dir / "app.zuvo");
//
// Call once at start, before any thread or sound-server client exists: it sets the process's
// PULSE_CLIENTCONFIG (setenv is not safe while other threads read the environment). Child
// processes inherit the setting.
#pragma once

#include <filesystem>

#include "zuvo/runtime/result.hpp"

namespace zuvo_audio_actual::pulse_client {

// Writes `folder`/pulse-client.conf (folder made when missing; replaced whole): the client
// configuration that libpulse would read in this environment (PULSE_CLIENTCONFIG, else
// $PULSE_CONFIG_PATH/client.conf, $XDG_CONFIG_HOME/pulse/client.conf or ~/.config/pulse,
// ~/.pulse, else /etc/pulse/client.conf; each with its client.conf.d/*.conf in name order),
// then "enable-shm = no"; and points PULSE_CLIENTCONFIG at it. Its path, or the system's text.
zuvo::Result<std::filesystem::path> use_socket_transport(const std::filesystem::path& folder);

}  // namespace zuvo_audio_actual::pulse_client
