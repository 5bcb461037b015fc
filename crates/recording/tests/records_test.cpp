/*
 * Pins the JSON text, debug text and error messages of the recording records. The writing tests
 * fill a record, write it and compare the text byte for byte, so field order, number form and the
 * use of null are all part of what is checked. The reading tests go the other way: they parse
 * small JSON values, hand them to the readers and compare either the value or the exact error
 * text. No test touches the disk; the paths are only strings.
 */
#include "zuvo/recording/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace zr = zuvo_desktop_lib::recording;
using nlohmann::json;

namespace {

// Sets only what has no useful default. The first test relies on the rest staying untouched: run
// 0, not continued, 48000 Hz, 30-second pieces, manual origin, not paused.
zr::RecordingStatus new_status() {
  zr::RecordingStatus s;
  s.recording_id = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
  s.dir = "/home/u/.local/share/app.zuvo/recordings/run-1";
  s.source = zr::RecordingSource::Mic;
  s.channels = 1;
  s.started_at_ms = 1718000000123;
  return s;
}

}  // namespace

// An unset title is written as null, not left out, and an origin carries an app list only when it
// is a meeting.
TEST(RecordingStatus, NewAndContinuedRuns) {
  EXPECT_EQ(zr::record_status_json(new_status()),
            R"({"recordingId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","run":0,"continued":false,"fromMs":0,)"
            R"("title":null,"dir":"/home/u/.local/share/app.zuvo/recordings/run-1","source":"mic",)"
            R"("sampleRate":48000,"channels":1,"pieceSeconds":30,"startedAtMs":1718000000123,)"
            R"("origin":{"kind":"manual"},"paused":false})");

  zr::RecordingStatus s = new_status();
  s.run = 3;
  s.continued = true;
  s.from_ms = 90500;
  s.title = "Weekly \"sync\"\n";
  s.source = zr::RecordingSource::MicAndSystem;
  s.channels = 2;
  s.origin = zr::RecordingOrigin::meeting({{"zoom", "Zoom"}, {"us.zoom.xos", "Zoom Workplace"}});
  s.paused = true;
  // The byte 0xff can't occur in UTF-8. The status writer puts U+FFFD (EF BF BD) in its place and
  // goes on, whereas the summary writer refuses such a path.
  s.dir = std::string("/tmp/r\xff-1");
  // Inside the raw strings \" and \n are two characters each, the JSON escapes. The replacement
  // bytes need an ordinary literal between the raw ones, because a raw string would keep \xEF as
  // text.
  EXPECT_EQ(zr::record_status_json(s),
            R"({"recordingId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","run":3,"continued":true,"fromMs":90500,)"
            R"("title":"Weekly \"sync\"\n","dir":"/tmp/r)" "\xEF\xBF\xBD" R"(-1","source":"mic_and_system",)"
            R"("sampleRate":48000,"channels":2,"pieceSeconds":30,"startedAtMs":1718000000123,)"
            R"("origin":{"kind":"meeting","apps":[{"id":"zoom","name":"Zoom"},{"id":"us.zoom.xos","name":"Zoom Workplace"}]},)"
            R"("paused":true})");
}

// Quotes inside a name come out escaped with a backslash, and an empty app list still prints its
// brackets.
TEST(RecordingOrigin, DebugForm) {
  EXPECT_EQ(zr::origin_debug(zr::RecordingOrigin::manual()), "Manual");
  EXPECT_EQ(zr::origin_debug(zr::RecordingOrigin::meeting({{"zoom", "Zo\"om"}, {"t", "Teams"}})),
            R"(Meeting { apps: [InstalledApp { id: "zoom", name: "Zo\"om" }, InstalledApp { id: "t", name: "Teams" }] })");
  EXPECT_EQ(zr::origin_debug(zr::RecordingOrigin::meeting({})), "Meeting { apps: [] }");
}

