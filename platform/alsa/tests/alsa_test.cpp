// The ALSA layer against real alsa-lib: devices from a test configuration, the fake clocked
// capture device of tests/test_pcm_plugin.c, and alsa-lib's own null and file devices.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

#include "zuvo/alsa/alsa.hpp"
#include "zuvo/alsa/testing.hpp"
#include "zuvo/test_servers/analysis.hpp"

namespace alsa = zuvo::alsa;
using namespace std::chrono_literals;

namespace {

std::string plugin_config() {
  const char* path = std::getenv("ZUVO_TEST_PCM_PLUGIN");
  return std::string("pcm_type.zuvotest { lib \"") + (path ? path : "") + "\" }\n";
}

std::vector<std::string> ids(const std::vector<alsa::Device>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.id());
  return out;
}

// Collects what a stream's callbacks deliver.
struct Collector {
  // Guards samples and errors, which the callbacks fill while the test thread waits and reads.
  // std::mutex is not recursive, so a test must not hold it while calling the wait functions or
  // first.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<float> samples;
  std::vector<alsa::StreamError> errors;

  template <class T>
  alsa::InputCallback<T> data(float scale) {
    // The callback keeps a pointer to this Collector, so the Collector has to outlive the stream.
    // The tests declare it before the stream, and locals are destroyed in reverse order.
    return [this, scale](std::span<const T> in) {
      std::lock_guard lock(mutex);
      for (T v : in) samples.push_back(static_cast<float>(v) * scale);
      cv.notify_all();
    };
  }
  alsa::ErrorCallback error() {
    return [this](const alsa::StreamError& e) {
      std::lock_guard lock(mutex);
      errors.push_back(e);
      cv.notify_all();
    };
  }
  bool wait_samples(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping too, so samples that came before the call count. n
    // is a total since the Collector was made, not a number of new samples, and false means the
    // limit ran out.
    return cv.wait_for(lock, limit, [&] { return samples.size() >= n; });
  }
  bool wait_error(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return !errors.empty(); });
  }
  std::vector<float> first(std::size_t n) {
    std::lock_guard lock(mutex);
    return {samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(n, samples.size()))};
  }
};

// alsa-lib lists only PCMs whose hint has show on, which leaves out hidden. A description ending
// in |IOIDInput or |IOIDOutput limits the PCM to that direction; without it, the PCM is listed for
// both.
const char* kDevicesConfig = R"cfg(
pcm.null { type null hint { show on description "Discard all samples (playback) or generate zero samples (capture)" } }
pcm.nodesc { type null hint { show on } }
pcm.outonly { type null hint { show on description "Speakers only|IOIDOutput" } }
pcm.inonly { type null hint { show on description "Microphone only|IOIDInput" } }
pcm.twolines { type null hint { show on description "Card One
Analog input" } }
pcm.hidden { type null }
)cfg";

}  // namespace

TEST(AlsaHost, ListsHintedDevicesByDirectionInConfigurationOrder) {
  // ALSA_CONFIG_PATH takes the place of the system's configuration, so the machine's own devices
  // do not appear and the lists below can be compared whole.
  alsa::testing::ConfigScope scope(kDevicesConfig);
  auto host = alsa::default_host();
  auto in = host.input_devices();
  ASSERT_TRUE(in) << in.error().display();
  EXPECT_EQ(ids(*in), (std::vector<std::string>{"null", "nodesc", "inonly", "twolines"}));
  auto out = host.output_devices();
  ASSERT_TRUE(out);
  EXPECT_EQ(ids(*out), (std::vector<std::string>{"null", "nodesc", "outonly", "twolines"}));

  EXPECT_EQ((*in)[0].description()->name, "Discard all samples (playback) or generate zero samples (capture)");
  EXPECT_FALSE((*in)[1].description().has_value());
  EXPECT_EQ((*in)[2].description()->name, "Microphone only");
  auto two = (*in)[3].description();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->name, "Card One, Analog input");
  EXPECT_EQ(two->lines, (std::vector<std::string>{"Card One", "Analog input"}));

  // No "pcm.default" in this configuration: no default device.
  EXPECT_FALSE(host.default_input_device().has_value());
  EXPECT_FALSE(host.default_output_device().has_value());
}

