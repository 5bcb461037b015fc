/*
 * Drives the piece writer on its own thread with generated tones and checks what it leaves behind:
 * piece files, the manifest, the outcome and the events. WriterRun writes a fresh manifest into a
 * temporary folder, starts the writer and passes on the blocks a test sends. Its finish() closes
 * the frame channel, joins the thread and collects the outcome, and the tests look at the folder
 * only after that. Sealed pieces are opened with a copy of the key, joined in order and decoded as
 * one Ogg Opus stream.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "run_support.hpp"
#include "zuvo/recorder/writer.hpp"
#include "zuvo/recording/manifest.hpp"

namespace zr = zuvo_recorder;
namespace rec = zuvo_desktop_lib::recording;
namespace fs = std::filesystem;
using namespace zuvo_recorder::run_testing;

namespace {

// The params are moved into the writer, so a test that opens pieces later takes its own copy of
// the key here; null skips the copy.
zuvo_seal::SealParams test_seal(zuvo_seal::SecretBytes* key_copy) {
  zuvo_seal::SealParams seal;
  seal.key = *zuvo_seal::random_key();
  seal.recording_id = *zuvo_seal::new_recording_id();
  seal.device_id = *zuvo_seal::new_recording_id();
  seal.local_key.assign(60, 7);
  seal.run = 3;
  if (key_copy) *key_copy = seal.key.copy();
  return seal;
}

// A writer on its own thread, fed by the test.
struct WriterRun {
  zr::FrameSender frames;
  std::optional<zuvo::runtime::OneshotReceiver<zr::WriterOutcome>> outcome;
  zuvo::runtime::Thread thread;
  // The writer's event sink points at this log, so a WriterRun must stay in place, and its thread
  // must be joined, before the log goes away.
  EventLog log;

  WriterRun(const fs::path& dir, std::uint16_t channels, std::optional<zuvo_seal::SealParams> seal,
            std::uint64_t piece_frames = zr::PIECE_FRAMES) {
    auto [tx, rx] = zr::frames_channel();
    auto [otx, orx] = zuvo::runtime::oneshot<zr::WriterOutcome>();
    const auto source = channels == 2 ? rec::RecordingSource::MicAndSystem : rec::RecordingSource::Mic;
    // Reads the seal params, so it has to come before they are moved into the config below.
    auto manifest = rec::new_manifest(source, seal ? &*seal : nullptr, rec::now_ms());
    EXPECT_TRUE(rec::write_manifest(manifest, dir));
    zr::PieceWriterConfig config;
    config.seal = std::move(seal);
    config.dir = dir;
    config.manifest = std::move(manifest);
    config.channels = channels;
    config.piece_frames = piece_frames;
    config.on_event = log.sink();
    config.frames = std::move(rx);
    config.outcome.emplace(std::move(otx));
    frames = std::move(tx);
    outcome.emplace(std::move(orx));
    auto t = zr::spawn_piece_writer(std::move(config));
    EXPECT_TRUE(t);
    thread = std::move(*t);
  }

  bool send(std::vector<float> mic, std::vector<float> system = {}) {
    return frames.send(zr::FrameBlock{block_of(std::move(mic)), block_of(std::move(system))});
  }

  zr::WriterOutcome finish() {
    // Dropping the only sender closes the channel, which lets the writer finish. Joining first
    // would wait forever on a writer still expecting blocks.
    frames = zr::FrameSender();
    // A test may have joined the thread already. After the join the outcome has been sent, so
    // try_recv() need not wait.
    if (thread.joinable()) thread.join();
    auto got = outcome->try_recv();
    EXPECT_TRUE(got) << "the writer sent no outcome";
    return got ? std::move(*got) : zr::WriterOutcome{};
  }
};

// Each piece is opened on its own because its chunk numbering starts again at 0. A piece that does
// not open fails the test and is left out of the result.
Bytes joined_stream(const std::vector<zr::Piece>& pieces, const zuvo_seal::SecretBytes& key) {
  Bytes all;
  for (const auto& p : pieces) {
    auto opened = open_sealed_piece(read_file(p.path), key.data());
    EXPECT_TRUE(opened) << p.path;
    if (opened) all.insert(all.end(), opened->begin(), opened->end());
  }
  return all;
}

TEST(PieceWriter, RunWithoutAudioStampsTheRecordOnly) {
  TempDir dir;
  WriterRun run(dir.path(), 2, test_seal(nullptr));
  auto outcome = run.finish();
  EXPECT_TRUE(outcome.pieces.empty());
  EXPECT_FALSE(outcome.error);
  auto manifest = rec::read_manifest(dir.path());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_TRUE(manifest->finished_at_ms);
  EXPECT_TRUE(manifest->pieces.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "0000.acp"));
  EXPECT_TRUE(run.log.events().empty());
}

TEST(PieceWriter, OneFrameOverAPieceMakesTwoSealedPiecesOfOneStream) {
  TempDir dir;
  zuvo_seal::SecretBytes key;
  WriterRun run(dir.path(), 2, test_seal(&key));
  // 30 s plus one frame in blocks of 4,800 frames, the system side shorter in every block.
  const std::uint64_t total = zr::PIECE_FRAMES + 1;
  // 1,440,001 frames make 301 blocks, the last of a single frame. The system side gets 4,000 of
  // 4,800 frames, and none in the last block (1 * 5 / 6 is 0), so the microphone side sets the
  // length.
  for (std::uint64_t at = 0; at < total; at += 4800) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(4800, total - at));
    ASSERT_TRUE(run.send(sine(n, 440, 0.4f, at), sine(n * 5 / 6, 1000, 0.4f, at)));
  }
  ASSERT_TRUE(run.send({}, {}));  // a block of 0 frames is dropped
  auto outcome = run.finish();
  ASSERT_FALSE(outcome.error) << *outcome.error;
  ASSERT_EQ(outcome.pieces.size(), 2u);
  EXPECT_EQ(outcome.pieces[0].path, dir.path() / "0000.acp");
  EXPECT_EQ(outcome.pieces[0].duration_ms, 30000u);
  EXPECT_EQ(outcome.pieces[1].path, dir.path() / "0001.acp");
  // index counts from 1, while seq and the file name count from 0.
  EXPECT_EQ(outcome.pieces[1].index, 2u);
  EXPECT_EQ(outcome.pieces[1].seq, 1u);
  EXPECT_EQ(outcome.pieces[1].start_ms, 30000u);
  // One frame is 1/48 ms, which rounds down to 0.
  EXPECT_EQ(outcome.pieces[1].duration_ms, 0u);

  auto manifest = rec::read_manifest(dir.path());
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->pieces.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(manifest->pieces[i].seq, i);
    // The size recorded is that of the sealed file, header and tags included, not of the Ogg data
    // inside.
    EXPECT_EQ(manifest->pieces[i].bytes, fs::file_size(outcome.pieces[i].path));
    EXPECT_EQ(manifest->pieces[i].bytes, outcome.pieces[i].bytes);
  }
  EXPECT_EQ(manifest->pieces[1].file, "0001.acp");
  EXPECT_TRUE(manifest->finished_at_ms);
  EXPECT_EQ(run.log.of<zr::PieceFinished>().size(), 2u);

  // The first piece ends without the end of the stream, the second with it.
  auto first = open_sealed_piece(read_file(outcome.pieces[0].path), key.data());
  ASSERT_TRUE(first);
  EXPECT_FALSE(ends_with_eos(*first));
  auto stream = joined_stream(outcome.pieces, key);
  EXPECT_TRUE(ends_with_eos(stream));
  auto decoded = decode(stream);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.channels, 2);
  // The exact count shows that the padding of the last Opus packet is trimmed on decoding and that
  // nothing is lost at the cut.
  EXPECT_EQ(decoded.frames_read, static_cast<std::int64_t>(total));
  auto mic = channel_of(decoded.samples, 2, 0), system = channel_of(decoded.samples, 2, 1);
  // The second from 1 s to 2 s stays clear of the stream's start. The system tone fills only 5/6
  // of each block, hence its lower bound; the upper bounds catch swapped or mixed sides.
  std::vector<float> mic_mid(mic.begin() + 48000, mic.begin() + 96000);
  std::vector<float> sys_mid(system.begin() + 48000, system.begin() + 96000);
  EXPECT_GT(zuvo::test_servers::goertzel_power(mic_mid, 48000, 440), 0.2);
  EXPECT_LT(zuvo::test_servers::goertzel_power(mic_mid, 48000, 1000), 0.05);
  EXPECT_GT(zuvo::test_servers::goertzel_power(sys_mid, 48000, 1000), 0.15);
  EXPECT_LT(zuvo::test_servers::goertzel_power(sys_mid, 48000, 440), 0.05);
}

TEST(PieceWriter, PieceLimitEndsTheStreamInTheLastPiece) {
  TempDir dir;
  zuvo_seal::SecretBytes key;
  // Pieces of one block (4,800 frames): 620 blocks fill the run, the 621st is refused.
  WriterRun run(dir.path(), 1, test_seal(&key), 4800);
  for (int i = 0; i < 621; ++i) {
    ASSERT_TRUE(run.send(sine(4800, 440, 0.3f, static_cast<std::uint64_t>(i) * 4800)));
  }
  auto outcome = run.finish();
  // Reaching the limit is an error, yet the 620 pieces stay in the outcome and the manifest is
  // still stamped as finished.
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(*outcome.error, "writing a piece failed: a run holds at most 620 pieces");
  ASSERT_EQ(outcome.pieces.size(), 620u);
  EXPECT_EQ(outcome.pieces.back().path, dir.path() / "0619.acp");
  EXPECT_FALSE(fs::exists(dir.path() / "0620.acp"));
  auto manifest = rec::read_manifest(dir.path());
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->pieces.size(), 620u);
  EXPECT_TRUE(manifest->finished_at_ms);

  auto stream = joined_stream(outcome.pieces, key);
  EXPECT_TRUE(ends_with_eos(stream)) << "the run's stream must end in its last piece";
  auto decoded = decode(stream);
  ASSERT_TRUE(decoded.ok);
  // 2,976,000 frames, or 62 s: nothing of the refused block gets in.
  EXPECT_EQ(decoded.frames_read, 620 * 4800);
}

TEST(PieceWriter, WriterStopsTakingBlocksAfterAFailedRecord) {
  TempDir dir;
  WriterRun run(dir.path(), 1, test_seal(nullptr), 4800);
  // recording.json can no longer be written: its temporary name is taken by a folder.
  fs::create_directory(dir.path() / "recording.json.partial");
  std::ofstream(dir.path() / "recording.json.partial" / "x") << "x";
  ASSERT_TRUE(run.send(sine(4800, 440, 0.3f)));
  ASSERT_TRUE(run.send(sine(4800, 440, 0.3f)));  // cuts piece 1: its record fails
  // The writer ends on its own and drops its receiver: a later send fails.
  run.thread.join();
  EXPECT_FALSE(run.send(sine(4800, 440, 0.3f)));
  auto outcome = run.finish();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->rfind("writing a piece failed: ", 0), 0u) << *outcome.error;
  // Error 21 is EISDIR, from opening the folder as a file.
  EXPECT_NE(outcome.error->find("(os error 21)"), std::string::npos) << *outcome.error;
  EXPECT_TRUE(outcome.pieces.empty());
  // The piece's file was already on disk when its record failed, but without a record it is
  // neither listed in the outcome nor announced by an event.
  EXPECT_TRUE(fs::exists(dir.path() / "0000.acp"));
  EXPECT_TRUE(run.log.of<zr::PieceFinished>().empty());
}

TEST(PieceWriter, PlainPiecesAreNamedByIndex) {
  TempDir dir;
  WriterRun run(dir.path(), 1, std::nullopt, 4800);
  // A single block larger than a piece is split: 4,800 frames (100 ms) go to the first piece and
  // 2,200 (45.8 ms, rounded down to 45) to the second.
  ASSERT_TRUE(run.send(sine(7000, 440, 0.3f)));
  auto outcome = run.finish();
  ASSERT_FALSE(outcome.error);
  ASSERT_EQ(outcome.pieces.size(), 2u);
  EXPECT_EQ(outcome.pieces[0].path, dir.path() / "piece-0001.opus");
  EXPECT_EQ(outcome.pieces[1].path, dir.path() / "piece-0002.opus");
  EXPECT_EQ(outcome.pieces[1].start_ms, 100u);
  EXPECT_EQ(outcome.pieces[1].duration_ms, 45u);
  auto manifest = rec::read_manifest(dir.path());
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->pieces.size(), 2u);
  EXPECT_EQ(manifest->pieces[1].seq, 1u);
  EXPECT_EQ(manifest->pieces[1].file, "piece-0002.opus");
  // Without a seal the files hold plain Ogg data, so joining their bytes gives the stream
  // directly.
  Bytes all = read_file(outcome.pieces[0].path);
  Bytes second = read_file(outcome.pieces[1].path);
  all.insert(all.end(), second.begin(), second.end());
  auto decoded = decode(all);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.channels, 1);
  EXPECT_EQ(decoded.frames_read, 7000);
}

}  // namespace
