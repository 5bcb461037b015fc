// Reads a chunk reader on a private I/O context for a bounded time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "zuvo/audio_actual/async_ring.hpp"

namespace speaker_test {

struct ReadOutcome {
  std::vector<std::vector<float>> blocks;
  bool ended = false;                // the reader yielded its end
  std::optional<std::string> error;  // a conversion error

  std::vector<float> joined(std::size_t skip_blocks = 0) const {
    std::vector<float> out;
    for (std::size_t i = skip_blocks; i < blocks.size(); ++i) {
      out.insert(out.end(), blocks[i].begin(), blocks[i].end());
    }
    return out;
  }
};

// Takes up to `count` items, stopping early at the end or an error, for at most `limit`.
inline ReadOutcome read_blocks(zuvo_audio_actual::async_ring::ChunkReader& reader,
                               std::size_t count, std::chrono::milliseconds limit) {
  ReadOutcome outcome;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (outcome.blocks.size() < count) {
          auto item = co_await reader.next();
          if (!item) {
            outcome.ended = true;
            co_return;
          }
          if (auto* block = std::get_if<std::vector<float>>(&*item)) {
            outcome.blocks.push_back(std::move(*block));
          } else {
            outcome.error = std::get<zuvo_audio_actual::async_ring::ReaderError>(*item).message;
            co_return;
          }
        }
      },
      asio::detached);
  io.run_for(limit);
  return outcome;
}

}  // namespace speaker_test
