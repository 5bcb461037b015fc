#include "zuvo/desktop/dispatch.hpp"

#include <fmt/format.h>

namespace zuvo_desktop_lib {

bool dispatch_command(const AppHandle&, zuvo::webview::Invocation&) { return false; }

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace zuvo_desktop_lib
