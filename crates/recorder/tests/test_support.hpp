// Helpers for the recorder tests: temporary folders, test signals, and an Ogg page reader
// built on libogg's sync layer (independent of the stream writer's page layout code).
#pragma once

#include <ogg/ogg.h>
#include <opusfile.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace zuvo_recorder::testing {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zuvo-recorder-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Speech-like test audio: a sine with some noise, one side.
inline std::vector<float> signal(std::size_t frames, unsigned seed, float freq = 440.0f) {
  std::vector<float> out(frames);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = 0.4f * std::sin(2.0f * 3.14159265f * freq * static_cast<float>(i) / 48000.0f) + noise(rng);
  return out;
}

struct Page {
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::int64_t granule = 0;
  bool bos = false;
  bool eos = false;
  bool continued = false;
  int packets_ending = 0;  // lacing values below 255
  Bytes body;
};

// Every page of `bytes`; `complete` is false when bytes are left over that form no page.
inline std::vector<Page> read_pages(const Bytes& bytes, bool* complete = nullptr) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buf = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), buf);
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  std::vector<Page> pages;
  ogg_page og;
  long consumed = 0;
  for (;;) {
    const int r = ogg_sync_pageout(&sync, &og);
    if (r == 0) break;
    if (r < 0) continue;
    Page p;
    p.serial = static_cast<std::uint32_t>(ogg_page_serialno(&og));
    p.sequence = static_cast<std::uint32_t>(ogg_page_pageno(&og));
    p.granule = ogg_page_granulepos(&og);
    p.bos = ogg_page_bos(&og) != 0;
    p.eos = ogg_page_eos(&og) != 0;
    p.continued = ogg_page_continued(&og) != 0;
    const int segments = og.header[26];
    for (int i = 0; i < segments; ++i)
      if (og.header[27 + i] < 255) ++p.packets_ending;
    p.body.assign(og.body, og.body + og.body_len);
    consumed += og.header_len + og.body_len;
    pages.push_back(std::move(p));
  }
  if (complete) *complete = consumed == static_cast<long>(bytes.size());
  ogg_sync_clear(&sync);
  return pages;
}

struct Decoded {
  int channels = 0;
  std::int64_t pcm_total = 0;      // from the granule positions
  std::int64_t frames_read = 0;    // by decoding every sample
  std::vector<float> samples;      // interleaved
  bool ok = false;
};

// Decodes a whole Ogg Opus stream with libopusfile.
inline Decoded decode(const Bytes& stream) {
  Decoded d;
  int error = 0;
  OggOpusFile* f = op_open_memory(stream.data(), stream.size(), &error);
  if (!f) return d;
  d.channels = op_channel_count(f, -1);
  d.pcm_total = op_pcm_total(f, -1);
  std::vector<float> buf(5760 * 2);
  for (;;) {
    const int n = op_read_float(f, buf.data(), static_cast<int>(buf.size()), nullptr);
    if (n < 0) {
      op_free(f);
      return d;
    }
    if (n == 0) break;
    d.frames_read += n;
    d.samples.insert(d.samples.end(), buf.begin(), buf.begin() + n * d.channels);
  }
  op_free(f);
  d.ok = true;
  return d;
}

}  // namespace zuvo_recorder::testing
