// The command dispatcher: the program's handler of every call of the bridge that is not one of
// the framework's own commands.
#pragma once

#include <string>
#include <string_view>

#include "zuvo/desktop/app.hpp"
#include "zuvo/webview/ipc.hpp"

namespace zuvo_desktop_lib {

// When the call's name is one of the program's 34 commands: takes the invocation (moved from),
// answers it at once or from a task on the run time, and returns true. Any other name: returns
// false and leaves the invocation untouched and unanswered.
bool dispatch_command(const AppHandle& app, zuvo::webview::Invocation& invocation);

// "Command {} not found": the answer to a name that is not a command.
std::string command_not_found(std::string_view name);

}  // namespace zuvo_desktop_lib
