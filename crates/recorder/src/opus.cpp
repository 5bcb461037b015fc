/*
 * Encodes interleaved samples into Opus packets and writes them as Ogg pages into the current
 * sink. push_samples() gathers whole frames, encode_opus() turns each into a packet, and
 * write_packet() passes packets through libogg to the sink. The newest packet is held back until
 * the next one exists or the piece or run ends, because only then is it known whether it must end
 * a page or the stream. Sinks change between pieces while the encoder, the page state and the
 * counters stay in State.
 */
#include "zuvo/recorder/opus.hpp"

#include <ogg/ogg.h>
#include <opus/opus_multistream.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <random>

namespace zuvo_recorder::opus {

// The header only forward-declares the encoder type, and its memory belongs to libopus, so the
// handle needs libopus's own destroy call instead of delete.
void EncoderFree::operator()(OpusMSEncoder* encoder) const noexcept { opus_multistream_encoder_destroy(encoder); }

namespace {

std::string opus_failed(const char* step, long code) {
  return "opus " + std::string(step) + " failed (" + std::to_string(code) + ")";
}

// A pseudo-random serial number per stream from the process's random seed. fmix32 is a
// bijection on 32 bits, so consecutive counters never give the same serial.
std::uint32_t next_serial() {
  static const std::uint32_t seed = std::random_device{}();
  static std::atomic<std::uint32_t> counter{0};
  // Relaxed order is enough: streams opened at once only need different counter values, and no
  // other data depends on the counter.
  std::uint32_t h = seed + counter.fetch_add(1, std::memory_order_relaxed);
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

void put_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Lowest byte first: 48000 is 0xBB80 and becomes 80 BB 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

zuvo::Result<EncoderHandle> new_opus_encoder(std::uint16_t channels) {
  if (channels != 1 && channels != 2) return zuvo::Err{std::string("one or two channels")};
  static constexpr unsigned char kMapping[2] = {0, 1};
  int error = OPUS_OK;
  // One stream carries both channels when coupled. Only the first `channels` entries of the
  // mapping are used, so the same table serves mono.
  OpusMSEncoder* raw = opus_multistream_encoder_create(SAMPLE_RATE, channels, 1, channels == 2 ? 1 : 0, kMapping,
                                                       OPUS_APPLICATION_VOIP, &error);
  if (error != OPUS_OK || raw == nullptr) {
    if (raw) opus_multistream_encoder_destroy(raw);
    return zuvo::Err{opus_failed("encoder", error)};
  }
  return EncoderHandle(raw);
}

zuvo::Result<void> opus_ctl(OpusMSEncoder* encoder, int request, std::int32_t value) {
  // The ctl function is variadic, so the compiler converts nothing to the expected type; the cast
  // makes sure that an opus_int32 is passed.
  const int r = opus_multistream_encoder_ctl(encoder, request, static_cast<opus_int32>(value));
  if (r < 0) return zuvo::Err{opus_failed("ctl", r)};
  return zuvo::ok;
}

zuvo::Result<void> opus_ctl(OpusMSEncoder* encoder, int request, std::int32_t* out) {
  // The answer goes into a local first, so `out` keeps its old value when the request fails.
  opus_int32 v = 0;
  const int r = opus_multistream_encoder_ctl(encoder, request, &v);
  if (r < 0) return zuvo::Err{opus_failed("ctl", r)};
  *out = v;
  return zuvo::ok;
}

std::vector<std::uint8_t> opus_head(std::uint16_t channels, std::uint16_t pre_skip) {
  std::vector<std::uint8_t> p(reinterpret_cast<const std::uint8_t*>("OpusHead"),
                              reinterpret_cast<const std::uint8_t*>("OpusHead") + 8);
  p.push_back(1);
  p.push_back(static_cast<std::uint8_t>(channels));
  put_le16(p, pre_skip);
  put_le32(p, SAMPLE_RATE);
  // Output gain 0, then channel mapping family 0, which allows one or two channels and needs no
  // mapping table after it.
  put_le16(p, 0);
  p.push_back(0);
  return p;
}

std::vector<std::uint8_t> opus_tags() {
  std::vector<std::uint8_t> p(reinterpret_cast<const std::uint8_t*>("OpusTags"),
                              reinterpret_cast<const std::uint8_t*>("OpusTags") + 8);
  const std::size_t vendor_len = std::strlen(VENDOR);
  put_le32(p, static_cast<std::uint32_t>(vendor_len));
  p.insert(p.end(), VENDOR, VENDOR + vendor_len);
  // No user comments follow the vendor text. The size is 8 + 4 + 29 + 4 = 45 bytes with the
  // present VENDOR.
  put_le32(p, 0);
  return p;
}

// ---- the stream -------------------------------------------------------------------------------

struct OpusStream::State {
  EncoderHandle encoder;
  ogg_stream_state ogg{};
  bool ogg_ready = false;
  std::uint32_t serial = 0;
  std::uint16_t channels = 1;
  std::uint16_t pre_skip = 0;
  std::vector<float> buffer;  // one frame's room; `buffered` samples in use
  std::size_t buffered = 0;
  std::vector<std::uint8_t> output;  // the encoder writes one packet here
  std::vector<std::uint8_t> held;
  std::vector<std::uint8_t> spare;
  bool has_held = false;
  std::uint64_t held_granule = 0;
  std::uint64_t granule = 0;
  std::uint32_t packets_on_page = 0;
  std::uint64_t frames_pushed = 0;
  std::int64_t packet_no = 0;
  PieceSink sink;

  ~State() {
    // The flag is set only after ogg_stream_init() succeeded, so a State dropped earlier clears
    // nothing.
    if (ogg_ready) ogg_stream_clear(&ogg);
  }

  std::size_t frame_len() const { return channels * FRAME_SAMPLES; }

  // Writes every page libogg has laid out; `force` ends the current page.
  zuvo::Result<void> write_pages(bool force) {
    ogg_page page;
    for (;;) {
      int got;
      if (force) {
        // The huge fill size keeps libogg from ending pages by body size, so a page ends at a mark
        // or at a full lacing table. At 64,000 bit/s a 20 ms packet averages 160 bytes, usually
        // one lacing value, so 50 packets normally stay well below 255.
        got = ogg_stream_flush_fill(&ogg, &page, INT_MAX);
      } else if (ogg.lacing_fill >= 255) {
        // A full lacing table ends a page by itself.
        got = ogg_stream_flush_fill(&ogg, &page, INT_MAX);
      } else {
        got = 0;
      }
      if (got == 0) return zuvo::ok;
      // The page points into libogg's own buffers, so header and body are written out before the
      // next libogg call.
      if (auto r = sink.write({page.header, static_cast<std::size_t>(page.header_len)}); !r) return r;
      if (auto r = sink.write({page.body, static_cast<std::size_t>(page.body_len)}); !r) return r;
    }
  }

  // Hands a packet to the page writer without counting it (the header packets).
  zuvo::Result<void> page_packet(std::span<const std::uint8_t> data, std::uint64_t granulepos, EndMark mark) {
    ogg_packet op{};
    // libogg's field is not const, but ogg_stream_packetin() copies the bytes, so the caller's
    // data stays unchanged and may be reused afterwards.
    op.packet = const_cast<unsigned char*>(data.data());
    op.bytes = static_cast<long>(data.size());
    op.b_o_s = packet_no == 0 ? 1 : 0;
    op.e_o_s = mark == EndMark::EndOfStream ? 1 : 0;
    op.granulepos = static_cast<ogg_int64_t>(granulepos);
    op.packetno = packet_no++;
    if (ogg_stream_packetin(&ogg, &op) != 0) return zuvo::Err{std::string("ogg packet refused")};
    return write_pages(mark != EndMark::None);
  }

  zuvo::Result<void> write_packet(std::span<const std::uint8_t> data, std::uint64_t granulepos, EndMark mark) {
    if (auto r = page_packet(data, granulepos, mark); !r) return r;
    ++packets_on_page;
    if (mark != EndMark::None) {
      packets_on_page = 0;
      // Flushing at each marked page end passes finished pages on, about one second of audio at a
      // time.
      if (!sink.is_none()) return sink.flush();
    }
    return zuvo::ok;
  }

  zuvo::Result<void> encode_opus(const float* frame) {
    const opus_int32 n = opus_multistream_encode_float(encoder.get(), frame, static_cast<int>(FRAME_SAMPLES),
                                                       output.data(), static_cast<opus_int32>(output.size()));
    if (n < 0) return zuvo::Err{opus_failed("encode", n)};
    granule += FRAME_SAMPLES;
    // The new packet becomes the held one; the one held before goes to the page writer.
    std::swap(held, spare);
    // The output buffer limits n to 4000 bytes, which both vectors reserved, so the copy does not
    // allocate.
    held.assign(output.begin(), output.begin() + n);
    const bool had_held = has_held;
    const std::uint64_t previous_granule = held_granule;
    has_held = true;
    held_granule = granule;
    if (had_held) {
      // The count covers packets already on the page: with 49 there, this one is the 50th and ends
      // it. Fifty packets of 960 samples are 48,000, one second.
      const EndMark mark = packets_on_page >= PACKETS_PER_PAGE - 1 ? EndMark::EndOfPage : EndMark::None;
      return write_packet(spare, previous_granule, mark);
    }
    return zuvo::ok;
  }
};

OpusStream::OpusStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpusStream::OpusStream(OpusStream&&) noexcept = default;
OpusStream& OpusStream::operator=(OpusStream&&) noexcept = default;
OpusStream::~OpusStream() = default;

zuvo::Result<OpusStream> open_opus_stream(PieceSink first, std::uint16_t channels) {
  auto encoder = new_opus_encoder(channels);
  if (!encoder) return zuvo::Err{std::move(encoder).error()};
  if (auto r = opus_ctl(encoder->get(), OPUS_REQUEST_SET_BITRATE, channels == 2 ? 64000 : 48000); !r)
    return zuvo::Err{std::move(r).error()};
  std::int32_t lookahead = 0;
  if (auto r = opus_ctl(encoder->get(), OPUS_REQUEST_GET_LOOKAHEAD, &lookahead); !r)
    return zuvo::Err{std::move(r).error()};
  // OpusHead stores the pre-skip in 16 bits, so a larger value could not be written.
  if (lookahead < 0 || lookahead > 65535) return zuvo::Err{opus_failed("lookahead", lookahead)};

  auto s = std::make_unique<OpusStream::State>();
  s->encoder = std::move(*encoder);
  s->channels = channels;
  s->pre_skip = static_cast<std::uint16_t>(lookahead);
  s->serial = next_serial();
  if (ogg_stream_init(&s->ogg, static_cast<int>(s->serial)) != 0) return zuvo::Err{std::string("ogg stream refused")};
  s->ogg_ready = true;
  s->sink = std::move(first);
  s->buffer.assign(2 * s->frame_len(), 0.0f);
  s->output.assign(MAX_PACKET_BYTES, 0);
  s->held.reserve(MAX_PACKET_BYTES);
  s->spare.reserve(MAX_PACKET_BYTES);

  // Each header packet gets a page of its own, as Ogg Opus requires. Going through page_packet()
  // leaves packets_on_page at 0, so the first audio page still takes 50 packets.
  if (auto r = s->page_packet(opus_head(channels, s->pre_skip), 0, OpusStream::EndMark::EndOfPage); !r)
    return zuvo::Err{std::move(r).error()};
  if (auto r = s->page_packet(opus_tags(), 0, OpusStream::EndMark::EndOfPage); !r)
    return zuvo::Err{std::move(r).error()};
  if (auto r = s->sink.flush(); !r) return zuvo::Err{std::move(r).error()};
  return OpusStream(std::move(s));
}

zuvo::Result<void> OpusStream::push_samples(std::span<const float> in) {
  State& s = *state_;
  const std::size_t frame = s.frame_len();
  // Counts samples per channel: 1920 interleaved stereo samples are 960 frames. The span must hold
  // whole frames, or the division loses the rest.
  s.frames_pushed += in.size() / s.channels;
  if (s.buffered > 0) {
    // Tops up the partial frame left by the last call. In mono, with 500 samples buffered and 1000
    // arriving, 460 complete the frame and 540 remain for the code below.
    const std::size_t n = std::min(frame - s.buffered, in.size());
    std::copy_n(in.begin(), n, s.buffer.begin() + static_cast<long>(s.buffered));
    s.buffered += n;
    in = in.subspan(n);
    if (s.buffered < frame) return zuvo::ok;
    s.buffered = 0;
    if (auto r = s.encode_opus(s.buffer.data()); !r) return r;
  }
  while (in.size() >= frame) {
    // Whole frames are encoded straight from the caller's memory, without passing through the
    // buffer.
    if (auto r = s.encode_opus(in.data()); !r) return r;
    in = in.subspan(frame);
  }
  // Fewer samples than one frame remain, and the buffer is empty here, so they go to its start and
  // wait for the next call.
  std::copy(in.begin(), in.end(), s.buffer.begin());
  s.buffered = in.size();
  return zuvo::ok;
}

zuvo::Result<PieceSink> OpusStream::end_piece_page() {
  State& s = *state_;
  zuvo::Result<void> r = zuvo::ok;
  if (s.has_held) {
    s.has_held = false;
    // The held packet becomes the last of this piece's page. A full piece of 1,440,000 frames has
    // 1500 packets, so this is the 50th packet of its 30th page. Samples short of a frame stay
    // buffered and go to the next piece.
    r = s.write_packet(s.held, s.held_granule, EndMark::EndOfPage);
  } else if (!s.sink.is_none()) {
    r = s.sink.flush();
  }
  // Taken out before the result is checked, so the stream has no sink even after an error.
  PieceSink taken = std::move(s.sink);
  s.sink = PieceSink();
  if (!r) return zuvo::Err{std::move(r).error()};
  return taken;
}

void OpusStream::replace_sink(PieceSink sink) { state_->sink = std::move(sink); }

zuvo::Result<PieceSink> OpusStream::finish_opus_stream() {
  State& s = *state_;
  const std::size_t frame = s.frame_len();
  // The decoder discards pre_skip samples at the start, so the stream must run that much past the
  // last real sample. With 1000 mono frames and a pre_skip of, say, 312, the end is 1312: one
  // padded frame raises granule from 960 to 1920 and the loop stops.
  const std::uint64_t end = s.frames_pushed + s.pre_skip;
  zuvo::Result<void> r = zuvo::ok;
  while (r && s.granule < end) {
    // The buffered samples, then zeros.
    std::fill(s.buffer.begin() + static_cast<long>(s.buffered), s.buffer.begin() + static_cast<long>(frame), 0.0f);
    s.buffered = 0;
    r = s.encode_opus(s.buffer.data());
  }
  if (r && s.has_held) {
    s.has_held = false;
    // Carries `end` instead of the packet's own granule, which tells the decoder to cut the
    // padding: 1312 instead of 1920 leaves 1312 − 312 = 1000 frames to play.
    r = s.write_packet(s.held, end, EndMark::EndOfStream);
  } else if (r && !s.sink.is_none()) {
    r = s.sink.flush();
  }
  PieceSink taken = std::move(s.sink);
  s.sink = PieceSink();
  if (!r) return zuvo::Err{std::move(r).error()};
  return taken;
}

// These accessors read through state_, so they must not be called on a stream that was moved from.
std::uint16_t OpusStream::channels() const noexcept { return state_->channels; }
std::uint16_t OpusStream::pre_skip() const noexcept { return state_->pre_skip; }
std::uint32_t OpusStream::serial() const noexcept { return state_->serial; }
std::uint64_t OpusStream::granule() const noexcept { return state_->granule; }
std::uint64_t OpusStream::frames_pushed() const noexcept { return state_->frames_pushed; }
const PieceSink& OpusStream::sink() const noexcept { return state_->sink; }

}  // namespace zuvo_recorder::opus