TEST(AlsaHost, DefaultDeviceTakesItsDescriptionFromTheHints) {
  {
    alsa::testing::ConfigScope scope(std::string(kDevicesConfig) +
                                     "pcm.default { type null hint { show on description \"Default Device\" } }\n");
    auto def = alsa::default_host().default_input_device();
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ(def->id(), "default");
    EXPECT_EQ(def->description()->name, "Default Device");
  }
  {
    // Without a hint the PCM is still found as the default device, yet it has no description and
    // the enumeration succeeds with an empty list.
    alsa::testing::ConfigScope scope("pcm.default { type null }\n");
    auto def = alsa::default_host().default_input_device();
    ASSERT_TRUE(def.has_value());
    EXPECT_FALSE(def->description().has_value());
    auto in = alsa::default_host().input_devices();
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->empty());
  }
}

TEST(AlsaHost, ConfigurationThatDoesNotLoadFailsTheEnumeration) {
  // The closing brace is missing, so parsing fails. Enumeration must report that with the name of
  // the failing call, while the default device lookup just answers that there is none.
  alsa::testing::ConfigScope scope("pcm.broken { type null \n");
  auto in = alsa::default_host().input_devices();
  ASSERT_FALSE(in);
  EXPECT_NE(in.error().display().find("snd_device_name_hint"), std::string::npos) << in.error().display();
  EXPECT_FALSE(alsa::default_host().default_input_device().has_value());
}

TEST(AlsaDevice, DefaultInputConfigurations) {
  alsa::testing::ConfigScope scope(plugin_config() + R"cfg(
pcm.u8 { type zuvotest format "U8" rate 44100 channels 6 }
pcm.f32 { type zuvotest format "FLOAT_LE" rate 16000 channels 1 }
pcm.s16 { type zuvotest format "S16_LE" }
pcm.null { type null }
pcm.gone { type hw card 7 }
)cfg");
  struct Case {
    const char* id;
    alsa::SupportedStreamConfig want;
  };
  // Expected values are channels, rate and format. s16 sets no rate or channels, so it shows the
  // plugin's defaults, 48000 and 1. The null PCM does not dictate a format, so its row pins what
  // the library picks when free to choose.
  for (const Case& c : {Case{"u8", {6, 44100, alsa::SampleFormat::U8}},
                        Case{"f32", {1, 16000, alsa::SampleFormat::F32}},
                        Case{"s16", {1, 48000, alsa::SampleFormat::I16}},
                        Case{"null", {2, 48000, alsa::SampleFormat::F32}}}) {
    auto got = alsa::Device(c.id).default_input_config();
    ASSERT_TRUE(got) << c.id << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.id;
  }
  // This entry is well formed but points at sound card 7, so the test relies on the machine not
  // having one.
  auto gone = alsa::Device("gone").default_input_config();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, alsa::DefaultConfigError::Kind::DeviceNotAvailable);
  EXPECT_NE(gone.error().display().find("snd_pcm_open(gone)"), std::string::npos) << gone.error().display();
  auto unknown = alsa::Device("nosuchpcm").default_input_config();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, alsa::DefaultConfigError::Kind::DeviceNotAvailable);
}

namespace {
// Returns the first 4800 samples of the fake device's tone, 100 ms at 48 kHz. T has to match the
// ALSA format name, since the device takes no other. The result is empty if the stream cannot be
// built and short on a timeout; the caller's size check catches both.
template <class T>
std::vector<float> capture_tone(const char* format, float scale) {
  alsa::testing::ConfigScope scope(plugin_config() + "pcm.mic { type zuvotest format \"" + format +
                                   "\" rate 48000 channels 1 frequency 1000 }\n");
  Collector got;
  auto stream = alsa::Device("mic").build_input_stream<T>({1, 48000, std::nullopt},
                                                          got.template data<T>(scale), got.error());
  // EXPECT and an explicit return, because the ASSERT macros work only in functions returning
  // void.
  EXPECT_TRUE(stream) << stream.error().display();
  if (!stream) return {};
  EXPECT_EQ(stream->config().sample_format, alsa::sample_format_of<T>());
  auto played = stream->play();
  EXPECT_TRUE(played) << played.error().display();
  EXPECT_TRUE(got.wait_samples(4800));
  return got.first(4800);
}
}  // namespace

