// The program's start: logging, the web-view application with its plugins, managed state and
// handlers, the generated application context, and the event loop. The executable's main() is
// binary_main(); the process ends inside run().
//
// Exit statuses of a start that stops before the event loop runs (the text goes to standard error,
// nothing is logged): 101 for "Unable to install global subscriber: {}", "unable to create thread
// with 8MiB stack: {}", a fault while building the context, and "error while building the Zuvo
// app: {}". A second launch hands its command line to the running instance and ends with 0.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/desktop/updates.hpp"
#include "zuvo/webview/app.hpp"
#include "zuvo/webview/plugin.hpp"

namespace zuvo_desktop_lib {

// The generated application context as the framework takes it: identity, window `main`, the
// embedded web application with its policy and script hashes, the grants, the default icon and
// the link schemes.
zuvo::webview::AppContext build_context();

// Sends the log records of the libraries (GLib, GTK, WebKit: GLib's structured log) to the
// installed subscriber under its filter, with the log domain as the target ("glib" without one).
// Once per process; later calls do nothing.
void connect_library_logging();

// What a start may add to the standard program (test programs add their control here; the
// shipped executable adds nothing).
struct RunOptions {
  // Registered after the program's own plugins, in this order.
  std::vector<std::unique_ptr<zuvo::webview::Plugin>> extra_plugins;
  // Origins added to the policy's connect-src ("https://127.0.0.1:8443"): a test's stand-in service.
  std::vector<std::string> extra_connect_sources;
  // Certificates the web views accept for their hosts: the stand-in's throwaway certificate.
  std::vector<zuvo::webview::TrustedCertificate> trusted_certificates;
  // A test build's own update feed, key and first wait, in place of the build's settings.
  std::optional<updates::UpdateSource> update_source;
  // Script the pages run at document start, after the bridge: a test build's run-time service
  // hosts for them.
  std::string page_start_script;
};

// Runs the program; does not return (the process ends with the exit code of the exit request).
[[noreturn]] void run();
[[noreturn]] void run(RunOptions options);

// The executable's entry: run().
[[noreturn]] void binary_main();

}  // namespace zuvo_desktop_lib
