// The application handle as the program's modules use it: the run time, the shell port, the
// application data folder and the managed states. The shell fills it when it builds the
// application; tests fill it with stand-ins (a scripted capture, a recording shell port, a
// fixed wall clock).
//
// The handle is a shared pointer to immutable wiring: copy it freely, use it from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "zuvo/desktop/prompt_card.hpp"
#include "zuvo/desktop/shell_port.hpp"
#include "zuvo/recording/device.hpp"
#include "zuvo/runtime/runtime.hpp"

namespace zuvo_desktop_lib {

namespace recording {
class Recordings;
class CaptureStarter;
}  // namespace recording
namespace meeting {
class MeetingStates;
}  // namespace meeting

struct AppServices {
  // The multi-thread run time on which commands and the recorder run.
  zuvo::runtime::Runtime* runtime = nullptr;
  std::shared_ptr<ShellPort> shell;
  // The application data folder, or the path resolver's error text.
  recording::DataFolder data_folder;
  // The application configuration folder (settings.json, island.json), or the resolver's error.
  recording::DataFolder config_folder;
  // The user's download folder, or the path resolver's error text.
  recording::DataFolder download_folder;
  // Managed state: the recording runs.
  std::shared_ptr<recording::Recordings> recordings;
  // The device identity's store; null: the process-wide one.
  std::shared_ptr<recording::DeviceStore> devices;
  // How runs start their capture; null: the real microphone and system audio.
  std::shared_ptr<recording::CaptureStarter> capture;
  // The wall clock that names run folders; null: the system clock.
  std::function<std::chrono::system_clock::time_point()> wall_clock;
  // Managed state: the prompt window's current card and sequence number.
  std::shared_ptr<prompt::Prompt> prompt = std::make_shared<prompt::Prompt>();
  // Where the states that the setup step registers (Meeting, Island, Updates) are found; null or
  // empty before setup.
  std::shared_ptr<meeting::MeetingStates> meeting_states;
};

using AppHandle = std::shared_ptr<const AppServices>;

}  // namespace zuvo_desktop_lib