TEST(AlsaInputStream, DeliversTheToneInEachCapturedFormat) {
  // Each integer divisor is the type's full range, while the plugin multiplies by one less, such
  // as 127 for S8. The S8 peak is thus about 63.5 / 128 = 0.496 rather than 0.5, well inside the
  // tolerance of 0.02.
  const std::vector<std::pair<const char*, std::vector<float>>> runs = {
      {"S8", capture_tone<std::int8_t>("S8", 1.0f / 128)},
      {"S16_LE", capture_tone<std::int16_t>("S16_LE", 1.0f / 32768)},
      {"S32_LE", capture_tone<std::int32_t>("S32_LE", 1.0f / 2147483648.0f)},
      {"FLOAT_LE", capture_tone<float>("FLOAT_LE", 1.0f)},
  };
  for (const auto& [format, samples] : runs) {
    ASSERT_EQ(samples.size(), 4800u) << format;
    // The plugin's sine has amplitude 0.5. In 4800 samples 1000 Hz makes 100 full cycles and 440
    // Hz makes 44, so the tone barely leaks into the second measurement.
    EXPECT_NEAR(zuvo::test_servers::goertzel_power(samples, 48000, 1000), 0.5, 0.02) << format;
    EXPECT_LT(zuvo::test_servers::goertzel_power(samples, 48000, 440), 0.02) << format;
  }
}

TEST(AlsaInputStream, FormatTheDeviceDoesNotTakeIsRefusedAtBuild) {
  alsa::testing::ConfigScope scope(plugin_config() + "pcm.mic { type zuvotest format \"U8\" }\n");
  Collector got;
  auto stream = alsa::Device("mic").build_input_stream<float>({1, 48000, std::nullopt},
                                                              got.data<float>(1), got.error());
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, alsa::BuildStreamError::Kind::StreamConfigNotSupported);
  auto missing = alsa::Device("nosuchpcm").build_input_stream<float>({1, 48000, std::nullopt},
                                                                     got.data<float>(1), got.error());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, alsa::BuildStreamError::Kind::DeviceNotAvailable);
  // The format mismatch is present here as well, yet the zero channel count must be what is
  // reported.
  auto zero = alsa::Device("mic").build_input_stream<float>({0, 48000, std::nullopt},
                                                            got.data<float>(1), got.error());
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, alsa::BuildStreamError::Kind::InvalidArgument);
}

TEST(AlsaInputStream, StartFailureIsReturnedByPlay) {
  // The plugin returns -5 from its start callback, after opening and configuring have worked.
  // Building therefore succeeds and the error first shows in play.
  alsa::testing::ConfigScope scope(plugin_config() + "pcm.mic { type zuvotest start_error 5 }\n");
  Collector got;
  auto stream = alsa::Device("mic").build_input_stream<std::int16_t>({1, 48000, std::nullopt},
                                                                     got.data<std::int16_t>(1), got.error());
  ASSERT_TRUE(stream) << stream.error().display();
  auto played = stream->play();
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().display(), "device not available (snd_pcm_start(mic): Input/output error (-5))");
  std::lock_guard lock(got.mutex);
  EXPECT_TRUE(got.samples.empty());
  EXPECT_TRUE(got.errors.empty());
}

