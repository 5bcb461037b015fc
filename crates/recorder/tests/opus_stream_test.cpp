/*
 * Checks the Opus stream writer from the outside: test audio goes in, and the finished file is
 * read back both as Ogg pages and as decoded sound. encode_run does the writing, from creating a
 * plain file to finishing the sink, and hands the tests the bytes. The expected page and packet
 * counts follow from three figures: packets of 960 frames, pages of 50 packets and a pre-skip of
 * 312 frames. Other tests need no finished file and look at serial numbers and at the errors for
 * bad settings or a missing piece.
 */
#include <gtest/gtest.h>

#include <set>

#include "test_support.hpp"
#include "zuvo/recorder/opus.hpp"

namespace zr = zuvo_recorder;
namespace zo = zuvo_recorder::opus;
using namespace zuvo_recorder::testing;

namespace {

// Encodes `frames` frames of test audio into one plain file and returns its bytes.
Bytes encode_run(const std::filesystem::path& path, std::uint16_t channels, std::size_t frames,
                 std::size_t block = 4800, std::uint16_t* pre_skip = nullptr, std::uint32_t* serial = nullptr) {
  auto file = zuvo_seal::FileWriter::create(path);
  EXPECT_TRUE(file);
  auto stream = zo::open_opus_stream(zr::PieceSink::plain(std::move(*file)), channels);
  EXPECT_TRUE(stream) << stream.error();
  const auto mic = signal(frames, 1);
  const auto sys = signal(frames, 2, 1000.0f);
  std::vector<float> inter;
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    inter.clear();
    for (std::size_t i = at; i < at + n; ++i) {
      inter.push_back(mic[i]);
      if (channels == 2) inter.push_back(sys[i]);
    }
    EXPECT_TRUE(stream->push_samples(inter));
  }
  EXPECT_EQ(stream->frames_pushed(), frames);
  if (pre_skip) *pre_skip = stream->pre_skip();
  if (serial) *serial = stream->serial();
  // Ending the stream gives back its sink, which has to be finished on its own before the file is
  // read.
  auto sink = stream->finish_opus_stream();
  EXPECT_TRUE(sink);
  EXPECT_TRUE(sink->finish());
  return read_file(path);
}

}  // namespace

TEST(OpusStream, HeaderPagesAndASingleFrameRun) {
  TempDir dir;
  std::uint16_t pre_skip = 0;
  std::uint32_t serial = 0;
  const Bytes file = encode_run(dir.path() / "a.opus", 1, 1, 4800, &pre_skip, &serial);
  EXPECT_EQ(pre_skip, 312);
  bool complete = false;
  const auto pages = read_pages(file, &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].serial, serial);
    EXPECT_EQ(pages[i].sequence, i);
  }
  EXPECT_TRUE(pages[0].bos);
  EXPECT_FALSE(pages[1].bos);
  EXPECT_EQ(pages[0].granule, 0);
  EXPECT_EQ(pages[1].granule, 0);
  EXPECT_EQ(pages[0].body, zo::opus_head(1, 312));
  const Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0};
  // The same header spelled out in bytes, so that an error in opus_head() cannot hide on both
  // sides of the comparison: 0x38 0x01 is 312 and 0x80 0xBB 0 0 is 48,000, low byte first.
  EXPECT_EQ(pages[0].body, head);
  const std::string vendor = "zuvo-recorder (libopus 1.3.1)";
  // 29 is the length of the vendor text. With the 8-byte name, the 4-byte length and a comment
  // count of 0 in 4 bytes, that makes 45.
  Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 29, 0, 0, 0};
  tags.insert(tags.end(), vendor.begin(), vendor.end());
  tags.insert(tags.end(), {0, 0, 0, 0});
  EXPECT_EQ(pages[1].body, tags);
  EXPECT_EQ(tags.size(), 45u);
  EXPECT_EQ(pages[2].packets_ending, 1);
  EXPECT_TRUE(pages[2].eos);
  // One frame plus 312 of pre-skip: the packet holds 960, and the granule tells the decoder to
  // keep a single frame.
  EXPECT_EQ(pages[2].granule, 1 + 312);

  const Decoded d = decode(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.frames_read, 1);
}

