// An X display and a session bus for GUI tests.
//
//   auto bus = SessionBus::start();       // sets DBUS_SESSION_BUS_ADDRESS
//   auto x = XvfbDisplay::start();        // sets DISPLAY
//
// Both put the previous value of their variable back and kill and reap their daemon when
// destroyed. They change this process's environment: start them before other threads run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/runtime/result.hpp"
#include "zuvo/test_servers/process.hpp"

namespace zuvo::test_servers {

class XvfbDisplay {
 public:
  struct Options {
    int width = 1280;
    int height = 800;
    int depth = 24;
    // RandR outputs the display offers. Xvfb gives each of its screens one output, all named
    // "screen"; each output past the first adds a 64 x 64 screen that nothing draws on, whose
    // output a RandrMonitors monitor can take.
    int outputs = 1;
    bool export_environment = true;
    std::chrono::milliseconds start_timeout{15000};
  };
  // Starts `Xvfb -displayfd ... -nolisten tcp`: the server picks a free display number and
  // reports it once it accepts connections.
  static Result<std::unique_ptr<XvfbDisplay>> start(Options options);
  static Result<std::unique_ptr<XvfbDisplay>> start() { return start(Options{}); }
  ~XvfbDisplay() { stop(); }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":<n>"
  const std::string& display() const noexcept { return display_; }
  pid_t pid() const noexcept { return server_.pid(); }
  std::string logs() const;
  void stop();

 private:
  XvfbDisplay() = default;
  TempDir dir_;
  Child server_;
  std::string display_;
  ScopedEnv exported_;
};
// RandR monitors on the first screen of an X display, for as long as this object lives (the
// server drops a client's monitors when it disconnects). Monitor i takes the output of screen i
// (XvfbDisplay::Options::outputs), the first replacing that output's own monitor; monitors past
// the display's outputs have none. GDK lists only monitors that hold a connected output, one per
// output, in the order given here, the first as the primary: it sees as many of them as the
// display has outputs, all named "screen" after Xvfb's outputs, while RandR clients see all.
class RandrMonitors {
 public:
  struct Monitor {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;  // pixels
  };
  // `work_area` (x, y, width, height): also announces that work area as a window manager would
  // (a supporting window, _NET_SUPPORTED and _NET_WORKAREA on the root window), until destroyed.
  static Result<std::unique_ptr<RandrMonitors>> set(const std::string& display, const std::vector<Monitor>& monitors,
                                                    std::optional<Monitor> work_area = std::nullopt);
  ~RandrMonitors();
  RandrMonitors(const RandrMonitors&) = delete;
  RandrMonitors& operator=(const RandrMonitors&) = delete;

 private:
  RandrMonitors() = default;
  void* connection_ = nullptr;
  bool announced_ = false;
};

class SessionBus {
 public:
  struct Options {
    bool export_environment = true;
    std::chrono::milliseconds start_timeout{10000};
  };
  // Starts `dbus-daemon --session --nofork` on a socket in a private folder.
  static Result<std::unique_ptr<SessionBus>> start(Options options);
  static Result<std::unique_ptr<SessionBus>> start() { return start(Options{}); }
  ~SessionBus() { stop(); }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  const std::string& address() const noexcept { return address_; }
  pid_t pid() const noexcept { return daemon_.pid(); }
  void stop();

 private:
  SessionBus() = default;
  TempDir dir_;
  Child daemon_;
  std::string address_;
  ScopedEnv exported_;
};

}  // namespace zuvo::test_servers
