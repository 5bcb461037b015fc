// A bounded fuzz run of the bridge against the whole program: the main page calls every command
// of the program and of the framework, many at a time, with random names, values, depths and raw
// bodies, and folder and file arguments that point inside and outside the program's folders.
// At the end the program is alive and answers, ends cleanly, and nothing outside its folders
// changed. ZUVO_FUZZ_SECONDS sets the length (default 120), ZUVO_FUZZ_SEED the seed (default:
// from the clock; printed, so that a failing run can be repeated).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>

#include "program.hpp"
#include "servers.hpp"

namespace zuvo_desktop_lib::e2e_testing {
namespace {

// Registered while statics are initialised, so it is in place before the tests run; googletest
// owns the object and deletes it.
auto* const servers = ::testing::AddGlobalTestEnvironment(new Servers());

// The last four entries are a known name with a capital letter, an unlikely plugin, a bare prefix
// and an empty name, so that the lookup of a command is tried as well as the commands.
const std::vector<std::string> kCommands = {
    "start_recording", "stop_recording", "pause_recording", "recording_status", "device_id", "recordings_dir",
    "seal_recording_key", "upload_piece", "upload_mark", "upload_waiting", "upload_kept", "upload_forget",
    "save_download", "list_input_devices", "update_status", "update_install", "permission_request",
    "permission_status", "permission_settings", "location_now", "meeting_settings", "set_meeting_settings",
    "prompt_state", "prompt_fit", "prompt_faded", "prompt_dismiss", "prompt_record", "prompt_stop",
    "prompt_open_app", "prompt_open_privacy", "prompt_ignore_app", "island_fit", "island_faded", "island_open",
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    "plugin:window|is_decorated", "plugin:window|is_maximized", "plugin:window|is_fullscreen",
    "plugin:window|toggle_maximize", "plugin:window|start_dragging", "plugin:app|name", "plugin:app|version", "plugin:app|identifier",
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:keyring|get_password",
    "plugin:keyring|set_password", "plugin:keyring|delete_password", "plugin:deep-link|get_current",
    "Start_recording", "plugin:nope|x", "plugin:", "",
};

// One pool serves top-level arguments, nested maps and the deep key, so a command also gets keys
// meant for others. An argument name missing here is not drawn as a key.
const std::vector<std::string> kKeys = {
    "source", "device",  "into",    "paused",   "dir",   "seq",     "state",  "keyVersion", "publicKey",
    "kind",   "settings", "height", "width",    "channel", "id",    "event",  "payload",    "handler",
    "eventId", "target", "url",     "with",     "paths", "service", "user",   "password",   "recordingId",
    "run",    "key",     "fromMs",  "title",    "detectMeetings", "ignoredApps", "label"};

// All draws advance one generator, so adding, removing or reordering a draw changes everything a
// given seed produces after it.
class Fuzzer {
 public:
  Fuzzer(std::uint64_t seed, std::vector<std::string> texts) : rng_(seed), texts_(std::move(texts)) {}

  // The distribution includes both ends, hence n - 1. `n` must be above zero: for 0 the
  // subtraction wraps to the largest size.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  // Returns a reference into `from`, so an element picked from `texts_` must be copied before
  // add_text grows that vector.
  template <class T>
  const T& pick(const std::vector<T>& from) { return from[below(from.size())]; }
  // Duplicates are kept: a folder added again before every batch is drawn more and more often.
  void add_text(std::string text) { texts_.push_back(std::move(text)); }

  Json scalar() {
    // Cases 5 to 8 all fall to the default, so four scalars in nine are texts and each other kind
    // is one in nine.
    switch (below(9)) {
      case 0: return nullptr;
      case 1: return chance(0.5);
      // Gives -2 to 69997, on both sides of zero and of 65535. The cast comes before the
      // subtraction, which would otherwise wrap in an unsigned type.
      case 2: return static_cast<std::int64_t>(below(70000)) - 2;
      // Values at the edges of 16, 32 and 64 bits. The smallest 64-bit integer is written as a
      // subtraction because its digits without the sign do not fit a long long. The temporary list
      // lives until the returned Json is built.
      case 3: return pick(std::vector<Json>{Json(-1), Json(65535), Json(65536), Json(4294967296ull),
                                            Json(18446744073709551615ull), Json(-9223372036854775807ll - 1)});
      case 4: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
      default: return pick(texts_);
    }
  }

