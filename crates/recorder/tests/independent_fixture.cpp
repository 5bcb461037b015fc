// Writes what the independent check opens with other implementations:
//   run1/, run2/  sealed pieces of a mono and a stereo run (just over one piece each, fed in
//                 blocks of 4,800 frames), with the run's key and identifiers;
//   edge/         sealed pieces of 0, 65,536 and 65,537 plaintext bytes;
//   a wrapped and a sealed recording key.
// Usage: zuvo_recorder_fixture OUT_DIR MASTER_PUBLIC_KEY_BASE64. Prints meta as JSON on stdout.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zuvo/recorder/piece_cutter.hpp"
#include "zuvo/seal/keys.hpp"
#include "zuvo/seal/piece.hpp"

namespace zs = zuvo_seal;
namespace zr = zuvo_recorder;
namespace fs = std::filesystem;

namespace {

std::string hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
  }
  return s;
}

// Hands back 1 so that main can report and leave in one statement. The message goes to stderr,
// which keeps stdout for the JSON alone.
int fail(const std::string& what) {
  std::cerr << "fixture: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: OUT_DIR MASTER_PUBLIC_KEY_BASE64");
  const fs::path out = argv[1];
  const auto master = zs::decode_base64(argv[2]);
  if (!master || master->size() != 32) return fail("bad master key");

  std::ostringstream meta;
  meta << "{\"runs\":[";
  // 1,454,523 frames: 303 whole blocks and one of 123. The first piece takes 1,440,000 and the
  // second the remaining 14,523, so the run ends inside a block and inside a piece.
  const std::size_t frames = 1'440'000 + 3 * 4800 + 123;
  for (std::uint16_t channels : {1, 2}) {
    const fs::path dir = out / ("run" + std::to_string(channels));
    fs::create_directories(dir);
    zs::SealParams seal;
    seal.key = std::move(*zs::random_key());
    seal.recording_id = *zs::new_recording_id();
    seal.device_id = *zs::new_recording_id();
    seal.run = static_cast<std::uint16_t>(40 + channels);
    // The key and the identifiers are copied out here because seal is moved into the cutter below,
    // while meta needs them after the run.
    const std::string key_hex = hex(seal.key.bytes());
    const auto rid = seal.recording_id;
    const auto did = seal.device_id;
    const auto run = seal.run;
    zr::PieceCutter cutter({.dir = dir, .channels = channels, .seal = std::move(seal)});
    std::vector<zr::FinishedPiece> pieces;
    // The cutter calls this for a piece it has finished, so the list is complete only after
    // finish() has closed the last one.
    const zr::PieceCutter::Record record = [&](const zr::FinishedPiece& p) -> zuvo::Result<void> {
      pieces.push_back(p);
      return zuvo::ok;
    };
    // Seeded with the channel count, so the same build makes the same noise each time; the keys
    // and identifiers still differ.
    std::mt19937 rng(channels);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> mic(4800), sys(4800);
    for (std::size_t at = 0; at < frames; at += 4800) {
      const std::size_t n = std::min<std::size_t>(4800, frames - at);
      for (std::size_t i = 0; i < n; ++i) {
        // The largest frame number, 1,454,522, is below 2^24, so float holds each one exactly
        // before the division.
        const float t = static_cast<float>(at + i) / 48000.0f;
        mic[i] = 0.3f * std::sin(2 * 3.14159265f * 300 * t) + noise(rng);
        sys[i] = 0.3f * std::sin(2 * 3.14159265f * 800 * t);
      }
      if (auto r = cutter.push_block(std::span(mic).first(n), std::span(sys).first(n), record); !r)
        return fail(r.error());
    }
    if (auto r = cutter.finish(record); !r) return fail(r.error());
    // The comma is left out for the mono run alone, which works only while 1 is the first channel
    // count in the loop.
    meta << (channels == 1 ? "" : ",") << "{\"dir\":\"" << dir.string() << "\",\"channels\":" << channels
         << ",\"frames\":" << frames << ",\"key\":\"" << key_hex << "\",\"recording_id\":\"" << hex(rid)
         << "\",\"device_id\":\"" << hex(did) << "\",\"run\":" << run << ",\"pieces\":[";
    for (std::size_t i = 0; i < pieces.size(); ++i)
      meta << (i ? "," : "") << "{\"file\":\"" << pieces[i].path.filename().string() << "\",\"seq\":" << pieces[i].seq
           << ",\"frames\":" << pieces[i].frames << ",\"bytes\":" << pieces[i].bytes << "}";
    meta << "]}";
  }
  meta << "],";

  // Pieces of edge sizes; byte i of the plaintext is i mod 251.
  const fs::path edge = out / "edge";
  fs::create_directories(edge);
  auto edge_key = zs::random_key();
  meta << "\"edge\":{\"key\":\"" << hex(edge_key->bytes()) << "\",\"pieces\":[";
  const std::size_t sizes[] = {0, 65536, 65537};
  for (std::size_t i = 0; i < 3; ++i) {
    zs::PieceHeader h;
    h.recording_id = *zs::new_recording_id();
    h.device_id = *zs::new_recording_id();
    h.run = 1;
    h.seq = static_cast<std::uint16_t>(i);
    // The three pieces share edge_key, so each header gets a fresh random prefix to keep their
    // nonces apart.
    if (!zs::fill_random(h.nonce_prefix)) return fail("randomness");
    const fs::path path = edge / (std::to_string(sizes[i]) + ".acp");
    auto piece = zs::SealedPiece::create(path, edge_key->bytes(), h);
    if (!piece) return fail(piece.error());
    std::vector<std::uint8_t> plain(sizes[i]);
    // 251 does not divide 65,536, so the pattern is out of step there: byte 65,536 is 25, not 0
    // again, and a repeated or swapped stretch of that length shows up.
    for (std::size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<std::uint8_t>(k % 251);
    if (!piece->write(plain) || !piece->finish()) return fail("edge piece");
    meta << (i ? "," : "") << "{\"file\":\"" << path.string() << "\",\"plain\":" << sizes[i] << "}";
  }
  meta << "]},";

  // Keys.
  auto device_key = zs::random_key();
  auto key = zs::random_key();
  auto id = zs::new_recording_id();
  // The same key and identifier go into both forms, so the one printed key can check the unwrapped
  // and the unsealed result alike.
  auto wrapped = zs::wrap_recording_key(key->bytes(), device_key->bytes(), *id);
  auto sealed = zs::seal_to_master_key(key->bytes(), *id, *master);
  if (!wrapped || !sealed) return fail("keys");
  meta << "\"keys\":{\"device_key\":\"" << hex(device_key->bytes()) << "\",\"key\":\"" << hex(key->bytes())
       << "\",\"recording_id\":\"" << zs::format_uuid(*id) << "\",\"local_key\":\"" << zs::encode_base64(*wrapped)
       << "\",\"sealed\":\"" << zs::encode_base64(*sealed) << "\"}}";
  // Meta is printed only when every step has succeeded. An earlier failure leaves stdout empty,
  // though files may already lie in OUT_DIR.
  std::cout << meta.str() << std::endl;
  return 0;
}
