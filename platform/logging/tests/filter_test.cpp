/*
 * Checks how text turns into a Filter and which events that filter lets through. A table drives
 * from_env_value() case by case, a plain test feeds add_directive() malformed text, and a fixture
 * runs options_from_environment() against real environment variables. The fixture puts ZUVO_LOG
 * and NO_COLOR back afterwards, because they belong to the whole process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "zuvo/logging/log.hpp"

namespace zuvo::logging {
namespace {

using L = Level;

struct FilterCase {
  const char* name;
  // nullopt stands for an unset variable, which differs from an empty string: the first gives
  // "info", the second ERROR only.
  std::optional<std::string> value;
  // Expected results for each level at the three targets below.
  std::vector<std::tuple<L, const char*, bool>> checks;
};

class FromEnvValue : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FromEnvValue, LetsThroughWhatTheValueSays) {
  const auto& c = GetParam();
  Filter f = Filter::from_env_value(c.value);
  for (const auto& [level, target, want] : c.checks) {
    EXPECT_EQ(f.allows(level, target), want)
        << c.name << ": level " << level_label(level) << " target " << target;
  }
}

constexpr const char* kAudio = "zuvo_audio_actual::capture::stream";
constexpr const char* kOther = "zuvo_recorder::writer";

// In the "warn,zuvo_audio_actual=debug" case, kAudio lies below the named target and gets level 1,
// so Debug (1) passes and Trace (0) does not. kOther falls back to the bare warn (3), which stops
// Info (2); "zuvo_audio_actualx" falls back likewise, since "::" must follow the prefix.
INSTANTIATE_TEST_SUITE_P(
    Table, FromEnvValue,
    ::testing::Values(
        FilterCase{"unset", std::nullopt,
                   {{L::Error, kOther, true}, {L::Warn, kOther, true}, {L::Info, kOther, true},
                    {L::Debug, kOther, false}, {L::Trace, kOther, false}}},
        FilterCase{"debug", "debug",
                   {{L::Info, kOther, true}, {L::Debug, kOther, true}, {L::Trace, kOther, false}}},
        FilterCase{"upper case", "DEBUG", {{L::Debug, kOther, true}, {L::Trace, kOther, false}}},
        FilterCase{"empty piece first", ",debug", {{L::Debug, kOther, true}, {L::Trace, kOther, false}}},
        FilterCase{"empty pieces around", ",,trace,", {{L::Trace, kOther, true}}},
        FilterCase{"target more verbose than the rest",
                   "warn,zuvo_audio_actual=debug",
                   {{L::Debug, kAudio, true},
                    {L::Trace, kAudio, false},
                    {L::Info, "zuvo_audio_actual", true},
                    {L::Info, "zuvo_audio_actualx", false},
                    {L::Info, kOther, false},
                    {L::Warn, kOther, true}}},
        FilterCase{"longest target wins whatever the order",
                   "zuvo_audio_actual::capture=error,zuvo_audio_actual=trace,info",
                   {{L::Warn, kAudio, false},
                    {L::Error, kAudio, true},
                    {L::Trace, "zuvo_audio_actual::mic", true},
                    {L::Debug, kOther, false}}},
        FilterCase{"target off", "zuvo_recorder=off",
                   {{L::Error, kOther, false}, {L::Error, kAudio, false}}},
        FilterCase{"targets only: the rest is off", "zuvo_recorder=info",
                   {{L::Info, kOther, true}, {L::Error, kAudio, false}}},
        FilterCase{"off", "off", {{L::Error, kOther, false}}},
        FilterCase{"one valid and one invalid directive: info", "debug,verbose",
                   {{L::Info, kOther, true}, {L::Debug, kOther, false}}},
        FilterCase{"bad level after a target: info", "zuvo_audio_actual=loud",
                   {{L::Info, kAudio, true}, {L::Debug, kAudio, false}}},
        FilterCase{"span syntax is not a directive: info", "zuvo[span]=debug",
                   {{L::Info, kOther, true}, {L::Debug, kOther, false}}},
        FilterCase{"empty: error only", "",
                   {{L::Error, kOther, true}, {L::Warn, kOther, false}, {L::Info, kAudio, false}}},
        FilterCase{"only commas: error only", ",,",
                   {{L::Error, kOther, true}, {L::Warn, kOther, false}}}),
    [](const auto& p) {
      // GoogleTest takes letters, digits and underscores in a parameter name and wants the names
      // unique, so case names must still differ after the replacement: "target off" becomes
      // "target_off".
      std::string n = p.param.name;
      for (char& ch : n) {
        // isalnum is undefined for negative values other than EOF, hence the cast.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(Filter, AddDirectiveRefusesNonsenseAndKeepsTheRest) {
  Filter f;
  // Refused in turn for having no level, an empty target, the level text "b=c" after the first
  // '=', and a blank inside the target.
  EXPECT_FALSE(f.add_directive(""));
  EXPECT_FALSE(f.add_directive("=debug"));
  EXPECT_FALSE(f.add_directive("a=b=c"));
  EXPECT_FALSE(f.add_directive("a b=debug"));
  EXPECT_TRUE(f.empty());
  EXPECT_TRUE(f.add_directive(" zuvo::x = debug "));
  // Blanks around both halves were trimmed, and the target covers the path y below it.
  EXPECT_TRUE(f.allows(Level::Debug, "zuvo::x::y"));
}

class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    save("ZUVO_LOG", log_);
    save("NO_COLOR", no_color_);
  }
  void TearDown() override {
    restore("ZUVO_LOG", log_);
    restore("NO_COLOR", no_color_);
  }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    const char* v = getenv(name);
    // An unset variable leaves the slot at nullopt, which restore() turns into unsetenv();
    // GoogleTest builds a new fixture for each test, so the slots start empty.
    if (v != nullptr) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      setenv(name, slot->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> log_, no_color_;
};

TEST_F(EnvTest, NoColorEmptyKeepsColourNonEmptyTurnsItOff) {
  unsetenv("NO_COLOR");
  EXPECT_TRUE(options_from_environment().color);
  setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(options_from_environment().color);
  setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(options_from_environment().color);
  setenv("NO_COLOR", "\xff", 1);  // not valid text: as if unset
  EXPECT_TRUE(options_from_environment().color);
}

TEST_F(EnvTest, FilterVariable) {
  setenv("ZUVO_LOG", "trace", 1);
  EXPECT_TRUE(options_from_environment().filter.allows(Level::Trace, "a"));
  // C3 announces one continuation byte and 28 is not one, so valid_utf8() fails and "info"
  // applies.
  setenv("ZUVO_LOG", "tr\xc3\x28", 1);  // not valid UTF-8: as if unset
  auto f = options_from_environment().filter;
  EXPECT_TRUE(f.allows(Level::Info, "a"));
  EXPECT_FALSE(f.allows(Level::Debug, "a"));
  unsetenv("ZUVO_LOG");
  EXPECT_FALSE(options_from_environment().filter.allows(Level::Debug, "a"));
}

}  // namespace
}  // namespace zuvo::logging