TEST(AlsaInputStream, DisconnectIsReportedOnceAndEndsTheStream) {
  // At 48 kHz mono, 350 ms is 16800 samples, so the lower bound of 4800 checked at the end leaves
  // wide slack for a last part that is not delivered.
  alsa::testing::ConfigScope scope(plugin_config() + "pcm.mic { type zuvotest disconnect_after_ms 350 }\n");
  Collector got;
  auto stream = alsa::Device("mic").build_input_stream<std::int16_t>(
      {1, 48000, std::nullopt}, got.data<std::int16_t>(1.0f / 32768), got.error());
  ASSERT_TRUE(stream) << stream.error().display();
  ASSERT_TRUE(stream->play());
  ASSERT_TRUE(got.wait_error());
  // The thread has ended: a later start is refused at once with the failure's text.
  auto again = stream->play();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, alsa::StreamControlError::Kind::DeviceNotAvailable);
  std::lock_guard lock(got.mutex);
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_EQ(got.errors[0].kind, alsa::StreamError::Kind::DeviceNotAvailable);
  EXPECT_NE(got.errors[0].text.find("(mic)"), std::string::npos) << got.errors[0].text;
  EXPECT_NE(again.error().text, "");
  EXPECT_GT(got.samples.size(), 4800u);  // about 350 ms came before
}

TEST(AlsaInputStream, PauseStopsTheDataAndPlayResumesIt) {
  alsa::testing::ConfigScope scope(plugin_config() + "pcm.mic { type zuvotest }\n");
  Collector got;
  auto stream = alsa::Device("mic").build_input_stream<std::int16_t>(
      {1, 48000, std::nullopt}, got.data<std::int16_t>(1.0f / 32768), got.error());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->play());
  ASSERT_TRUE(got.wait_samples(2400));
  ASSERT_TRUE(stream->pause());
  std::size_t at_pause;
  {
    std::lock_guard lock(got.mutex);
    at_pause = got.samples.size();
  }
  ASSERT_TRUE(stream->play());
  // The target is relative to the count taken after the pause; a fixed number could be met by
  // samples from before it.
  ASSERT_TRUE(got.wait_samples(at_pause + 2400));
  std::lock_guard lock(got.mutex);
  EXPECT_TRUE(got.errors.empty());
}

TEST(AlsaInputStream, FileFedDeviceDeliversTheFile) {
  // alsa-lib's file plugin reading raw S16 mono samples 0, 1, 2, ... from a file.
  char name[] = "/tmp/zuvo-alsa-raw-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  std::vector<std::int16_t> ramp(9600);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i);
  ASSERT_EQ(::write(fd, ramp.data(), ramp.size() * 2), static_cast<ssize_t>(ramp.size() * 2));
  ::close(fd);
  {
    // The null slave alone would capture zeros. infile puts the file's bytes in their place, and
    // the copy of the stream that the plugin writes out goes to /dev/null.
    alsa::testing::ConfigScope scope(std::string("pcm.filemic { type file slave.pcm { type null } file \"/dev/null\" infile \"") +
                                     name + "\" format raw }\n");
    Collector got;
    auto stream = alsa::Device("filemic").build_input_stream<std::int16_t>(
        {1, 48000, std::nullopt}, got.data<std::int16_t>(1), got.error());
    ASSERT_TRUE(stream) << stream.error().display();
    ASSERT_TRUE(stream->play());
    ASSERT_TRUE(got.wait_samples(4800));
    auto first = got.first(4800);
    // Exact comparison works because the scale is 1 and a float holds integers this small exactly.
    // As each value equals its index, a lost, repeated or shifted sample shows at the first place
    // it happens.
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], static_cast<float>(i)) << i;
  }
  ::unlink(name);
}

// The last argument counts samples, not bytes, so checking the final element of each array exposes
// a fill that stops early. The floats start at 1, so a zero must come from the call.
TEST(AlsaSilence, FillsZeroOrTheUnsignedMidpoint) {
  std::uint8_t u8[4];
  alsa::fill_silence(alsa::SampleFormat::U8, u8, 4);
  EXPECT_EQ(u8[0], 0x80);
  EXPECT_EQ(u8[3], 0x80);
  float f[3] = {1, 1, 1};
  alsa::fill_silence(alsa::SampleFormat::F32, f, 3);
  EXPECT_EQ(f[2], 0.0f);
  // The midpoint is 32768, or 0x8000. Setting each byte to 0x80, which is right for U8, would give
  // 0x8080 here.
  std::uint16_t u16[2];
  alsa::fill_silence(alsa::SampleFormat::U16, u16, 2);
  EXPECT_EQ(u16[1], 0x8000);
}
