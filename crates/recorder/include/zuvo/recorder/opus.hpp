// One Ogg Opus logical stream per recording run (RFC 7845 in Ogg pages, RFC 3533), encoded by
// libopus's multistream encoder and laid out in pages by libogg.
//
// Lifecycle: open_opus_stream() with the first piece's sink writes the OpusHead and OpusTags
// pages into it; push_samples() encodes every complete 20 ms frame (960 samples per channel)
// and writes a page every 50 packets; at a piece cut end_piece_page() ends the current page and
// hands the sink back (the stream keeps NoPiece until replace_sink()); at the end of the run
// finish_opus_stream() pads with silence to the exact end, writes the end-of-stream page and
// hands the last sink back. Encoder state, serial number, page sequence and granule positions
// run on across pieces. Granule positions: 960 × m for the packet that completes frame m; the
// end-of-stream packet carries frames pushed + pre_skip.
//
// Errors are texts: "opus {step} failed ({code})" and the sink's write and flush errors.
// One thread at a time (the piece writer's); buffers are allocated once per run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zuvo/recorder/piece_sink.hpp"
#include "zuvo/runtime/result.hpp"

struct OpusMSEncoder;

namespace zuvo_recorder::opus {

inline constexpr std::uint32_t SAMPLE_RATE = 48000;
inline constexpr std::size_t FRAME_SAMPLES = 960;  // per channel, 20 ms
inline constexpr std::uint32_t PACKETS_PER_PAGE = 50;
inline constexpr std::size_t MAX_PACKET_BYTES = 4000;
inline constexpr int OPUS_REQUEST_SET_BITRATE = 4002;
inline constexpr int OPUS_REQUEST_GET_LOOKAHEAD = 4027;
inline constexpr const char* VENDOR = "zuvo-recorder (libopus 1.3.1)";

struct EncoderFree {
  void operator()(OpusMSEncoder* encoder) const noexcept;
};
using EncoderHandle = std::unique_ptr<OpusMSEncoder, EncoderFree>;

// The multistream encoder: 48 kHz, one stream (coupled when stereo), mapping [0] or [0, 1],
// application 2048 (voice). "one or two channels" for any other channel count.
zuvo::Result<EncoderHandle> new_opus_encoder(std::uint16_t channels);
// A setting request with an integer argument; "opus ctl failed ({code})" on a negative answer.
zuvo::Result<void> opus_ctl(OpusMSEncoder* encoder, int request, std::int32_t value);
// A query request that writes an integer.
zuvo::Result<void> opus_ctl(OpusMSEncoder* encoder, int request, std::int32_t* out);

// The 19-byte OpusHead and the 45-byte OpusTags packets.
std::vector<std::uint8_t> opus_head(std::uint16_t channels, std::uint16_t pre_skip);
std::vector<std::uint8_t> opus_tags();

class OpusStream {
 public:
  enum class EndMark { None, EndOfPage, EndOfStream };

  OpusStream(OpusStream&&) noexcept;
  OpusStream& operator=(OpusStream&&) noexcept;
  ~OpusStream();

  // Appends interleaved samples (channel 0 the microphone, channel 1 the system audio) and
  // encodes every complete frame.
  zuvo::Result<void> push_samples(std::span<const float> interleaved);
  // At a piece cut: writes the held packet as the last of a page (or flushes the sink) and
  // takes the sink out; the stream keeps NoPiece. On an error the sink is dropped.
  zuvo::Result<PieceSink> end_piece_page();
  // The next piece's sink, between end_piece_page() and the next push_samples().
  void replace_sink(PieceSink sink);
  // At the end of the run: pads with silence, writes the end-of-stream page, takes the sink out.
  zuvo::Result<PieceSink> finish_opus_stream();

  std::uint16_t channels() const noexcept;
  std::uint16_t pre_skip() const noexcept;
  std::uint32_t serial() const noexcept;
  std::uint64_t granule() const noexcept;
  std::uint64_t frames_pushed() const noexcept;
  const PieceSink& sink() const noexcept;

 private:
  struct State;
  explicit OpusStream(std::unique_ptr<State> state);
  friend zuvo::Result<OpusStream> open_opus_stream(PieceSink first, std::uint16_t channels);
  std::unique_ptr<State> state_;
};

// Creates the encoder (bitrate 64,000 bit/s stereo or 48,000 mono), reads pre_skip, draws the
// serial number, writes the two header pages into `first` and flushes it.
zuvo::Result<OpusStream> open_opus_stream(PieceSink first, std::uint16_t channels);

}  // namespace zuvo_recorder::opus
