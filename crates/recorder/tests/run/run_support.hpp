// Helpers for tests of recording runs: an opener of sealed pieces written independently of the
// sealing code (OpenSSL's EVP interface by the format's rules), a decoder of the joined Ogg Opus
// stream (libopusfile), a scripted capture, and an event collector.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <opusfile.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/audio_actual/capture/types.hpp"
#include "zuvo/recorder/events.hpp"
#include "zuvo/recorder/task.hpp"
#include "zuvo/runtime/cancellation.hpp"
#include "zuvo/runtime/channel.hpp"
#include "zuvo/test_servers/analysis.hpp"

#include "../test_support.hpp"

namespace zuvo_recorder::run_testing {

// The temporary folders, file reading and Opus decoding of the recorder's other tests.
using zuvo_recorder::testing::Bytes;
using zuvo_recorder::testing::decode;
using zuvo_recorder::testing::Decoded;
using zuvo_recorder::testing::read_file;
using zuvo_recorder::testing::TempDir;
namespace cap = zuvo_audio_actual::capture;

// Opens a sealed piece with the recording key: the Ogg bytes, or nullopt when the magic, the
// version or any chunk's tag is wrong.
inline std::optional<Bytes> open_sealed_piece(const Bytes& file, const std::uint8_t* key32) {
  constexpr std::size_t kHeader = 56, kChunk = 65536, kTag = 16;
  if (file.size() < kHeader + kTag) return std::nullopt;
  if (!std::equal(file.begin(), file.begin() + 4, "ACP1") || file[4] != 1) return std::nullopt;
  const std::uint8_t* prefix = file.data() + 44;
  Bytes out;
  std::size_t pos = kHeader;
  std::uint32_t index = 0;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  while (pos < file.size()) {
    const std::size_t sealed = std::min(kChunk + kTag, file.size() - pos);
    if (sealed < kTag) return std::nullopt;
    const std::size_t plain = sealed - kTag;
    std::uint8_t nonce[12];
    std::copy(prefix, prefix + 8, nonce);
    nonce[8] = static_cast<std::uint8_t>(index >> 24);
    nonce[9] = static_cast<std::uint8_t>(index >> 16);
    nonce[10] = static_cast<std::uint8_t>(index >> 8);
    nonce[11] = static_cast<std::uint8_t>(index);
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1) return std::nullopt;
    if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key32, nonce) != 1) return std::nullopt;
    if (EVP_DecryptUpdate(ctx.get(), nullptr, &len, file.data(), static_cast<int>(kHeader)) != 1) return std::nullopt;
    const std::size_t at = out.size();
    out.resize(at + plain + 16);
    if (plain > 0 &&
        EVP_DecryptUpdate(ctx.get(), out.data() + at, &len, file.data() + pos, static_cast<int>(plain)) != 1)
      return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16,
                            const_cast<std::uint8_t*>(file.data() + pos + plain)) != 1)
      return std::nullopt;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + at + plain, &len) != 1) return std::nullopt;
    out.resize(at + plain);
    pos += sealed;
    ++index;
  }
  return out;
}

// Whether the stream's last Ogg page is marked end of stream.
inline bool ends_with_eos(const Bytes& stream) {
  // The last page starts at the last "OggS"; its header type byte is at offset 5.
  for (std::size_t i = stream.size() >= 27 ? stream.size() - 27 : 0; i + 4 <= stream.size(); --i) {
    if (stream[i] == 'O' && stream[i + 1] == 'g' && stream[i + 2] == 'g' && stream[i + 3] == 'S')
      return (stream[i + 5] & 0x04) != 0;
    if (i == 0) break;
  }
  return false;
}

inline std::vector<float> channel_of(const std::vector<float>& interleaved, int channels, int index) {
  std::vector<float> out;
  out.reserve(interleaved.size() / static_cast<std::size_t>(channels));
  for (std::size_t i = static_cast<std::size_t>(index); i < interleaved.size(); i += static_cast<std::size_t>(channels))
    out.push_back(interleaved[i]);
  return out;
}

