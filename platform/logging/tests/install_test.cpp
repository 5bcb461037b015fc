// install() changes the whole process, so it has this executable to itself.
#include <gtest/gtest.h>

#include "stdout_capture.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/logging/testing.hpp"

namespace zuvo::logging {
namespace {

TEST(Install, InstalledFilterAndColourApplyAndASecondInstallFails) {
  StdoutCapture out;
  ZUVO_DEBUG("zuvo::inst", "before_install");  // default "info": dropped

  Options options;
  // The bare "warn" sets the level for targets without a rule of their own, and "zuvo::inst=debug"
  // lowers it for that one target. So debug passes on zuvo::inst while info on zuvo::elsewhere is
  // dropped.
  options.filter = Filter::from_env_value("warn,zuvo::inst=debug");
  options.color = false;
  std::string error;
  ASSERT_TRUE(install(options, &error)) << error;

  ZUVO_DEBUG("zuvo::inst", "after_install", {"k", "v"});
  ZUVO_INFO("zuvo::elsewhere", "not_shown");
  ZUVO_WARN("zuvo::elsewhere", "shown");

  Options second;
  second.filter = Filter::from_env_value("trace");
  EXPECT_FALSE(install(second, &error));
  EXPECT_EQ(error, "a global log subscriber has already been installed");
  // The error pointer may be left out; the refusal then shows in the result alone.
  EXPECT_FALSE(install(second));
  ZUVO_TRACE("zuvo::elsewhere", "still_first_filter");

  {
    testing::CaptureSink sink;  // captures regardless of the installed filter
    ZUVO_TRACE("zuvo::elsewhere", "captured_only");
    EXPECT_EQ(sink.find("captured_only").size(), 1u);
  }

  // Restoring flushes stdout into the file, so it must come before the lines are read.
  out.restore();
  auto lines = out.lines();
  ASSERT_EQ(lines.size(), 2u) << out.text();
  // The timestamp takes 27 characters (10 date, T, 8 time, dot, 6 digits, Z); cutting it leaves
  // text that doesn't vary.
  EXPECT_EQ(lines[0].substr(27), " DEBUG zuvo::inst: after_install k=v");
  EXPECT_EQ(lines[1].substr(27), "  WARN zuvo::elsewhere: shown");
  EXPECT_EQ(out.text().find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace zuvo::logging
