/*
 * Starts a private X server and a private session bus for tests, and lays out RandR monitors on a
 * display. Both servers come up the same way: a temporary folder, a child that reports its display
 * number or address on standard output, a read of that line under a timeout, and only then the
 * optional export to this process's environment. Stopping undoes this from the outside in:
 * environment first, then the process, then the folder with its log. The monitor object keeps its
 * own X connection open, since the window it announces exists only as long as that connection.
 */
#include "zuvo/test_servers/session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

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
  // With -displayfd the server picks a free display number and writes it to the given descriptor,
  // here standard output, once it is ready. Tests running side by side therefore cannot clash over
  // a number.
  std::vector<std::string> argv{"Xvfb", "-displayfd", "1", "-screen", "0", screen};
  // Each extra screen is there for its RandR output, which RandrMonitors::set collects. With
  // outputs = 3, the loop adds screens 1 and 2, next to screen 0 in full size.
  for (int i = 1; i < options.outputs; ++i) {
    argv.insert(argv.end(), {"-screen", std::to_string(i), "64x64x" + std::to_string(options.depth)});
  }
  // By default an X server resets when its last client disconnects, which would wipe properties
  // and settings between two test clients; -noreset prevents that.
  argv.insert(argv.end(), {"-nolisten", "tcp", "-noreset"});
  auto server = Child::spawn(argv, {.stdout_to = Output::pipe(), .stderr_to = Output::file(log), .die_with_parent = true});
  if (!server) return Err{server.error()};
  x->server_ = std::move(*server);
  auto number = x->server_.read_stdout_line(options.start_timeout);
  if (!number || number->empty()) {
    return Err{"Xvfb did not start: " + (number ? std::string("no display number") : number.error()) + "\n" +
               x->logs()};
  }
  // The server prints the bare number, so "99" becomes ":99".
  x->display_ = ":" + *number;
  // Done last, so a failed start leaves this process's DISPLAY as it was.
  if (options.export_environment) x->exported_.set("DISPLAY", x->display_);
  return x;
}

namespace {

constexpr const char* kWindowManagerProperties[] = {"_NET_WORKAREA", "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK"};

// Takes the place of a window manager for clients that ask for the work area. By the EWMH
// convention, the root window names a check window, and that window carries the same property
// pointing to itself; clients compare the two to tell a live manager from a stale property. The
// window belongs to this connection and disappears when it closes.
void announce_work_area(Display* x, const RandrMonitors::Monitor& area) {
  const Window root = DefaultRootWindow(x);
  Window check = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom check_atom = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  XChangeProperty(x, root, check_atom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
  XChangeProperty(x, check, check_atom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
  Atom supported[] = {XInternAtom(x, "_NET_WORKAREA", False)};
  XChangeProperty(x, root, XInternAtom(x, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(supported), 1);
  // Xlib expects an array of long for 32-bit properties, even where long has 64 bits; int32_t
  // values would be read wrongly there.
  long values[] = {area.x, area.y, area.width, area.height};
  XChangeProperty(x, root, XInternAtom(x, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(values), 4);
}

}  // namespace

Result<std::unique_ptr<RandrMonitors>> RandrMonitors::set(const std::string& display,
                                                          const std::vector<Monitor>& monitors,
                                                          std::optional<Monitor> work_area) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return Err{"cannot open the display " + display};
  std::unique_ptr<RandrMonitors> held(new RandrMonitors());
  // From here on the object owns the connection, so the error returns below close it through the
  // destructor.
  held->connection_ = x;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // Monitor objects came with RandR 1.5. The version is compared as one number: 1.5 gives 105 and
  // passes, 1.4 gives 104 and fails.
  if (!XRRQueryExtension(x, &event_base, &error_base) || !XRRQueryVersion(x, &major, &minor) ||
      major * 100 + minor < 105) {
    return Err{std::string("the display has no RandR 1.5")};
  }
  const Window root = DefaultRootWindow(x);
  // The output of every screen: RandR takes any of them into a monitor of the first screen.
  std::vector<RROutput> outputs;
  for (int screen = 0; screen < ScreenCount(x); ++screen) {
    XRRScreenResources* resources = XRRGetScreenResources(x, RootWindow(x, screen));
    if (resources != nullptr && resources->noutput >= 1) outputs.push_back(resources->outputs[0]);
    if (resources != nullptr) XRRFreeScreenResources(resources);
  }
  if (outputs.empty()) return Err{std::string("the screen has no output")};
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    // Monitors take the outputs in order, one each. With two outputs and three monitors, the third
    // is created with no output.
    const bool has_output = i < outputs.size();
    XRRMonitorInfo* info = XRRAllocateMonitor(x, has_output ? 1 : 0);
    info->name = XInternAtom(x, m.name.c_str(), False);
    info->x = m.x;
    info->y = m.y;
    info->width = m.width;
    info->height = m.height;
    // 254/960 is 25.4 mm per inch over 96 dots, kept in integers: 1920 pixels give 508 mm.
    info->mwidth = m.width * 254 / 960;  // 96 dots per inch
    info->mheight = m.height * 254 / 960;
    if (has_output) info->outputs[0] = outputs[i];
    XRRSetMonitor(x, root, info);
    XRRFreeMonitors(info);
  }
  if (work_area) {
    announce_work_area(x, *work_area);
    held->announced_ = true;
  }
  // Waits until the server has handled all requests, so a client that connects after this returns
  // sees the finished layout.
  XSync(x, False);
  return held;
}

RandrMonitors::~RandrMonitors() {
  auto* x = static_cast<Display*>(connection_);
  if (x == nullptr) return;
  // Properties on the root window outlive the connection that set them, so they are deleted by
  // hand, and only if this object put them there.
  if (announced_) {
    for (const char* name : kWindowManagerProperties) {
      XDeleteProperty(x, DefaultRootWindow(x), XInternAtom(x, name, False));
    }
  }
  XCloseDisplay(x);
}

std::string XvfbDisplay::logs() const { return "--- Xvfb:\n" + file_tail(dir_.path() + "/xvfb.log"); }

void XvfbDisplay::stop() {
  // The variable goes back first, so nothing started from now on is pointed at a server that is
  // shutting down. The folder goes last because the server logs into it; logs() has nothing to
  // show afterwards.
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
  // --nofork keeps the daemon as the direct child, so that stop() reaches it. The address is
  // printed once the bus is set up, which makes the line read below the sign that it is ready.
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
  // The printed address is used, not the one requested above, because the daemon adds its guid to
  // it.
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
