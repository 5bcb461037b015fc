/*
 * Checks how a run of audio is cut into files: where the cuts fall, how the files are named, and
 * what a limit, a failed callback or an empty or uneven block does. Blocks are pushed together
 * with a callback that receives a finished piece, and finish() ends the run. A full piece stays
 * open until another frame arrives or the run ends, so several tests look just before and just
 * after that moment. The pieces of a run form one continuous Opus stream, which is why join() can
 * simply put the files end to end.
 */
#include "zuvo/recorder/piece_cutter.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.hpp"

namespace zr = zuvo_recorder;
namespace fs = std::filesystem;
using namespace zuvo_recorder::testing;

namespace {

zuvo_seal::SealParams test_seal() {
  zuvo_seal::SealParams p;
  p.key = std::move(*zuvo_seal::random_key());
  p.recording_id = *zuvo_seal::new_recording_id();
  p.device_id = *zuvo_seal::new_recording_id();
  p.run = 2;
  return p;
}

struct Recorder {
  std::vector<zr::FinishedPiece> pieces;
  // The callback holds a pointer to this object, so the Recorder must stay where it is for as long
  // as the callback can run.
  zr::PieceCutter::Record fn() {
    return [this](const zr::FinishedPiece& p) -> zuvo::Result<void> {
      pieces.push_back(p);
      return zuvo::ok;
    };
  }
};

// Feeds `frames` frames of test audio in blocks of `block` frames.
void feed(zr::PieceCutter& cutter, std::size_t frames, std::size_t block, const zr::PieceCutter::Record& record,
          std::size_t offset = 0) {
  // The signal is made from frame 0 and then read from offset on, so that calls following one
  // another feed one unbroken signal.
  const auto mic = signal(offset + frames, 1);
  const auto sys = signal(offset + frames, 2, 1000.0f);
  for (std::size_t at = offset; at < offset + frames; at += block) {
    const std::size_t n = std::min(block, offset + frames - at);
    ASSERT_TRUE(cutter.push_block(std::span(mic).subspan(at, n), std::span(sys).subspan(at, n), record));
  }
}

Bytes join(const std::vector<zr::FinishedPiece>& pieces) {
  Bytes all;
  for (const auto& p : pieces) {
    const Bytes b = read_file(p.path);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

}  // namespace

TEST(PieceCutter, ExactlyOnePieceIsClosedByTheEndOfTheRun) {
  TempDir dir;
  zr::PieceCutter cutter({.dir = dir.path(), .channels = 1});
  Recorder rec;
  feed(cutter, 1'440'000, 4800, rec.fn());
  EXPECT_TRUE(cutter.piece_open());
  EXPECT_TRUE(rec.pieces.empty());
  ASSERT_TRUE(cutter.finish(rec.fn()));
  ASSERT_EQ(rec.pieces.size(), 1u);
  EXPECT_EQ(rec.pieces[0].index, 1u);
  EXPECT_EQ(rec.pieces[0].seq, 0u);
  EXPECT_EQ(rec.pieces[0].frames, 1'440'000u);
  EXPECT_EQ(rec.pieces[0].path, dir.path() / "piece-0001.opus");
  EXPECT_EQ(rec.pieces[0].bytes, fs::file_size(rec.pieces[0].path));
  EXPECT_FALSE(fs::exists(dir.path() / "piece-0002.opus"));
  const auto pages = read_pages(read_file(rec.pieces[0].path));
  EXPECT_TRUE(pages.back().eos);
  // The end of the stream lands in the same file: the 312 frames of pre-skip are added to the
  // granule and open no second piece.
  EXPECT_EQ(pages.back().granule, 1'440'000 + 312);
}

TEST(PieceCutter, CutsAtTheExactFrameAndContinuesTheStream) {
  for (std::uint16_t channels : {1, 2}) {
    TempDir dir;
    zr::PieceCutter cutter({.dir = dir.path(), .channels = channels});
    Recorder rec;
    // 300 blocks of 4,801 frames cross the boundary inside a block.
    const std::size_t first = 1'440'000;
    // feed() shortens its last block: 299 blocks of 4,801 frames make 1,435,499, and a last one of
    // 4,501 ends exactly on the boundary. The cut therefore has to wait for the next call.
    feed(cutter, first, 4801, rec.fn());
    EXPECT_TRUE(rec.pieces.empty()) << "a full piece is cut only when the next frame arrives";
    feed(cutter, 1, 4801, rec.fn(), first);
    ASSERT_EQ(rec.pieces.size(), 1u);
    EXPECT_EQ(rec.pieces[0].frames, first);
    feed(cutter, 48'005, 4801, rec.fn(), first + 1);
    ASSERT_TRUE(cutter.finish(rec.fn()));
    ASSERT_EQ(rec.pieces.size(), 2u);
    EXPECT_EQ(rec.pieces[1].frames, 48'006u);
    EXPECT_EQ(rec.pieces[1].index, 2u);
    EXPECT_EQ(cutter.frames_total(), first + 48'006);

    const auto p1 = read_pages(read_file(rec.pieces[0].path));
    const auto p2 = read_pages(read_file(rec.pieces[1].path));
    // Two header pages, then 1,440,000 / 960 = 1,500 packets at 50 to a page, which makes 30.
    ASSERT_EQ(p1.size(), 2u + 30u);
    EXPECT_EQ(p1.back().granule, 1'440'000);
    EXPECT_FALSE(p1.back().eos);
    for (const auto& p : p1) EXPECT_FALSE(p.eos);
    ASSERT_FALSE(p2.empty());
    // The second file repeats no header pages, and its serial and page sequence run on from the
    // first, so the two decode as one stream when joined.
    EXPECT_FALSE(p2.front().bos);
    EXPECT_EQ(p2.front().serial, p1.front().serial);
    EXPECT_EQ(p2.front().sequence, p1.back().sequence + 1);
    EXPECT_EQ(p2.front().packets_ending, 50);
    EXPECT_EQ(p2.front().granule, 1'440'000 + 50 * 960);
    EXPECT_TRUE(p2.back().eos);
    EXPECT_EQ(p2.back().granule, static_cast<std::int64_t>(first + 48'006 + 312));

    const Decoded d = decode(join(rec.pieces));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.channels, channels);
    EXPECT_EQ(d.frames_read, static_cast<std::int64_t>(first + 48'006));
  }
}

TEST(PieceCutter, SealedPiecesAreNamedBySeqAndStopAtTheLimit) {
  TempDir dir;
  // Small pieces keep the 621st piece within reach.
  zr::PieceCutter cutter({.dir = dir.path(), .channels = 1, .seal = test_seal(), .piece_frames = 960});
  Recorder rec;
  // One piece too many: 621 x 960 = 596,160 frames. A full block of 4,800 spans five pieces, so
  // 124 blocks fill all 620. The 125th, of 960 frames, first closes the last piece and is then
  // refused a new one.
  const auto mic = signal(960 * 621, 3);
  zuvo::Result<void> result = zuvo::ok;
  for (std::size_t at = 0; at < mic.size() && result; at += 4800)
    result = cutter.push_block(std::span(mic).subspan(at, std::min<std::size_t>(4800, mic.size() - at)), {}, rec.fn());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "a run holds at most 620 pieces");
  EXPECT_FALSE(cutter.piece_open());
  ASSERT_EQ(rec.pieces.size(), 620u);
  EXPECT_EQ(rec.pieces.front().path, dir.path() / "0000.acp");
  EXPECT_EQ(rec.pieces.back().path, dir.path() / "0619.acp");
  EXPECT_EQ(rec.pieces.back().seq, 619u);
  EXPECT_FALSE(fs::exists(dir.path() / "0620.acp"));
  // No piece is open: the stream is dropped without an end-of-stream page.
  ASSERT_TRUE(cutter.finish(rec.fn()));
  EXPECT_EQ(rec.pieces.size(), 620u);
  // Bytes 42 and 43 hold seq with the high byte first, here 0 and 3; byte 41 holds the run number
  // 2 set by test_seal().
  const auto header = read_file(dir.path() / "0003.acp");
  EXPECT_EQ(header[42], 0);
  EXPECT_EQ(header[43], 3);
  EXPECT_EQ(header[41], 2);  // run
}

TEST(PieceCutter, AFailedRecordStopsTheBlockBeforeTheNextPiece) {
  TempDir dir;
  zr::PieceCutter cutter({.dir = dir.path(), .channels = 1, .piece_frames = 9600});
  int calls = 0;
  const zr::PieceCutter::Record failing = [&](const zr::FinishedPiece&) -> zuvo::Result<void> {
    ++calls;
    return zuvo::Err{"disk full"};
  };
  // Two blocks fill the piece of 9,600 frames. The third makes the cutter close it, and the
  // callback's error comes back from that push before a new file is opened.
  const auto mic = signal(4800 * 3, 4);
  ASSERT_TRUE(cutter.push_block(std::span(mic).first(4800), {}, failing));
  ASSERT_TRUE(cutter.push_block(std::span(mic).subspan(4800, 4800), {}, failing));
  auto r = cutter.push_block(std::span(mic).subspan(9600, 4800), {}, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk full");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(cutter.piece_open());
  EXPECT_FALSE(fs::exists(dir.path() / "piece-0002.opus"));
  ASSERT_TRUE(cutter.finish(failing));
  EXPECT_EQ(calls, 1);
}

TEST(PieceCutter, SidesOfDifferentLengthsAndEmptyRuns) {
  TempDir dir;
  {
    zr::PieceCutter cutter({.dir = dir.path() , .channels = 1});
    Recorder rec;
    ASSERT_TRUE(cutter.push_block({}, {}, rec.fn()));
    EXPECT_FALSE(cutter.piece_open());
    ASSERT_TRUE(cutter.finish(rec.fn()));
    EXPECT_TRUE(rec.pieces.empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  {
    // A microphone-only run ignores the system side entirely.
    zr::PieceCutter cutter({.dir = dir.path(), .channels = 1});
    Recorder rec;
    const auto mic = signal(4800, 5);
    const auto sys = signal(9600, 6);
    ASSERT_TRUE(cutter.push_block(mic, sys, rec.fn()));
    EXPECT_EQ(cutter.frames_total(), 4800u);
    ASSERT_TRUE(cutter.finish(rec.fn()));
    // The next cutter uses the same folder and also starts at piece-0001.opus, so the name is
    // freed first.
    fs::remove(rec.pieces.at(0).path);
  }
  {
    // A shorter system side is filled with silence; a longer one sets the block's length.
    zr::PieceCutter cutter({.dir = dir.path(), .channels = 2});
    Recorder rec;
    const auto loud = signal(48000, 7);
    // In frames 0 to 23,999 the system audio stops at 12,000; in the next block, 24,000 to 47,999,
    // the microphone stops at 36,000.
    ASSERT_TRUE(cutter.push_block(std::span(loud).first(24000), std::span(loud).first(12000), rec.fn()));
    ASSERT_TRUE(cutter.push_block(std::span(loud).first(12000), std::span(loud).first(24000), rec.fn()));
    EXPECT_EQ(cutter.frames_total(), 48000u);
    ASSERT_TRUE(cutter.finish(rec.fn()));
    const Decoded d = decode(read_file(rec.pieces.at(0).path));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.frames_read, 48000);
    // Samples are interleaved, hence i * 2 + ch. The windows below keep 2,000 frames away from
    // each change, so that what the codec smears across an edge does not count.
    auto rms = [&](int ch, std::size_t from, std::size_t to) {
      double sum = 0;
      for (std::size_t i = from; i < to; ++i) sum += std::pow(d.samples[i * 2 + ch], 2);
      return std::sqrt(sum / static_cast<double>(to - from));
    };
    EXPECT_GT(rms(1, 2000, 10000), 0.1);   // system audio present
    EXPECT_LT(rms(1, 14000, 22000), 0.01); // filled with silence
    EXPECT_GT(rms(0, 14000, 22000), 0.1);
    EXPECT_LT(rms(0, 38000, 46000), 0.01); // the microphone was the short side here
    EXPECT_GT(rms(1, 38000, 46000), 0.1);
  }
}