  // Mostly shallow values; now and then a deep list or map.
  Json value(int depth = 0) {
    // Below the top level nine values in ten end here, which makes the recursion die out although
    // it has no depth limit.
    if (depth > 0 && chance(0.9)) return scalar();
    if (chance(0.03)) {
      Json v = scalar();
      const std::size_t levels = 60 + below(150);
      // Wraps from the inside out, 60 to 209 times: 7 wrapped as list, map, list becomes
      // [{"k":[7]}].
      for (std::size_t i = 0; i < levels; ++i) v = chance(0.5) ? Json::array({v}) : Json{{"k", v}};
      return v;
    }
    switch (below(4)) {
      case 0: {
        Json a = Json::array();
        for (std::size_t i = below(4); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      case 1: {
        Json o = Json::object();
        // The right side is evaluated first, so a value is drawn before its key. A key drawn twice
        // overwrites the earlier value, leaving fewer entries than the count drawn.
        for (std::size_t i = below(5); i > 0; --i) o[pick(kKeys)] = value(depth + 1);
        return o;
      }
      default: return scalar();
    }
  }

  // One call: [command, args, deep key or null, deep depth, raw body or null, file name header].
  Json call() {
    const std::string command = pick(kCommands);
    Json args = Json::object();
    // With 34 keys at one chance in four, a call carries eight or nine arguments on average.
    for (const auto& key : kKeys) {
      if (chance(0.25)) args[key] = value();
    }
    // Replaces the whole map, so the arguments may also be a list, a text, a number or null.
    if (chance(0.05)) args = value();
    // Just the key and the depth go into the batch; the page builds the nested lists, so neither
    // this process nor the script text has to hold 30000 levels.
    Json deep_key = nullptr;
    std::size_t deep = 0;
    if (chance(0.02)) {
      deep_key = pick(kKeys);
      deep = chance(0.5) ? 129 + below(100) : 30000;
    }
    Json body = nullptr;
    // This is a byte count, not the bytes. Zero means an empty raw body, while null means that
    // `args` is sent.
    if (chance(0.08)) body = static_cast<std::int64_t>(below(5000));
    // The order must match the destructuring in kRunBatch, which reads these six by position.
    return Json::array({command, args, deep_key, deep, body, pick(texts_)});
  }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> texts_;
};

// Every entry under `root` outside the `skipped` subtrees: path -> type, size and content time.
std::map<std::string, std::string> listing(const fs::path& root, const std::vector<fs::path>& skipped) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    // Paths are compared as spelled, so a skipped path must be built from the same root. Matching
    // a folder also stops the descent into it.
    if (std::find(skipped.begin(), skipped.end(), path) != skipped.end()) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    // lstat describes a link itself, not its target. An entry that vanished since the iterator
    // reached it is left out.
    if (::lstat(path.c_str(), &st) != 0) continue;
    const bool dir = S_ISDIR(st.st_mode);
    // A folder records its mode alone, because its size and time change when entries come and go,
    // even in a skipped subtree. A 6-byte file with mode 0644 reads "33188 6 seconds.nanoseconds".
    out[path.string()] = std::to_string(st.st_mode) + " " + (dir ? "" : std::to_string(st.st_size) + " " +
                                                                          std::to_string(st.st_mtim.tv_sec) + "." +
                                                                          std::to_string(st.st_mtim.tv_nsec));
  }
  return out;
}

// Runs after a `const batch = ...;` put before it. deep(3) gives [[[]]], and a raw body of 5 holds
// the bytes 0, 131, 6, 137, 12 and takes the place of the arguments, deep key included. A call
// unanswered after 45 s counts as 'late', well inside the 90 s the test waits, so one hanging call
// does not hold up the batch. File names are percent-encoded because a header cannot carry every
// character.
const std::string kRunBatch = R"(
  const deep = (n) => { let v = []; for (let i = 1; i < n; i++) v = [v]; return v; };
  const withTimeout = (p) => Promise.race([p, new Promise((resolve) => setTimeout(() => resolve('late'), 45000))]);
  const one = async ([command, args, deepKey, depth, body, name]) => {
    try {
      if (deepKey !== null && args !== null && typeof args === 'object' && !Array.isArray(args)) {
        args = {...args, [deepKey]: deep(depth)};
      }
      const payload = body === null ? args : new Uint8Array(body).map((_, i) => (i * 131) % 256);
      const options = {headers: {'x-file-name': encodeURIComponent(String(name))}};
      await window.__ZUVO__.invoke(command, payload, options);
      return 'ok';
    } catch (e) {
      return 'error';
    }
  };
  const outcomes = await Promise.all(batch.map((c) => withTimeout(one(c))));
  return outcomes.filter((o) => o === 'ok').length;
)";

TEST(Fuzz, EveryCommandWithRandomValuesLeavesTheProgramAliveAndEverythingOutsideItsFoldersAlone) {
  const char* seconds_text = std::getenv("ZUVO_FUZZ_SECONDS");
  const int seconds = seconds_text ? std::atoi(seconds_text) : 120;
  const char* seed_text = std::getenv("ZUVO_FUZZ_SEED");
  // Two 32-bit draws fill the 64-bit seed. The first is widened before the shift, since shifting a
  // 32-bit value by 32 is undefined.
  const std::uint64_t seed = seed_text ? std::strtoull(seed_text, nullptr, 10)
                                       : static_cast<std::uint64_t>(std::random_device()()) << 32 |
                                             std::random_device()();
  // std::endl flushes, so the seed is already out if the run dies later.
  std::cout << "fuzz seed " << seed << " (ZUVO_FUZZ_SEED), " << seconds << " s" << std::endl;
  RecordProperty("seed", std::to_string(seed));

  // The extra 120 s cover the start and a last batch, which may begin just before the deadline and
  // take up to 90 s.
  auto tone = Servers::pa().play_tone("micfeed", 440, seconds + 120);
  ASSERT_TRUE(tone) << tone.error();

  Home home;
  // Written before the program starts; it names as the download folder one that is on the `own`
  // list below.
  home.write_config("../user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  fs::create_directories(home.home() / "Downloads");
  // Canaries outside the program's folders: a folder that looks like a run, and plain files.
  const fs::path canary = home.root() / "canary";
  fs::create_directories(canary / "run");
  std::ofstream(canary / "run" / "recording.json") << R"({"recordingId":"0190a3c4-5b6d-7e8f-9a0b-1c2d3e4f5a6b"})";
  std::ofstream(canary / "run" / "0000.acp") << "not a piece";
  std::ofstream(canary / "run" / "upload.json") << "{}";
  std::ofstream(canary / "secret.txt") << "canary";
  // Gives the canary run a second path beside the data folder, so that a check on the path's text
  // alone would see a neighbour of that folder.
  fs::create_directory_symlink(canary / "run", home.data().parent_path() / "elsewhere-link");

  Program program(home, {});
  ASSERT_TRUE(program.ready());
  const fs::path recordings = home.data() / "recordings";
  // The text with a NUL needs its length of 8, or it would end at "nul". Joining ".." to a path
  // does not resolve it, so those texts keep their dots.
  Fuzzer fuzz(seed, {"mic", "mic_and_system", "microphone", "screen", "notifications", "system", "", "app.zuvo",
                     "default", "short", std::string(5000, 'x'), "Ünïcödé ☃", std::string("nul\0byte", 8),
                     "../../../canary/secret.txt", "/etc/passwd", canary.string(), (canary / "run").string(),
                     (canary / "secret.txt").string(), (home.data().parent_path() / "elsewhere-link").string(),
                     recordings.string(), (recordings / "..").string(), (recordings / "../..").string(),
                     home.config().string() + "/settings.json", "0190a3c4-5b6d-7e8f-9a0b-1c2d3e4f5a6b",
                     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "recorder:level", "main", "island", "x-y"});

  // What must not change: everything under the test's root except the program's own folders,
  // the caches, the sound server client's folder (its cookie) and the runs' logs, taken once the
  // program is up.
  const std::vector<fs::path> own = {home.data(),
                                     home.config(),
                                     home.home() / "Downloads",
                                     home.home() / ".cache",
                                     home.home() / ".local/state",
                                     home.home() / ".config/pulse",
                                     home.root() / "run-1"};
  // Taken after the canaries exist and with the same `own` list as the second listing; otherwise
  // the comparison would report differences the calls did not make.
  const auto before = listing(home.root(), own);

  // Checked between batches, so the loop can outlast it by one batch.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::size_t calls = 0, answered_ok = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Run folders that exist now are good targets for the folder arguments.
    std::error_code ec;
    // The error code makes a missing folder an empty loop. Folders found here enlarge the pool, so
    // a seed repeats the same calls only while the same folders turn up in the same order.
    for (const auto& entry : fs::directory_iterator(recordings, ec)) fuzz.add_text(entry.path().string());
    Json batch = Json::array();
    for (int i = 0; i < 40; ++i) batch.push_back(fuzz.call());
    // JSON text is also a valid script literal. Names read from disk may not be UTF-8, on which
    // dump would throw; `replace` substitutes the bad bytes.
    const Json ok = program.js("main", "const batch = " + batch.dump(-1, ' ', false, Json::error_handler_t::replace) +
                                           ";" + kRunBatch,
                               milliseconds(90000));
    // Comes before the answer is looked at, so that a dead program is reported with its output and
    // the batch rather than as a wrong answer.
    if (!program.child().running()) {
      const std::string out = program.out();
      FAIL() << "the program ended after " << calls << " calls, status "
             << program.child().wait_for(milliseconds(1000)).value_or(-1) << "; stderr:\n"
             << program.err() << "\nlast output:\n"
             << out.substr(out.size() > 4000 ? out.size() - 4000 : 0) << "\nthe last batch:\n"
             << batch.dump().substr(0, 20000);
    }
    ASSERT_TRUE(ok.is_number()) << ok.dump();
    calls += batch.size();
    answered_ok += ok.get<std::size_t>();
  }
  std::cout << calls << " calls, " << answered_ok << " answered with a value" << std::endl;

  // Alive and answering; a run still going is stopped and the program ends cleanly.
  EXPECT_TRUE(program.js("main", "return typeof (await window.__ZUVO__.invoke('device_id'));") == "string");
  // The page swallows a rejected stop, so this step does not depend on a recording being under
  // way.
  program.js("main", "try { await window.__ZUVO__.invoke('stop_recording'); } catch (e) {} return null;",
             milliseconds(30000));
  EXPECT_EQ(program.terminate(), 0) << program.err();
  Servers::pa().stop_tones();

  // Listed after the program has ended, so that what it writes while closing is compared too.
  const auto after = listing(home.root(), own);
  for (const auto& [path, what] : after) {
    auto it = before.find(path);
    if (it == before.end()) {
      ADD_FAILURE() << "written outside the program's folders: " << path;
    } else if (it->second != what) {
      ADD_FAILURE() << "changed outside the program's folders: " << path;
    }
  }
  // The loop above finds new and changed entries; missing ones show up only from this side.
  for (const auto& [path, what] : before) {
    if (!after.count(path)) ADD_FAILURE() << "removed outside the program's folders: " << path;
  }
  // The listing knows size and time, not content: six other bytes with the old time put back would
  // pass it, but not this.
  EXPECT_EQ(slurp(canary / "secret.txt"), "canary");
  EXPECT_EQ(slurp(canary / "run" / "upload.json"), "{}");
  EXPECT_EQ(slurp(canary / "run" / "0000.acp"), "not a piece");
}

}  // namespace
}  // namespace zuvo_desktop_lib::e2e_testing
