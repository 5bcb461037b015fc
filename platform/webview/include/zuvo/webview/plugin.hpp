// A plugin: a named part of the framework with its own start-up, run events and commands.
// Plugins are initialised in the order they were added to the builder, when the application is
// built; their commands are "plugin:<name>|<command>", checked against the grant table first.
#pragma once

#include <string_view>

#include "zuvo/runtime/result.hpp"
#include "zuvo/webview/ipc.hpp"

namespace zuvo::webview {

class App;
struct RunEvent;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The command group, e.g. "opener".
  virtual std::string_view name() const = 0;
  // At build, main thread, before the display is opened (GTK is not initialised yet): work that
  // must not depend on a display. An error stops the build.
  virtual Result<void> initialize_before_display(App& app);
  // At build, main thread, once the display is open. An error stops the build.
  virtual Result<void> initialize(App& app);
  // Every run event, before the program's run-event handler; main thread.
  virtual void on_run_event(App& app, const RunEvent& event);
  // A granted call of "plugin:<name>|<command>" (`command` is the part after '|'); main thread.
  // Returns false when the plugin has no such command: the framework then answers
  // "Command <name> not found".
  virtual bool invoke(App& app, std::string_view command, Invocation& invocation);
};

}  // namespace zuvo::webview
