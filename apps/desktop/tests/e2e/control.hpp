// The end-to-end tests' control plugin (test build of the program only).
#pragma once

#include <memory>

#include "zuvo/webview/plugin.hpp"

namespace zuvo_desktop_lib::e2e {

std::unique_ptr<zuvo::webview::Plugin> make_control();

}  // namespace zuvo_desktop_lib::e2e
