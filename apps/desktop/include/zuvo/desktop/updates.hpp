// Installing a ready update from the tray or the `update_install` command. The update state
// (Updates, UpdateInfo) is declared with the other states in meeting.hpp.
#pragma once

#include <optional>
#include <string>

#include "zuvo/webview/app.hpp"

namespace zuvo_desktop_lib::updates {

inline constexpr std::string_view kFinishRecordingFirst = "Finish the recording first; the update restarts the app.";
inline constexpr std::string_view kNoUpdateReady = "No update is ready.";

// Any thread. Refuses while a recording runs or when nothing is ready (the ready slot is left as
// it was); otherwise takes the ready update out and installs it. A failed install puts it back and
// answers the installer's text. On success the detector is stopped and the program restarts
// (none is answered; the exit path saves a recording started meanwhile).
std::optional<std::string> install_update(const zuvo::webview::App& app);

}  // namespace zuvo_desktop_lib::updates