TEST(OpusStream, PagesGranulesAndExactLengthTable) {
  struct Case {
    std::uint16_t channels;
    std::size_t frames;
    std::size_t block;
    std::size_t packets;  // audio packets in the stream
  };
  // Packets are (frames + 312) / 960, rounded up: 48,312 needs 51 and 1,440,312 needs 1,501. The
  // block of 4,801 shows that input need not come in whole packets.
  const Case cases[] = {
      {2, 960, 960, 2},          // the frame, then a silence frame
      {1, 959, 4800, 2},         // 959 + 312 > 960: two frames needed
      {1, 648, 4800, 1},         // 648 + 312 = 960: one frame
      {2, 48000, 4800, 51},      // one full page, then the padding packet alone
      {1, 48000 + 17, 4801, 51},
      {2, 1'440'000, 4800, 1501},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::uint16_t pre_skip = 0;
    const Bytes file = encode_run(dir.path() / "a.opus", c.channels, c.frames, c.block, &pre_skip);
    const auto pages = read_pages(file);
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[0].body[9], c.channels);
    std::size_t packets = 0;
    const std::size_t audio_pages = pages.size() - 2;
    // Fifty packets to a page, rounded up: 51 give 2 pages, 1,501 give 31.
    EXPECT_EQ(audio_pages, (c.packets + 49) / 50) << c.frames;
    for (std::size_t i = 2; i < pages.size(); ++i) {
      const bool last = i + 1 == pages.size();
      packets += static_cast<std::size_t>(pages[i].packets_ending);
      EXPECT_EQ(pages[i].eos, last);
      if (!last) {
        EXPECT_EQ(pages[i].packets_ending, 50);
        EXPECT_EQ(pages[i].granule, static_cast<std::int64_t>(960 * 50 * (i - 1)));
      } else {
        // The last granule counts real frames, not whole packets: 960 frames end at 1,272 although
        // two packets hold 1,920. This is what lets the decoder return the exact length.
        EXPECT_EQ(pages[i].granule, static_cast<std::int64_t>(c.frames + pre_skip)) << c.frames;
      }
    }
    EXPECT_EQ(packets, c.packets) << c.frames;
    const Decoded d = decode(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.pcm_total, static_cast<std::int64_t>(c.frames));
    EXPECT_EQ(d.frames_read, static_cast<std::int64_t>(c.frames)) << c.frames;
  }
}

TEST(OpusStream, SerialNumbersDifferPerStream) {
  TempDir dir;
  std::set<std::uint32_t> serials;
  for (int i = 0; i < 8; ++i) {
    auto file = zuvo_seal::FileWriter::create(dir.path() / ("s" + std::to_string(i)));
    auto stream = zo::open_opus_stream(zr::PieceSink::plain(std::move(*file)), 1);
    ASSERT_TRUE(stream);
    serials.insert(stream->serial());
  }
  EXPECT_EQ(serials.size(), 8u);
}

TEST(OpusStream, EncoderRefusesOtherChannelCounts) {
  for (std::uint16_t ch : {0, 3}) {
    auto e = zo::new_opus_encoder(ch);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "one or two channels");
    // An empty sink fails too, with "no piece is open"; getting the channel message instead shows
    // that the count is checked first.
    auto s = zo::open_opus_stream(zr::PieceSink(), ch);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "one or two channels");
  }
  auto e = zo::new_opus_encoder(2);
  ASSERT_TRUE(e);
  auto bad = zo::opus_ctl(e->get(), 4002, -5);  // a bitrate libopus refuses
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "opus ctl failed (-1)");
}

TEST(OpusStream, WritingWithoutAPieceFails) {
  auto s = zo::open_opus_stream(zr::PieceSink(), 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no piece is open");
}
