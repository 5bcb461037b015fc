/*
 * Starts a virtual X display and a session bus, asks real clients whether they answer, and checks
 * that leaving the scope ends the process and restores the environment variable. A further test
 * lays out RandR monitors on a display and reads them back through GDK. Display and bus are
 * exported to this process while their objects live, except in the monitor test, which passes the
 * display name explicitly.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include <gdk/gdk.h>

#include "zuvo/test_servers/session.hpp"

namespace zuvo::test_servers {
namespace {

// Unset and empty come out the same, and std::string is never built from a null pointer.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

TEST(XvfbDisplay, StartsAndAnswersXdpyinfo) {
  const std::string before = env_or_empty("DISPLAY");
  // Kept outside the block because the object that knows the pid is destroyed at its end.
  pid_t pid;
  {
    auto x = XvfbDisplay::start({.width = 1024, .height = 768});
    ASSERT_TRUE(x) << x.error();
    pid = (*x)->pid();
    EXPECT_EQ(env_or_empty("DISPLAY"), (*x)->display());
    auto info = run({"xdpyinfo"});
    ASSERT_TRUE(info) << info.error();
    ASSERT_TRUE(info->ok()) << info->err;
    EXPECT_NE(info->out.find("name of display:    " + (*x)->display()), std::string::npos) << info->out;
    EXPECT_NE(info->out.find("1024x768 pixels"), std::string::npos);
  }
  // Signal 0 delivers nothing and just looks the process up. It would still succeed for a zombie,
  // so -1 shows that the server was reaped as well as ended.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(env_or_empty("DISPLAY"), before);
}

TEST(SessionBus, StartsAndAnswers) {
  const std::string before = env_or_empty("DBUS_SESSION_BUS_ADDRESS");
  pid_t pid;
  {
    auto bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    pid = (*bus)->pid();
    EXPECT_EQ(env_or_empty("DBUS_SESSION_BUS_ADDRESS"), (*bus)->address());
    auto names = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"});
    ASSERT_TRUE(names) << names.error();
    ASSERT_TRUE(names->ok()) << names->err;
    EXPECT_NE(names->out.find("org.freedesktop.DBus"), std::string::npos);
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(env_or_empty("DBUS_SESSION_BUS_ADDRESS"), before);
}

// GDK's own view of the display: two monitors side by side, each holding an output, in the
// order given, the first primary; a third monitor with no output left is not among them.
TEST(RandrMonitors, GdkSeesOneMonitorPerOutputWhereTheyWereSet) {
  auto x = XvfbDisplay::start({.width = 2560, .height = 800, .outputs = 2, .export_environment = false});
  ASSERT_TRUE(x) << x.error();
  // RIGHT comes first although it lies to the right, so the order GDK reports can be told from
  // order by position. The last argument is the work area: 40 + 760 = 800, the right monitor
  // without its top 40 rows.
  auto monitors = RandrMonitors::set((*x)->display(),
                                     {{"RIGHT", 1280, 0, 1280, 800}, {"LEFT", 0, 0, 1280, 800}, {"TOP", 0, 0, 640, 400}},
                                     RandrMonitors::Monitor{"", 1280, 40, 1280, 760});
  ASSERT_TRUE(monitors) << monitors.error();
  // Must come before the display is opened; it keeps GDK from trying another backend.
  gdk_set_allowed_backends("x11");
  GdkDisplay* display = gdk_display_open((*x)->display().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_EQ(gdk_display_get_n_monitors(display), 2);
  struct Seen {
    int x, y, width, height;
    bool operator==(const Seen&) const = default;
  };
  auto geometry = [&](int i, bool work) {
    GdkRectangle r{};
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (work) {
      gdk_monitor_get_workarea(monitor, &r);
    } else {
      gdk_monitor_get_geometry(monitor, &r);
    }
    return Seen{r.x, r.y, r.width, r.height};
  };
  EXPECT_EQ(geometry(0, false), (Seen{1280, 0, 1280, 800}));
  EXPECT_EQ(geometry(0, true), (Seen{1280, 40, 1280, 760}));  // the announced work area
  EXPECT_TRUE(gdk_monitor_is_primary(gdk_display_get_monitor(display, 0)));
  EXPECT_EQ(geometry(1, false), (Seen{0, 0, 1280, 800}));
  // The point (300, 500) is inside LEFT but below the 400 rows asked for TOP.
  EXPECT_EQ(gdk_display_get_monitor_at_point(display, 300, 500), gdk_display_get_monitor(display, 1));
  EXPECT_STREQ(gdk_monitor_get_model(gdk_display_get_monitor(display, 1)), "screen");
  gdk_display_close(display);
}

}  // namespace
}  // namespace zuvo::test_servers
