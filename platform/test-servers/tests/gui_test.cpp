#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "zuvo/test_servers/session.hpp"

namespace zuvo::test_servers {
namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

TEST(XvfbDisplay, StartsAndAnswersXdpyinfo) {
  const std::string before = env_or_empty("DISPLAY");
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

}  // namespace
}  // namespace zuvo::test_servers
