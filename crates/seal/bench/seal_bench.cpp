// Throughput of the piece sealer on a 30 MB piece (the size the page benchmarks seal and open),
// written to a file in /dev/shm so that the disk does not count. Reports bytes per second of
// plaintext.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zuvo/seal/piece.hpp"

namespace {

namespace zs = zuvo_seal;
namespace fs = std::filesystem;

constexpr std::size_t kPieceBytes = 30u * 1000u * 1000u;

void BM_SealPiece(benchmark::State& state) {
  std::vector<std::uint8_t> plain(kPieceBytes);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
  const std::vector<std::uint8_t> key(32, 0x5a);
  zs::PieceHeader header;
  header.recording_id = *zs::parse_uuid("0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b");
  header.device_id = *zs::parse_uuid("6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
  const fs::path dir = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path path = dir / ("zuvo-seal-bench-" + std::to_string(::getpid()) + ".acp");
  for (auto _ : state) {
    auto piece = zs::SealedPiece::create(path, key, header);
    if (!piece) {
      state.SkipWithError(piece.error().c_str());
      break;
    }
    // The recorder hands the sealer its bytes in blocks; 64 KiB ones here.
    for (std::size_t at = 0; at < plain.size(); at += 65536) {
      const std::size_t n = std::min<std::size_t>(65536, plain.size() - at);
      if (!piece->write({plain.data() + at, n})) state.SkipWithError("write failed");
    }
    if (!piece->finish()) state.SkipWithError("finish failed");
  }
  std::error_code ec;
  fs::remove(path, ec);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPieceBytes));
}
BENCHMARK(BM_SealPiece)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
