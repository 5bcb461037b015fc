// The permission and location commands. This platform asks the operating system nothing: the
// permission commands check their argument `kind` and answer "granted" (request, status) or null
// (settings, which opens no panel); location_now answers {"error":"unsupported"} and never fails.
//
// Any thread; the Task bodies run on the run time's workers.
#pragma once

#include <string_view>

#include "zuvo/desktop/commands.hpp"

namespace zuvo_desktop_lib::permissions {

enum class PermissionKind { Microphone, Screen, Notifications };

// The argument `kind`: "microphone", "screen" or "notifications", or an object whose single key
// is one of them with the value null. Refusals are the argument errors for `kind` and `command`.
zuvo::Result<PermissionKind> read_permission_kind(const commands::Json& args, std::string_view command);

zuvo::runtime::Task<commands::Answer> permission_request(AppHandle app, commands::Json args);
zuvo::runtime::Task<commands::Answer> permission_status(AppHandle app, commands::Json args);
commands::Answer permission_settings(const AppHandle& app, const commands::Json& args);

}  // namespace zuvo_desktop_lib::permissions

namespace zuvo_desktop_lib::location {

zuvo::runtime::Task<commands::Answer> location_now(AppHandle app, commands::Json args);

}  // namespace zuvo_desktop_lib::location