// Peaks and the error are null until set, while an empty piece list is written as [].
TEST(RecordingSummary, PiecesPeaksAndErrors) {
  zr::RecordingSummary s;
  s.dir = "/r/1";
  s.source = zr::RecordingSource::Mic;
  s.duration_ms = 1234;
  s.mic_peak = 0.5f;
  std::string out;
  ASSERT_TRUE(zr::write_recording_summary(out, s));
  EXPECT_EQ(out, R"({"dir":"/r/1","source":"mic","sampleRate":48000,"pieces":[],"durationMs":1234,)"
                 R"("gapMs":0,"micPeak":0.5,"systemPeak":null,"error":null})");

  s.source = zr::RecordingSource::MicAndSystem;
  // The pieces add up to 30000 ms while the summary keeps its 1234, which shows that the writer
  // copies the total and doesn't compute it from the pieces. A piece of zero duration is still
  // listed.
  s.pieces = {{1, 0, "/r/1/0000.acp", 0, 30000, 240123}, {2, 1, "/r/1/0001.acp", 30000, 0, 72}};
  s.gap_ms = 100;
  s.mic_peak = 1.0f;
  s.system_peak = 0.1f;
  s.error = "writing a piece failed: disk full";
  // Empties the string so that the second comparison doesn't depend on what the first write left
  // there.
  out.clear();
  ASSERT_TRUE(zr::write_recording_summary(out, s));
  EXPECT_EQ(out, R"({"dir":"/r/1","source":"mic_and_system","sampleRate":48000,"pieces":[)"
                 R"({"index":1,"seq":0,"path":"/r/1/0000.acp","startMs":0,"durationMs":30000,"bytes":240123},)"
                 R"({"index":2,"seq":1,"path":"/r/1/0001.acp","startMs":30000,"durationMs":0,"bytes":72}],)"
                 R"("durationMs":1234,"gapMs":100,"micPeak":1.0,"systemPeak":0.1,)"
                 R"("error":"writing a piece failed: disk full"})");
}

// A peak is written with the fewest digits that read back as the same 32-bit float: 0.1f gives
// 0.1, where widening it to double first would give 0.10000000149011612. Whole numbers keep a ".0"
// and negative zero keeps its sign. The cases fix both switches to exponent form: 1e-6 is still
// plain and 1e-7 is not, 1e12 is plain and 1e13 is not. JSON has no NaN or infinity, so these
// become null.
TEST(RecordingSummary, FloatsInTheirShortest32BitForm) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {0.1f, "0.1"},
      {0.33333334f, "0.33333334"},
      {0.000030517578f, "0.000030517578"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {123456.79f, "123456.79"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1.5e20f, "1.5e20"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    zr::RecordingSummary s;
    s.mic_peak = c.value;
    std::string out;
    ASSERT_TRUE(zr::write_recording_summary(out, s));
    // The 10 is the length of "micPeak": with its quotes and colon. The value then runs up to the
    // comma before the next field.
    const auto at = out.find("\"micPeak\":") + 10;
    EXPECT_EQ(out.substr(at, out.find(',', at) - at), c.text) << c.value;
  }
}