inline std::vector<float> sine(std::size_t frames, double freq, float amplitude, std::uint64_t offset = 0) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(offset + i) / 48000.0));
  return out;
}

inline cap::Block block_of(std::vector<float> samples) {
  return std::make_shared<const std::vector<float>>(std::move(samples));
}

inline cap::CaptureItem audio_item(std::vector<float> mic, std::vector<float> system) {
  return cap::CaptureEvent(cap::AudioEvent{block_of(std::move(mic)), block_of(std::move(system))});
}

inline cap::CaptureItem gap_item(std::size_t frames) {
  auto zeros = block_of(std::vector<float>(frames, 0.0f));
  return cap::CaptureEvent(cap::GapEvent{zeros, zeros});
}

// A capture that hands out a script of items, faster than real time. The test adds items (and
// actions that run just before an item is handed over, that is after every earlier item was
// handled: the recorder handles one item at a time) while the capture runs; it stays open until
// the test calls end().
class ScriptCapture final : public CaptureInput {
 public:
  struct Step {
    std::function<void()> before;
    std::optional<cap::CaptureItem> item;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t asked = 0;   // next() calls so far
    std::uint64_t pushed = 0;  // steps added so far
    std::optional<zuvo::runtime::UnboundedSender<Step>> tx;

    // Blocks the test's thread until every step added so far was handled (the recorder asks
    // for the one after them).
    void wait_handled() {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return asked > pushed; });
    }
  };

  ScriptCapture(std::shared_ptr<State> state, zuvo::runtime::Receiver<Step> rx)
      : state_(std::move(state)), rx_(std::move(rx)) {}

  zuvo::runtime::Task<std::optional<cap::CaptureItem>> next() override {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->asked;
    }
    state_->cv.notify_all();
    auto step = co_await rx_.recv();
    if (!step) co_return std::nullopt;
    if (step->before) step->before();
    co_return std::move(step->item);
  }

 private:
  std::shared_ptr<State> state_;
  zuvo::runtime::Receiver<Step> rx_;
};

// Builds and feeds a script: add items and actions (before or after take()), end() it.
class Script {
 public:
  Script() {
    auto [tx, rx] = zuvo::runtime::unbounded_channel<ScriptCapture::Step>();
    state_->tx.emplace(std::move(tx));
    capture_ = std::make_unique<ScriptCapture>(state_, std::move(rx));
  }

  Script& item(cap::CaptureItem item) { return then(nullptr, std::move(item)); }
  Script& then(std::function<void()> action, cap::CaptureItem item) {
    std::lock_guard lock(state_->mutex);
    ++state_->pushed;
    state_->tx->send({std::move(action), std::move(item)});
    return *this;
  }
  // `n` Audio blocks of 4,800 frames: tones on both sides (440 Hz microphone, 1 kHz system).
  Script& tones(int n, float mic_amp = 0.5f, float system_amp = 0.25f) {
    for (int i = 0; i < n; ++i) {
      const std::uint64_t at = static_cast<std::uint64_t>(tone_blocks_++) * 4800;
      item(audio_item(sine(4800, 440, mic_amp, at), sine(4800, 1000, system_amp, at)));
    }
    return *this;
  }
  // The capture ends after the items added so far.
  Script& end() {
    std::lock_guard lock(state_->mutex);
    state_->tx.reset();
    return *this;
  }
  void wait_handled() { state_->wait_handled(); }
  // The capture, once.
  std::unique_ptr<CaptureInput> take() { return std::move(capture_); }

 private:
  std::shared_ptr<ScriptCapture::State> state_ = std::make_shared<ScriptCapture::State>();
  std::unique_ptr<CaptureInput> capture_;
  int tone_blocks_ = 0;
};

// Keeps every event, from any thread.
class EventLog {
 public:
  EventSink sink() {
    return [this](RecorderEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    };
  }
  std::vector<RecorderEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.emplace_back(event_kind(e));
    return out;
  }
  template <class T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& e : events())
      if (const auto* v = std::get_if<T>(&e)) out.push_back(*v);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecorderEvent> events_;
};

}  // namespace zuvo_recorder::run_testing
