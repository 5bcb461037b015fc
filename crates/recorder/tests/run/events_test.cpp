/*
 * Compares the JSON written for recorder events with fixed text, character by character, so the
 * order of keys, the spacing and the form of numbers all count. Floats are tried alone first, then
 * whole events, then the separate level text and a path that has to be refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "zuvo/recorder/events.hpp"

namespace zr = zuvo_recorder;
using zuvo_desktop_lib::recording::RecordingChannel;

namespace {

std::string f32(float v) {
  std::string out;
  zr::json::put_f32(out, v);
  return out;
}

// A whole number keeps its ".0", small values stay in plain decimals at 0.00003 and turn to an
// exponent at 1e-7, and 0.1f prints as 0.1 rather than with the digits it gains as a double.
// Infinity and NaN, which JSON cannot hold, become null.
TEST(RecorderEventJson, FloatsInTheWritersLayout) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0.0"},          {-0.0f, "-0.0"},        {1.0f, "1.0"},          {0.5f, "0.5"},
      {0.1f, "0.1"},          {0.25f, "0.25"},        {1e-4f, "0.0001"},      {1e-7f, "1e-7"},
      {3.0517578e-5f, "0.000030517578"}, {1.5e-7f, "1.5e-7"},                {12.5f, "12.5"},        {1.5e20f, "1.5e20"},
      {1234567.0f, "1234567.0"}, {-0.75f, "-0.75"},
      {std::numeric_limits<float>::infinity(), "null"}, {std::nanf(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.value), c.text) << c.value;
}

TEST(RecorderEventJson, StatusFormsAreTaggedAndOrdered) {
  // A missing device, error or system level is written as null, not left out, so a reader finds
  // the same keys either way.
  const struct {
    zr::RecorderEvent event;
    const char* json;
  } cases[] = {
      {zr::ChannelReady{RecordingChannel::System, std::nullopt}, R"({"kind":"channelReady","channel":"system","device":null})"},
      {zr::ChannelReady{RecordingChannel::Mic, "USB \"Mic\""}, R"({"kind":"channelReady","channel":"mic","device":"USB \"Mic\""})"},
      {zr::ChannelFailed{RecordingChannel::Mic, "mic_stream_ended"}, R"({"kind":"channelFailed","channel":"mic","error":"mic_stream_ended"})"},
      {zr::Ended{"the capture ended"}, R"({"kind":"ended","error":"the capture ended"})"},
      {zr::Ended{std::nullopt}, R"({"kind":"ended","error":null})"},
      {zr::SideAudio{"AAA="}, R"({"kind":"audio","pcm":"AAA="})"},
      {zr::Level{1200, 0.5f, std::nullopt}, R"({"kind":"level","elapsedMs":1200,"mic":0.5,"system":null})"},
  };
  for (const auto& c : cases) {
    auto json = zr::recorder_event_json(c.event);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(*json, c.json);
  }
}

TEST(RecorderEventJson, PiecesAndLevels) {
  zr::PieceFinished p;
  p.piece.index = 2;
  p.piece.seq = 1;
  p.piece.path = "/r/0001.acp";
  p.piece.start_ms = 30000;
  p.piece.duration_ms = 0;
  p.piece.bytes = 72;
  auto json = zr::recorder_event_json(p);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"kind":"piece","index":2,"seq":1,"path":"/r/0001.acp","startMs":30000,"durationMs":0,"bytes":72})");

  // The byte 0xFF cannot occur in UTF-8, so the whole event is refused rather than written with a
  // changed path.
  p.piece.path = std::string("/r/\xff.acp");
  auto bad = zr::recorder_event_json(p);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");

  // level_json() writes a level without the kind tag that recorder_event_json() puts first.
  EXPECT_EQ(zr::level_json({100, 0.25f, 1.0f}), R"({"elapsedMs":100,"mic":0.25,"system":1.0})");
  EXPECT_EQ(zr::level_json({100, 0.0f, std::nullopt}), R"({"elapsedMs":100,"mic":0.0,"system":null})");
}

}  // namespace