TEST(RecordingSummary, PathsMustBeUtf8) {
  zr::RecordingSummary s;
  // 0xc3 opens a two-byte sequence, but 0x28 is a plain "(" and can't continue it.
  s.dir = std::string("/r/\xc3\x28");
  std::string out;
  auto r = zr::write_recording_summary(out, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
  // The folder is now valid UTF-8 (0xc3 0xa9 is one character), so the second refusal can only
  // come from the piece's path.
  s.dir = "/r/ok-\xc3\xa9";
  s.pieces = {{1, 0, std::string("/r/\xff.acp"), 0, 0, 0}};
  out.clear();
  r = zr::write_recording_summary(out, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
}

// The source writer emits its key and value, the channel writer the bare value, and both append to
// what the string holds. Reading takes either the name as a string or a map with that name as its
// single key and null as its value.
TEST(Enumerations, WrittenAndRead) {
  std::string out;
  zr::write_recording_source(out, zr::RecordingSource::MicAndSystem);
  out += ",";
  zr::write_channel(out, zr::RecordingChannel::System);
  EXPECT_EQ(out, R"("source":"mic_and_system","system")");

  EXPECT_EQ(*zr::read_recording_source(json("mic")), zr::RecordingSource::Mic);
  EXPECT_EQ(*zr::read_recording_source(json::parse(R"({"mic_and_system":null})")), zr::RecordingSource::MicAndSystem);
  EXPECT_EQ(*zr::read_recording_channel(json::parse(R"({"system":null})")), zr::RecordingChannel::System);
  struct Case {
    const char* value;
    const char* error;
  };
  // Each text is parsed as JSON, so string cases carry their own quotes. Names are case-sensitive,
  // and "system" is refused here because it is a channel but not a source. An empty map and a map
  // of two keys fail alike.
  const Case cases[] = {
      {R"("system")", "unknown variant `system`, expected `mic` or `mic_and_system`"},
      {R"("Mic")", "unknown variant `Mic`, expected `mic` or `mic_and_system`"},
      {R"({"system":null})", "unknown variant `system`, expected `mic` or `mic_and_system`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"mic":null,"mic_and_system":null})", "invalid value: map, expected map with a single key"},
      {R"({"mic":1})", "invalid type: integer `1`, expected unit"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(["mic"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    auto r = zr::read_recording_source(json::parse(c.value));
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error(), c.error) << c.value;
  }
  auto ch = zr::read_recording_channel(json("speaker"));
  ASSERT_FALSE(ch);
  EXPECT_EQ(ch.error(), "unknown variant `speaker`, expected `mic` or `system`");
}

TEST(Into, ReadsObjectsAndLists) {
  // Both numbers are the largest their fields hold. The second, 2^64 - 1, survives only if it is
  // never passed through a double, which would round it to 2^64.
  const zr::Into expected{"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b", 65535, "AAAA", 18446744073709551615ull, "Standup"};
  // Object keys may come in any order and unknown ones are skipped; "RUN" with a string value does
  // no harm because names are case-sensitive. The list form has no names, so its order is fixed.
  const char* accepted[] = {
      R"({"recordingId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","run":65535,"key":"AAAA",)"
      R"("fromMs":18446744073709551615,"title":"Standup"})",
      R"({"title":"Standup","extra":{"any":[1,2]},"fromMs":18446744073709551615,"key":"AAAA","run":65535,)"
      R"("recordingId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","RUN":"x"})",
      R"(["0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",65535,"AAAA",18446744073709551615,"Standup"])",
  };
  for (const char* text : accepted) {
    const json v = json::parse(text);
    auto r = zr::read_into(&v);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, expected);
    auto t = zr::read_into_text(text);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(**t, expected);
  }
  // A null pointer and a JSON null both succeed with no value, so callers must test the result and
  // then the optional inside it.
  auto none = zr::read_into(nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  const json null_value = nullptr;
  auto null_read = zr::read_into(&null_value);
  ASSERT_TRUE(null_read);
  EXPECT_FALSE(null_read->has_value());
}

TEST(Into, RefusalsWithTheReaderMessages) {
  const std::string id = R"("recordingId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b")";
  struct Case {
    std::string text;
    const char* error;
  };
  // When several fields are absent the message names the first in the order of the list form: with
  // only a title, recordingId is reported. A null title counts as present with a wrong type. 65536
  // is one past the u16 range, and 1e20 is parsed as floating point, so it fails by type, not by
  // range. Short and long lists have different messages.
  const Case cases[] = {
      {"{" + id + R"(,"run":1,"key":"k","fromMs":0,"title":null})", "invalid type: null, expected a string"},
      {"{" + id + R"(,"run":1,"key":"k","fromMs":0})", "missing field `title`"},
      {R"({"title":"t"})", "missing field `recordingId`"},
      {"{" + id + R"(,"key":"k","title":"t"})", "missing field `run`"},
      {"{" + id + R"(,"run":65536,"key":"k","fromMs":0,"title":"t"})", "invalid value: integer `65536`, expected u16"},
      {"{" + id + R"(,"run":-1,"key":"k","fromMs":0,"title":"t"})", "invalid value: integer `-1`, expected u16"},
      {"{" + id + R"(,"run":"1","key":"k","fromMs":0,"title":"t"})", "invalid type: string \"1\", expected u16"},
      {"{" + id + R"(,"run":1,"key":"k","fromMs":1.5,"title":"t"})", "invalid type: floating point `1.5`, expected u64"},
      {"{" + id + R"(,"run":1,"key":"k","fromMs":1e20,"title":"t"})", "invalid type: floating point `1e20`, expected u64"},
      {"{" + id + R"(,"run":1,"key":7,"fromMs":0,"title":"t"})", "invalid type: integer `7`, expected a string"},
      {"{" + id + R"(,"run":1,"key":"k","fromMs":0,"title":["t"]})", "invalid type: sequence, expected a string"},
      {R"(["a",1,"k",0])", "invalid length 4, expected struct Into with 5 elements"},
      {R"(["a",1,"k",0,"t",true])", "invalid length 6, expected fewer elements in array"},
      {R"("into")", "invalid type: string \"into\", expected struct Into"},
      {R"(true)", "invalid type: boolean `true`, expected struct Into"},
  };
  for (const auto& c : cases) {
    const json v = json::parse(c.text);
    auto r = zr::read_into(&v);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // A repeated key can only be seen while reading text, since a parsed json object holds one value
  // per key; hence read_into_text here.
  auto dup = zr::read_into_text("{" + id + R"(,"run":1,"run":2,"key":"k","fromMs":0,"title":"t"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `run`");
}
