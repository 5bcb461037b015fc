/*
 * Checks log output at three levels: the text format_line builds from a Record, the lines the
 * default writer puts on standard output, and the records a CaptureSink collects. The formatting
 * tests pass a fixed time in microseconds, so whole lines can be compared. The writer tests
 * redirect descriptor 1 with StdoutCapture, log through the macros, restore, and then read the
 * lines back. The sink tests show that sinks and the writer filter events independently, also
 * while threads log and sinks come and go.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "stdout_capture.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/logging/testing.hpp"

namespace zuvo::logging {
namespace {

// 2026-12-14T08:35:04.123456Z
constexpr std::int64_t kMicros = 1'797'237'304'123'456;

TEST(FormatLine, PlainLine) {
  Record r{Level::Info, "zuvo_audio_actual::capture", "capture_started", {{"rate", 48000}, {"device", "USB Mic"}}};
  EXPECT_EQ(format_line(r, false, kMicros),
            "2026-12-14T08:35:04.123456Z  INFO zuvo_audio_actual::capture: capture_started rate=48000 device=USB Mic");
}

TEST(FormatLine, LevelsAreFiveCharacters) {
  // Four-letter names are padded on the left, so the targets after them line up.
  const std::pair<Level, const char*> cases[] = {{Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"},
                                                 {Level::Info, " INFO"},  {Level::Warn, " WARN"},
                                                 {Level::Error, "ERROR"}};
  for (auto [level, label] : cases) {
    // Time 0 is the Unix epoch, and its fraction is still written with six digits.
    EXPECT_EQ(format_line({level, "t", "m", {}}, false, 0), std::string("1970-01-01T00:00:00.000000Z ") + label + " t: m");
  }
}

TEST(FormatLine, ColouredLine) {
  Record r{Level::Warn, "zuvo::x", "dropped", {{"n", 3}}};
  // Escape 2 dims the timestamp, target and punctuation, 33 makes the padded level yellow, and 3
  // sets the field name in italics. Each coloured piece ends with its own reset, so the message
  // and the value stay plain.
  EXPECT_EQ(format_line(r, true, kMicros),
            "\x1b[2m2026-12-14T08:35:04.123456Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mzuvo::x\x1b[0m\x1b[2m:\x1b[0m "
            "dropped \x1b[3mn\x1b[0m\x1b[2m=\x1b[0m3");
  EXPECT_NE(format_line({Level::Error, "t", "m", {}}, true, 0).find("\x1b[31mERROR"), std::string::npos);
}

TEST(FormatLine, ControlCharactersStayOnOneLine) {
  // Line breaks and the escape byte come out as visible text in both message and values, so logged
  // data can neither start a forged line nor recolour the terminal.
  Record r{Level::Info, "t", "a\nb", {{"error", "x\r\n\x1b[31mFAKE"}}};
  EXPECT_EQ(format_line(r, false, 0),
            "1970-01-01T00:00:00.000000Z  INFO t: a\\nb error=x\\r\\n\\x1b[31mFAKE");
}

// Long values (a device name a page gave, say) are cut at a character boundary with an
// ellipsis; values up to the cap are written whole.
TEST(FormatLine, LongValuesAreCutWithAnEllipsis) {
  const std::string prefix = "1970-01-01T00:00:00.000000Z  INFO t: m k=";
  // Exactly 1024 bytes is the longest value written without an ellipsis.
  const std::string at_cap(1024, 'a');
  EXPECT_EQ(format_line({Level::Info, "t", "m", {{"k", at_cap}}}, false, 0), prefix + at_cap);
  const std::string huge(1 << 20, 'b');
  EXPECT_EQ(format_line({Level::Info, "t", "m", {{"k", huge}}}, false, 0), prefix + std::string(1024, 'b') + "\u2026");
  // "é" is two bytes and would straddle the cut: it goes whole.
  const std::string straddling = std::string(1023, 'c') + "\xc3\xa9" + "tail";
  // A cut at byte 1024 would keep only the first byte of the two-byte character, at index 1023.
  // Backing up to the character's start leaves 1023 bytes and valid UTF-8.
  EXPECT_EQ(format_line({Level::Info, "t", "m", {{"k", straddling}}}, false, 0),
            prefix + std::string(1023, 'c') + "\u2026");
}

TEST(FormatLine, TimeBeforeTheEpochAndEmptyMessage) {
  // One microsecond before the epoch must round down to the previous second with fraction 999999;
  // rounding towards zero would give second 0 and a negative fraction. With an empty message just
  // one space separates the colon from the first field.
  EXPECT_EQ(format_line({Level::Info, "t", "", {{"k", "v"}}}, false, -1),
            "1969-12-31T23:59:59.999999Z  INFO t: k=v");
}

TEST(Fields, ValueTexts) {
  EXPECT_EQ(Field("a", 0.1).value, "0.1");
  // A float needs its own shortest text: widened to double first, 0.1f would print as
  // 0.10000000149011612.
  EXPECT_EQ(Field("a", 0.1f).value, "0.1");
  EXPECT_EQ(Field("a", 1.5e300).value, "1.5e+300");
  EXPECT_EQ(Field("a", -7).value, "-7");
  // The largest 64-bit unsigned value would turn into -1 if it passed through a signed type.
  EXPECT_EQ(Field("a", std::uint64_t{18446744073709551615u}).value, "18446744073709551615");
  EXPECT_EQ(Field("a", true).value, "true");
  EXPECT_EQ(Field("a", std::optional<int>{}).value, "None");
  EXPECT_EQ(Field("a", std::optional<int>{4}).value, "4");
  EXPECT_EQ(Field("a", static_cast<const char*>(nullptr)).value, "");
  Record r{Level::Info, "t", "m", {{"a", 1}, {"a", 2}}};
  // With duplicate names the lookup returns the first field's value.
  EXPECT_EQ(r.field("a"), "1");
  EXPECT_EQ(r.field("b"), std::nullopt);
}

// Nothing is installed in this executable: the default writer applies ("info", stdout).
TEST(DefaultWriter, WritesInfoAndAboveToStandardOutput) {
  StdoutCapture out;
  ZUVO_DEBUG("zuvo::test", "hidden_debug");
  ZUVO_TRACE("zuvo::test", "hidden_trace", {"a", 1});
  ZUVO_INFO("zuvo::test", "shown_info", {"a", 1}, {"b", "two"});
  ZUVO_WARN("zuvo::test", "shown_warn");
  ZUVO_ERROR("zuvo::test", "shown_error");
  out.restore();
  auto lines = out.lines();
  ASSERT_EQ(lines.size(), 3u) << out.text();
  EXPECT_NE(lines[0].find("zuvo::test"), std::string::npos);
  EXPECT_NE(lines[0].find("shown_info"), std::string::npos);
  EXPECT_NE(lines[1].find("shown_warn"), std::string::npos);
  EXPECT_NE(lines[2].find("shown_error"), std::string::npos);
  // The query agrees with what was written: debug is off under the default level.
  EXPECT_FALSE(enabled(Level::Debug, "zuvo::test"));
}

TEST(DefaultWriter, ConcurrentLinesNeverInterleave) {
  // The "off" filter makes this sink refuse events, yet the writer must still print all 2400
  // lines.
  testing::CaptureSink sink(Filter::from_env_value("off"));  // a live sink must not disturb the writer
  StdoutCapture out;
  constexpr int kThreads = 8, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats its own letter 200 times, so a line mixed from two threads is
      // recognisable.
      std::string filler(200, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; ++i) ZUVO_INFO("zuvo::test::threads", "line", {"thread", t}, {"i", i}, {"fill", filler});
    });
  }
  // Threads must finish before the restore, or late lines would go to the real standard output and
  // be missing from the count.
  for (auto& th : threads) th.join();
  out.restore();
  auto lines = out.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
  // Colour depends on NO_COLOR in the test's environment: strip escape codes before matching.
  std::regex ansi("\x1b\\[[0-9;]*m");
  // Group 2 takes the first filler letter, and \2{199} demands the same letter 199 more times up
  // to the line's end. A foreign, lost or extra character breaks the match.
  std::regex shape(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO zuvo::test::threads: line thread=(\d) i=\d+ fill=([a-h])\2{199}$)");
  for (const auto& raw : lines) {
    std::string line = std::regex_replace(raw, ansi, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    // Ties the filler to the thread field: thread 3 must carry 'd'.
    EXPECT_EQ(m[2].str()[0], static_cast<char>('a' + std::stoi(m[1].str())));
  }
  EXPECT_TRUE(sink.records().empty());
}

TEST(CaptureSink, CapturesBelowTheWriterFilterWithoutWritingIt) {
  StdoutCapture out;
  {
    testing::CaptureSink sink;
    // A sink without a filter turns trace on for callers, although the writer stops at info.
    EXPECT_TRUE(enabled(Level::Trace, "zuvo::cap"));
    ZUVO_TRACE("zuvo::cap", "fine_detail", {"n", 1});
    ZUVO_INFO("zuvo::cap", "normal");
    ZUVO_INFO("zuvo::other", "normal");
    auto all = sink.records();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].level, Level::Trace);
    EXPECT_EQ(all[0].field("n"), "1");
    EXPECT_EQ(sink.find("normal").size(), 2u);
    EXPECT_EQ(sink.find("normal", "zuvo::other").size(), 1u);
    sink.clear();
    EXPECT_TRUE(sink.records().empty());
  }
  // The sink's destruction at the end of the block takes its interest in trace away again.
  EXPECT_FALSE(enabled(Level::Trace, "zuvo::cap"));
  out.restore();
  auto lines = out.lines();
  ASSERT_EQ(lines.size(), 2u) << out.text();  // the trace event reached the sink only
}

TEST(CaptureSink, NestedSinksWithTheirOwnFilters) {
  testing::CaptureSink outer;
  {
    // Both sinks are live here, and each applies only its own filter: the inner one gets "w", the
    // outer one both events.
    testing::CaptureSink warn_only(Filter::from_env_value("warn"));
    ZUVO_DEBUG("zuvo::n", "d");
    ZUVO_WARN("zuvo::n", "w");
    EXPECT_EQ(warn_only.records().size(), 1u);
    EXPECT_EQ(warn_only.records()[0].message, "w");
  }
  ZUVO_DEBUG("zuvo::n", "after");
  auto got = outer.records();
  // "d", "w" and "after": the outer sink lost nothing to the inner one and goes on after its end.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].message, "after");
}

TEST(CaptureSink, ConcurrentWritersAndSinksComingAndGoing) {
  testing::CaptureSink sink(Filter::from_env_value("zuvo::conc=debug"));
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) {
      // Each pass registers and removes a sink while the writers log, so the set of sinks changes
      // under running events.
      testing::CaptureSink s(Filter::from_env_value("zuvo::conc=trace"));
      (void)s.records();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([] {
      for (int i = 0; i < 500; ++i) ZUVO_DEBUG("zuvo::conc", "tick", {"i", i});
    });
  }
  for (auto& w : writers) w.join();
  // Stopping only after the writers are joined keeps sinks coming and going for the whole time
  // they log.
  stop = true;
  churn.join();
  // 4 writers times 500 events: the lasting sink must miss none and get none twice.
  EXPECT_EQ(sink.find("tick").size(), 2000u);
}

}  // namespace
}  // namespace zuvo::logging
