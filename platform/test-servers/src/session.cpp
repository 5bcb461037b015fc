#include "zuvo/test_servers/session.hpp"

namespace zuvo::test_servers {

using std::chrono::milliseconds;

Result<std::unique_ptr<XvfbDisplay>> XvfbDisplay::start(Options options) {
  std::unique_ptr<XvfbDisplay> x(new XvfbDisplay());
  auto dir = TempDir::create("zuvo-xvfb-");
  if (!dir) return Err{dir.error()};
  x->dir_ = std::move(*dir);
  const std::string log = x->dir_.path() + "/xvfb.log";
  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x" + std::to_string(options.depth);
  auto server = Child::spawn({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                             {.stdout_to = Output::pipe(), .stderr_to = Output::file(log), .die_with_parent = true});
  if (!server) return Err{server.error()};
  x->server_ = std::move(*server);
  auto number = x->server_.read_stdout_line(options.start_timeout);
  if (!number || number->empty()) {
    return Err{"Xvfb did not start: " + (number ? std::string("no display number") : number.error()) + "\n" +
               x->logs()};
  }
  x->display_ = ":" + *number;
  if (options.export_environment) x->exported_.set("DISPLAY", x->display_);
  return x;
}

std::string XvfbDisplay::logs() const { return "--- Xvfb:\n" + file_tail(dir_.path() + "/xvfb.log"); }

void XvfbDisplay::stop() {
  exported_.restore();
  server_.stop(milliseconds(3000));
  dir_.remove();
}

Result<std::unique_ptr<SessionBus>> SessionBus::start(Options options) {
  std::unique_ptr<SessionBus> b(new SessionBus());
  auto dir = TempDir::create("zuvo-bus-");
  if (!dir) return Err{dir.error()};
  b->dir_ = std::move(*dir);
  const std::string log = b->dir_.path() + "/dbus.log";
  auto daemon = Child::spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                              "--address=unix:path=" + b->dir_.path() + "/bus", "--print-address=1"},
                             {.stdout_to = Output::pipe(), .stderr_to = Output::file(log), .die_with_parent = true});
  if (!daemon) return Err{daemon.error()};
  b->daemon_ = std::move(*daemon);
  auto address = b->daemon_.read_stdout_line(options.start_timeout);
  if (!address || address->empty()) {
    return Err{"the session bus did not start: " + (address ? std::string("no address") : address.error()) + "\n" +
               file_tail(log)};
  }
  b->address_ = *address;
  if (options.export_environment) b->exported_.set("DBUS_SESSION_BUS_ADDRESS", b->address_);
  return b;
}

void SessionBus::stop() {
  exported_.restore();
  daemon_.stop(milliseconds(3000));
  dir_.remove();
}

}  // namespace zuvo::test_servers
