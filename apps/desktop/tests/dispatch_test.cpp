// The command dispatcher driven with real invocations on a real run time and a temporary data
// folder: which names are commands, how arguments are refused, where each command is answered,
// and that every handled call gets exactly one answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command_args.hpp"
#include "desktop_support.hpp"
#include "zuvo/desktop/dispatch.hpp"
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/logging/testing.hpp"

namespace {

using namespace zuvo_desktop_lib;
using namespace zuvo_desktop_lib::desktop_testing;
namespace wv = zuvo::webview;
namespace args = zuvo_desktop_lib::command_args;
using json = nlohmann::json;

// One call of the bridge and what reached its page.
class Call {
 public:
  // The callback holds the shared state and not the Call, so an answer that comes from a task
  // after the Call is gone still has somewhere to go. Runtime::current() is asked inside the
  // callback because it tells about the thread it runs on, here the one that answers.
  Call(std::string command, wv::Request request) : state_(std::make_shared<State>()) {
    invocation_.window = "main";
    invocation_.command = std::move(command);
    invocation_.request = std::move(request);
    invocation_.responder = wv::Responder(invocation_.command, [state = state_](wv::Answer answer) {
      std::lock_guard lock(state->mutex);
      state->answers.push_back(std::move(answer));
      state->on_worker.push_back(zuvo::runtime::Runtime::current() != nullptr);
      state->changed.notify_all();
    });
  }

  // Hands the call to the dispatcher; answers whether it was handled.
  bool dispatch(const AppHandle& app) { return dispatch_command(app, invocation_); }

  std::size_t answers() const {
    std::lock_guard lock(state_->mutex);
    return state_->answers.size();
  }
  // The one answer, waiting for it up to 20 s.
  wv::Answer wait() {
    // The condition is checked before sleeping, so an answer already given inside dispatch()
    // returns at once. A timeout does not fail the test here: it comes back as the error "(no
    // answer)", which callers compare against. A second answer would not show here, only in
    // answers().
    std::unique_lock lock(state_->mutex);
    const bool answered = state_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return !state_->answers.empty(); });
    if (!answered) return wv::ErrorAnswer{"(no answer)"};
    return state_->answers.front();
  }
  // Whether the answer was sent from a thread of a run time (a task), after wait().
  bool answered_on_worker() const {
    // Looks at the first answer alone, and is also false while there is none, so a false result
    // means something only once an answer has come.
    std::lock_guard lock(state_->mutex);
    return !state_->on_worker.empty() && state_->on_worker.front();
  }
  wv::Invocation& invocation() { return invocation_; }

 private:
  // Both lists grow together under the mutex, so the same index in each belongs to the same
  // answer.
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<wv::Answer> answers;
    std::vector<bool> on_worker;
  };
  std::shared_ptr<State> state_;
  wv::Invocation invocation_;
};

wv::Request json_request(wv::Json payload) { return wv::Request{std::move(payload), {}}; }

wv::Request raw_request(wv::Bytes bytes, wv::Headers headers) {
  wv::Request request;
  // The headers are needed twice, on the request and in the raw body. The copy has to come first,
  // since the next line moves them away.
  request.headers = headers;
  request.payload = wv::RawBody{std::move(bytes), std::move(headers)};
  return request;
}

// Dispatches and waits for the answer; fails the test when the name was not handled.
wv::Answer invoke(const AppHandle& app, std::string command, wv::Request request) {
  Call call(std::move(command), std::move(request));
  // The name is read back from the call because `command` was moved into it. The check does not
  // end the function, so an unhandled name still waits the full 20 s and then gives "(no answer)".
  EXPECT_TRUE(call.dispatch(app)) << call.invocation().command;
  return call.wait();
}
// A call without a payload sends an empty object, not null, so a command that needs an argument
// refuses it as a missing key.
wv::Answer invoke(const AppHandle& app, std::string command, wv::Json payload = wv::Json::object()) {
  return invoke(app, std::move(command), json_request(std::move(payload)));
}

// Works on any answer without failing the test. What is not an error becomes a text starting with
// "(not an error", so a comparison with an expected refusal fails and prints what came instead.
std::string error_of(const wv::Answer& answer) {
  if (const auto* e = std::get_if<wv::ErrorAnswer>(&answer)) return e->text;
  return "(not an error: " + (std::holds_alternative<wv::Json>(answer) ? std::get<wv::Json>(answer).dump() : "bytes") + ")";
}
wv::Json json_of(const wv::Answer& answer) {
  if (const auto* j = std::get_if<wv::Json>(&answer)) return *j;
  // The failure is recorded but the test goes on, so a placeholder has to be returned. It is a
  // JSON string, so later is_object() or is_null() checks on it fail as well.
  ADD_FAILURE() << "not a JSON answer: " << error_of(answer);
  return wv::Json("(not JSON)");
}

// Commands that must answer from a thread of the run time. A command moved between a task and an
// answer inside the call has to move between these two lists too, or the placement test fails.
constexpr std::array<std::string_view, 12> kTaskCommands = {
    "start_recording", "stop_recording",    "pause_recording",   "upload_kept",  "upload_forget", "list_input_devices",
    "permission_request", "permission_status", "location_now", "prompt_record", "prompt_stop", "upload_waiting"};
// The size is written out by hand. A name too many does not compile; a name too few leaves an
// empty name at the end, which the dispatcher does not handle, so the placement test stops there.
constexpr std::array<std::string_view, 22> kAtOnceCommands = {
    "recording_status", "device_id",      "recordings_dir", "seal_recording_key", "upload_piece",
    "upload_mark",      "save_download",  "update_status",      "update_install",
    "permission_settings", "meeting_settings", "set_meeting_settings", "prompt_state", "prompt_fit",
    "prompt_faded",     "prompt_dismiss", "prompt_open_app", "prompt_open_privacy", "prompt_ignore_app",
    "island_fit",       "island_faded",   "island_open"};

// ---- the argument readers -----------------------------------------------------------------------

TEST(CommandArgs, ReadersAndTheirRefusals) {
  // The numbers sit at the edges of the readers: 70000 is above the u16 limit of 65535 but fits
  // u32, and 4294967296 is 2^32, one above the u32 limit. 2.0 is a whole number but is still
  // parsed as floating point.
  const json a = json::parse(R"({"s":"x","n":null,"b":true,"i":5,"neg":-1,"big":70000,"huge":4294967296,
                                  "f":1.5,"whole":2.0,"o":{"k":1},"l":[1]})");
  const std::string_view c = "cmd";
  // Gives "(read)" for a value that was accepted, so a missing refusal shows up as a plain text
  // mismatch and error() is not called on a success.
  auto err = [](const auto& r) { return r ? std::string("(read)") : r.error(); };
  const std::string pre = "invalid args `";

  // string
  EXPECT_EQ(*args::string(a, "s", c), "x");
  // An absent key and a null are refused with different words: the first is a missing key, the
  // second, on the next line, a value of the wrong type.
  EXPECT_EQ(err(args::string(a, "zz", c)), "invalid args `zz` for command `cmd`: command cmd missing required key zz");
  EXPECT_EQ(err(args::string(a, "n", c)), "invalid args `n` for command `cmd`: invalid type: null, expected a string");
  EXPECT_EQ(err(args::string(a, "i", c)), "invalid args `i` for command `cmd`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(err(args::string(a, "l", c)), "invalid args `l` for command `cmd`: invalid type: sequence, expected a string");
  // optional string: absent and null are none
  EXPECT_EQ(*args::optional_string(a, "zz", c), std::nullopt);
  // Null counts as none here, although the plain string reader refuses it. Another type, such as
  // the map on the next line, is still refused.
  EXPECT_EQ(*args::optional_string(a, "n", c), std::nullopt);
  EXPECT_EQ(err(args::optional_string(a, "o", c)), "invalid args `o` for command `cmd`: invalid type: map, expected a string");
  // bool
  EXPECT_TRUE(*args::boolean(a, "b", c));
  EXPECT_EQ(err(args::boolean(a, "s", c)), "invalid args `s` for command `cmd`: invalid type: string \"x\", expected a boolean");
  // u16 / u32: integers in range only
  EXPECT_EQ(*args::u16(a, "i", c), 5);
  // The same value is refused by the u16 reader in the table below.
  EXPECT_EQ(*args::u32(a, "big", c), 70000u);
  // `wide` picks the u32 reader. An integer outside the range is an "invalid value", while
  // anything that is not an integer is an "invalid type", so 70000 and 1.5 get different words
  // from the same u16 reader.
  const struct {
    const char* key;
    bool wide;
    const char* reason;
  } numbers[] = {
      {"big", false, "invalid value: integer `70000`, expected u16"},
      {"neg", false, "invalid value: integer `-1`, expected u16"},
      {"f", false, "invalid type: floating point `1.5`, expected u16"},
      {"whole", false, "invalid type: floating point `2.0`, expected u16"},
      {"s", false, "invalid type: string \"x\", expected u16"},
      {"n", false, "invalid type: null, expected u16"},
      {"zz", false, "command cmd missing required key zz"},
      {"huge", true, "invalid value: integer `4294967296`, expected u32"},
      {"neg", true, "invalid value: integer `-1`, expected u32"},
      {"s", true, "invalid type: string \"x\", expected u32"},
      {"b", true, "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& n : numbers) {
    const std::string got = n.wide ? err(args::u32(a, n.key, c)) : err(args::u16(a, n.key, c));
    EXPECT_EQ(got, pre + n.key + "` for command `cmd`: " + n.reason) << n.key;
  }
  // Text that is not UTF-8 is named with a replacement character, not thrown over.
  EXPECT_EQ(err(args::u16(json{{"s", std::string("a\xff")}}, "s", c)),
            "invalid args `s` for command `cmd`: invalid type: string \"a\xef\xbf\xbd\", expected u16");
  // number: any JSON number as f64
  EXPECT_EQ(*args::number(a, "f", c), 1.5);
  EXPECT_EQ(*args::number(a, "neg", c), -1.0);
  EXPECT_EQ(*args::number(a, "huge", c), 4294967296.0);
  EXPECT_EQ(err(args::number(a, "s", c)), "invalid args `s` for command `cmd`: invalid type: string \"x\", expected f64");
  EXPECT_EQ(err(args::number(a, "n", c)), "invalid args `n` for command `cmd`: invalid type: null, expected f64");
  // any value: taken unchanged, null included; only absence is refused
  EXPECT_EQ(*args::any(a, "o", c), json({{"k", 1}}));
  // The result holds a JSON null, which is a successful read and not the same as no value.
  EXPECT_TRUE(args::any(a, "n", c)->is_null());
  EXPECT_EQ(err(args::any(a, "zz", c)), "invalid args `zz` for command `cmd`: command cmd missing required key zz");
  // optional record: absent and null are none; otherwise the record's reader decides
  auto read_k = [](const json& v) -> zuvo::Result<int> {
    // The reader gives the bare reason. optional_object puts the argument and command in front of
    // it, as the check with the list `l` shows: "invalid args `l` for command `cmd`: missing field
    // `k`".
    if (!v.is_object() || !v.contains("k")) return zuvo::Err{std::string("missing field `k`")};
    return v["k"].get<int>();
  };
  EXPECT_EQ(*args::optional_object<int>(a, "o", c, read_k), 1);
  EXPECT_EQ(*args::optional_object<int>(a, "n", c, read_k), std::nullopt);
  EXPECT_EQ(*args::optional_object<int>(a, "zz", c, read_k), std::nullopt);
  EXPECT_EQ(err(args::optional_object<int>(a, "l", c, read_k)), "invalid args `l` for command `cmd`: missing field `k`");
  // not an object at all: every key is absent
  EXPECT_EQ(err(args::string(json::array({1}), "s", c)), "invalid args `s` for command `cmd`: command cmd missing required key s");
}

TEST(CommandArgs, Enumerations) {
  constexpr std::array<std::string_view, 3> three = {"microphone", "screen", "notifications"};
  constexpr std::array<std::string_view, 2> two = {"mic", "system"};
  // A name is accepted in two forms, as a string or as a map with that name as its single key and
  // null as the value. The index is the position in the list, so "screen" gives 1 and
  // {"notifications":null} gives 2. Names must match in case.
  const struct {
    const char* value;
    int index;  // -1: refused
    const char* reason;
  } cases[] = {
      {R"("screen")", 1, ""},
      {R"({"notifications":null})", 2, ""},
      {R"("Screen")", -1, "unknown variant `Screen`, expected one of `microphone`, `screen`, `notifications`"},
      {R"("camera")", -1, "unknown variant `camera`, expected one of `microphone`, `screen`, `notifications`"},
      {R"({"camera":null})", -1, "unknown variant `camera`, expected one of `microphone`, `screen`, `notifications`"},
      {R"({})", -1, "invalid value: map, expected map with a single key"},
      {R"({"screen":null,"microphone":null})", -1, "invalid value: map, expected map with a single key"},
      {R"({"screen":true})", -1, "invalid type: boolean `true`, expected unit"},
      {R"({"screen":{}})", -1, "invalid type: map, expected unit"},
      {R"(3)", -1, "invalid type: integer `3`, expected string or map"},
      {R"(null)", -1, "invalid type: null, expected string or map"},
      {R"(["screen"])", -1, "invalid type: sequence, expected string or map"},
  };
  for (const auto& t : cases) {
    // enumeration_value judges a value by itself and gives the reason alone; enumeration, checked
    // at the end, looks the key up first and adds the argument and command to the text.
    auto r = args::enumeration_value(json::parse(t.value), three);
    if (t.index >= 0) {
      ASSERT_TRUE(r) << t.value << ": " << r.error();
      EXPECT_EQ(*r, static_cast<std::size_t>(t.index)) << t.value;
    } else {
      ASSERT_FALSE(r) << t.value;
      EXPECT_EQ(r.error(), t.reason) << t.value;
    }
  }
  // With two choices the text joins them with "or"; with three it lists them after "one of".
  EXPECT_EQ(args::enumeration_value(json("speaker"), two).error(), "unknown variant `speaker`, expected `mic` or `system`");
  EXPECT_EQ(args::enumeration(json::object(), "kind", "cmd", three).error(),
            "invalid args `kind` for command `cmd`: command cmd missing required key kind");
  EXPECT_EQ(args::enumeration(json{{"kind", "x"}}, "kind", "cmd", two).error(),
            "invalid args `kind` for command `cmd`: unknown variant `x`, expected `mic` or `system`");
}

// ---- selection ----------------------------------------------------------------------------------

TEST(Dispatch, OnlyTheExactNamesAreCommands) {
  TestProgram program;
  // The names differ from real ones in case, spaces, separators, or a last letter changed, dropped
  // or added. Several are as long as the real name, so a match by length or by the first letters
  // would not be enough to tell them apart.
  const char* near_misses[] = {"Device_id",   "device_id ", " device_id",  "deviceid",   "DEVICE_ID",
                               "location-now", "locationnow", "upload_piecE", "recording_statu",
                               "recording_status_", "", "island", "set_meeting_settings_", "a_command_that_is_long"};
  for (const char* name : near_misses) {
    Call call(name, json_request(wv::Json::object()));
    EXPECT_FALSE(call.dispatch(program.app)) << name;
    // No wait is needed: the dispatcher has already said that it did not take the call, so an
    // answer at this point would be one too many.
    EXPECT_EQ(call.answers(), 0u) << name;
    // Left to the framework untouched: the name and the answer channel are still there.
    EXPECT_EQ(call.invocation().command, name);
    EXPECT_FALSE(call.invocation().responder.answered());
    EXPECT_EQ(command_not_found(name), std::string("Command ") + name + " not found");
  }
}

TEST(Dispatch, AtOnceCommandsAnswerInsideTheCallAndTasksFromTheRunTime) {
  TestProgram program;
  for (std::string_view name : kAtOnceCommands) {
    // An empty object is enough for every name. Commands that need arguments refuse it and the
    // others run, but both ways lead to an answer, and this test looks at where it comes from, not
    // at what it says.
    Call call(std::string(name), json_request(wv::Json::object()));
    ASSERT_TRUE(call.dispatch(program.app)) << name;
    // The count is read without waiting, so it can be 1 only when the answer was given during
    // dispatch().
    EXPECT_EQ(call.answers(), 1u) << name << " answered before dispatch_command returned";
    EXPECT_FALSE(call.answered_on_worker()) << name;
  }
  for (std::string_view name : kTaskCommands) {
    Call call(std::string(name), json_request(wv::Json::object()));
    ASSERT_TRUE(call.dispatch(program.app)) << name;
    const wv::Answer answer = call.wait();
    // error_of also turns successful answers into text, so these two checks pass for a result or a
    // refusal from the command and fail for a timeout or for the bridge's own text about an
    // unanswered call.
    EXPECT_NE(error_of(answer), "(no answer)") << name;
    EXPECT_NE(error_of(answer), wv::unanswered_text(name)) << name;
    EXPECT_TRUE(call.answered_on_worker()) << name;
    EXPECT_EQ(call.answers(), 1u) << name;
  }
}

// ---- answers ------------------------------------------------------------------------------------

TEST(Dispatch, ArgumentRefusalsNameTheKeyAndTheCommand) {
  TestProgram program;
  // Several cases also fix the order in which arguments are read. With {"seq":0} upload_piece
  // complains about `dir`, not about what it was given; with `dir` present it goes on to `seq`,
  // where 70000 is above 65535.
  const struct {
    const char* command;
    const char* payload;
    const char* error;
  } cases[] = {
      {"upload_piece", R"({"seq":0})",
       "invalid args `dir` for command `upload_piece`: command upload_piece missing required key dir"},
      {"upload_piece", R"({"dir":"x","seq":70000})",
       "invalid args `seq` for command `upload_piece`: invalid value: integer `70000`, expected u16"},
      {"seal_recording_key", R"({"dir":"x","keyVersion":-1,"publicKey":"AAAA"})",
       "invalid args `keyVersion` for command `seal_recording_key`: invalid value: integer `-1`, expected u32"},
      {"pause_recording", R"({"paused":"yes"})",
       "invalid args `paused` for command `pause_recording`: invalid type: string \"yes\", expected a boolean"},
      {"start_recording", R"({"source":"speaker"})",
       "invalid args `source` for command `start_recording`: unknown variant `speaker`, expected `mic` or `mic_and_system`"},
      {"permission_status", R"({"kind":"Screen"})",
       "invalid args `kind` for command `permission_status`: unknown variant `Screen`, expected one of `microphone`, `screen`, `notifications`"},
      {"permission_status", R"({"kind":"camera"})",
       "invalid args `kind` for command `permission_status`: unknown variant `camera`, expected one of `microphone`, `screen`, `notifications`"},
      {"permission_status", R"({"kind":{}})",
       "invalid args `kind` for command `permission_status`: invalid value: map, expected map with a single key"},
      {"permission_status", R"({"kind":{"screen":null,"microphone":null}})",
       "invalid args `kind` for command `permission_status`: invalid value: map, expected map with a single key"},
      {"permission_request", R"({"kind":{"notifications":true}})",
       "invalid args `kind` for command `permission_request`: invalid type: boolean `true`, expected unit"},
      {"permission_settings", R"({"kind":3})",
       "invalid args `kind` for command `permission_settings`: invalid type: integer `3`, expected string or map"},
      {"permission_settings", R"({})",
       "invalid args `kind` for command `permission_settings`: command permission_settings missing required key kind"},
      {"prompt_fit", R"({"height":"tall"})",
       "invalid args `height` for command `prompt_fit`: invalid type: string \"tall\", expected f64"},
      {"island_fit", R"({"width":300})",
       "invalid args `height` for command `island_fit`: command island_fit missing required key height"},
      {"prompt_open_privacy", R"({"channel":"speaker"})",
       "invalid args `channel` for command `prompt_open_privacy`: unknown variant `speaker`, expected `mic` or `system`"},
      {"prompt_ignore_app", R"({"id":7})",
       "invalid args `id` for command `prompt_ignore_app`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(invoke(program.app, c.command, wv::Json::parse(c.payload))), c.error) << c.command << " " << c.payload;
  }
  // No file was read or made for the refused calls.
  EXPECT_TRUE(program.run_folders().empty());
}

// A NUL byte in a folder argument would cut the path short at the system's calls, naming
// another folder than the one given: refused at the argument, before any file is touched.
TEST(Dispatch, FolderArgumentsWithANulByteAreRefused) {
  TestProgram program;
  const std::string real = program.recordings_dir().string() + "/x";
  // The NUL is added as a one-character string because a C string literal would end at it. Passed
  // to a system call, the whole text would name just the folder "x" in front of the NUL.
  const std::string with_nul = real + std::string(1, '\0') + "/../../../etc";
  const struct {
    const char* command;
    wv::Json args;
  } calls[] = {
      {"upload_piece", {{"dir", with_nul}, {"seq", 0}}},
      {"upload_mark", {{"dir", with_nul}, {"state", wv::Json::object()}}},
      {"upload_forget", {{"dir", with_nul}}},
      {"seal_recording_key", {{"dir", with_nul}, {"keyVersion", 1}, {"publicKey", ""}}},
  };
  const std::string reason = "invalid value: string \"" + real + "\\u0000/../../../etc\", expected a path without a NUL byte";
  for (const auto& c : calls) {
    EXPECT_EQ(error_of(invoke(program.app, c.command, c.args)),
              "invalid args `dir` for command `" + std::string(c.command) + "`: " + reason)
        << c.command;
  }
  // Stricter than an empty folder list: the recordings folder itself must not have been made.
  EXPECT_FALSE(fs::exists(program.recordings_dir()));
}

// Every byte of the process's writable memory (heap, stacks, mappings): how often `masked`, each
// byte one more than the text looked for, occurs there. The text is never held unmasked here,
// and the memory is read in pieces into a mapping of its own, which the scan passes over.
std::size_t occurrences_in_memory(const std::string& masked) {
  constexpr std::size_t kPiece = 1 << 20;
  // The buffer gets a mapping of its own so that its address range is known and can be left out.
  // In a heap buffer, the pieces read from elsewhere would be found a second time.
  void* mapped = ::mmap(nullptr, kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A scan that cannot run reports no finds. The caller first expects exactly one copy, and that
  // check would not pass on such a result.
  if (mapped == MAP_FAILED) return 0;
  auto* buf = static_cast<char*>(mapped);
  const auto own = reinterpret_cast<std::uintptr_t>(mapped);
  // Reading through this file makes an unreadable page a failed pread, which ends the range, where
  // following a pointer to it would crash the test.
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  std::size_t found = 0;
  auto scan = [&](std::uintptr_t from, std::uintptr_t to) {
    for (std::uintptr_t at = from; at < to;) {
      const std::size_t n = std::min<std::uintptr_t>(kPiece, to - at);
      const ssize_t got = ::pread(mem, buf, n, static_cast<off_t>(at));
      if (got <= 0) return;
      const auto size = static_cast<std::size_t>(got);
      // Written as a sum because the sizes are unsigned: `size - masked.size()` would wrap to a
      // huge number for a piece shorter than the text.
      for (std::size_t i = 0; i + masked.size() <= size; ++i) {
        // Memory bytes are raised by one before comparing, so an 'A' in memory matches a 'B' in
        // `masked`. The masked text lies in the scanned memory too, but raised by one it no longer
        // equals itself and is not counted.
        std::size_t k = 0;
        while (k < masked.size() && static_cast<char>(buf[i + k] + 1) == masked[k]) ++k;
        if (k == masked.size()) ++found;
      }
      // Ends at the last piece of the range. The first condition also keeps the subtraction in the
      // step below from wrapping.
      if (size < masked.size() || at + size >= to) return;
      // For a text of 3968 bytes a full piece of 1048576 moves on by 1044609, so the next piece
      // repeats 3967 bytes. A copy across the border is whole in the second piece, and a copy that
      // fitted in the first is not counted twice.
      at += size - masked.size() + 1;  // pieces overlap by the text's length less one
    }
  };
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    // Four permission letters and the closing NUL, which matches the %4s in the format below.
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3) continue;
    // A text copied while the program runs lands in memory that is both readable and writable, so
    // other mappings are passed over. The [vvar] areas belong to the kernel and are not the
    // program's data.
    if (perms[0] != 'r' || perms[1] != 'w' || line.find("[vvar") != std::string::npos) continue;
    if (to - from > (1ul << 30)) continue;  // reservations, not data
    // The kernel may join neighbouring anonymous mappings into one line of the list, so the buffer
    // can lie in the middle of a larger range. The parts before and after it are still scanned.
    if (own >= from && own < to) {
      scan(from, own);
      scan(own + kPiece, to);
    } else {
      scan(from, to);
    }
  }
  ::close(mem);
  ::munmap(mapped, kPiece);
  return found;
}

// The recording key's text in start_recording's `into` is cleared everywhere the call copied it
// (the call's JSON, the arguments, the reader's events, the record read). The text is long, so that
// the blocks it was in are not soon reused by other allocations; the start is refused for it.
TEST(Dispatch, TheRecordingKeyTextLeavesNoCopyBehind) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's allocator keeps and moves memory on its own terms";
#endif
  TestProgram program;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::random_device random;
  // A random base64 text written straight into the call's JSON; its tail, masked (each byte one
  // more), is what is looked for (a freed block loses its first bytes to the allocator).
  auto call_with_key = [&](std::size_t length, std::string& masked) {
    // The key starts as a run of 'A' and gets its random letters once it is in place, so a
    // temporary string used to build the JSON holds nothing that the scan looks for.
    wv::Json args = {{"source", "mic"},
                     {"into", {{"recordingId", "0190a3c4-5b6d-7e8f-9a0b-1c2d3e4f5a6b"}, {"run", 2},
                               {"key", std::string(length, 'A')}, {"fromMs", 0}, {"title", "t"}}}};
    // A reference to the string inside the JSON. Taking it by value would create a second copy of
    // the key and spoil the count of one.
    auto& text = args["into"]["key"].get_ref<std::string&>();
    for (auto& c : text) c = kAlphabet[random() % 64];
    // The first 32 characters are left out, so a key of 4000 gives 3968 to look for. The tail is
    // copied as it is and then raised by one in the same buffer, which leaves no unmasked copy
    // behind.
    masked.assign(text.begin() + 32, text.end());
    for (auto& c : masked) c = static_cast<char>(c + 1);
    // Moving the JSON hands over the string's storage without copying its text, so the key is
    // still in memory once when the call is made.
    return Call("start_recording", json_request(std::move(args)));
  };

  std::vector<std::string> keys(4);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The lengths are 4000, 4400, 4800 and 5200. All are multiples of 4, so the text is
    // well-formed base64, but it decodes to 3000 bytes or more and is refused for not being 32.
    Call call = call_with_key(4000 + 400 * i, keys[i]);
    // Finding the one known copy also proves that the scan works. Without this, the zeros expected
    // at the end could come from a scan that finds nothing at all.
    ASSERT_EQ(occurrences_in_memory(keys[i]), 1u) << "the call's JSON holds the one copy";
    ASSERT_TRUE(call.dispatch(program.app));
    EXPECT_EQ(error_of(call.wait()), "The recording's key must be 32 bytes, base64.");
  }
  // Runs after the loop, when the Call objects are gone too, so what was held by the calls and
  // their answers has been released by now.
  for (const auto& key : keys) EXPECT_EQ(occurrences_in_memory(key), 0u);
}

TEST(Dispatch, ARawBytesCallToACommandWithNamedArgumentsIsRefusedAtItsFirstKey) {
  TestProgram program;
  const wv::Headers headers{{"x-file-name", "a.txt"}};
  // A bytes payload has no named keys, so the refusal comes at the first key the command reads,
  // with its own wording instead of "missing required key". The empty body sent to
  // permission_status below counts as bytes all the same.
  EXPECT_EQ(error_of(invoke(program.app, "upload_piece", raw_request({1, 2}, headers))),
            "invalid args `dir` for command `upload_piece`: command upload_piece expected a value for key dir but the "
            "IPC call used a bytes payload");
  EXPECT_EQ(error_of(invoke(program.app, "start_recording", raw_request({1}, headers))),
            "invalid args `source` for command `start_recording`: command start_recording expected a value for key "
            "source but the IPC call used a bytes payload");
  EXPECT_EQ(error_of(invoke(program.app, "permission_status", raw_request({}, headers))),
            "invalid args `kind` for command `permission_status`: command permission_status expected a value for key "
            "kind but the IPC call used a bytes payload");
  // Commands without arguments just run.
  EXPECT_EQ(error_of(invoke(program.app, "stop_recording", raw_request({1}, headers))), "Not recording.");
  EXPECT_EQ(json_of(invoke(program.app, "location_now", raw_request({1}, headers))), wv::Json::parse(R"({"error":"unsupported"})"));
}

TEST(Dispatch, PermissionAndLocationAnswers) {
  TestProgram program;
  // Both written forms of a kind are tried, the plain string and the map with a null value. The
  // `extra` key in the payload must not disturb any of the three commands.
  for (const char* kind : {R"("microphone")", R"({"microphone":null})", R"("screen")", R"({"notifications":null})"}) {
    const wv::Json payload = {{"kind", wv::Json::parse(kind)}, {"extra", 1}};
    EXPECT_EQ(json_of(invoke(program.app, "permission_status", payload)), "granted") << kind;
    EXPECT_EQ(json_of(invoke(program.app, "permission_request", payload)), "granted") << kind;
    EXPECT_TRUE(json_of(invoke(program.app, "permission_settings", payload)).is_null()) << kind;
  }
  // Asking again must give the same answer, and comparing the dumped text also rules out further
  // keys in it.
  for (int i = 0; i < 3; ++i) {
    const wv::Json location = json_of(invoke(program.app, "location_now"));
    EXPECT_EQ(location.dump(), R"({"error":"unsupported"})");
  }
}

TEST(Dispatch, TheIslandsCommandsAnswerNullAtOnceAndHandTheirWorkToTheShell) {
  TestProgram program;
  // The height is a JSON integer and is still read as a floating point number, which is why the
  // shell's record below shows 68.000000.
  EXPECT_TRUE(json_of(invoke(program.app, "island_fit", {{"width", 311.2}, {"height", 68}})).is_null());
  EXPECT_TRUE(json_of(invoke(program.app, "island_faded")).is_null());
  EXPECT_TRUE(json_of(invoke(program.app, "island_open")).is_null());
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this prefix. The rest of the reason is left open.
  EXPECT_EQ(error_of(invoke(program.app, "island_fit", {{"width", "wide"}, {"height", 68}})).rfind(
                "invalid args `width` for command `island_fit`: ", 0),
            0u);
  // The list has to match as a whole and in order. It holds three entries, so the refused
  // island_fit did not reach the shell.
  EXPECT_EQ(program.shell->calls(),
            (std::vector<std::string>{"fit_island 311.200000 68.000000", "island_faded", "island_open"}));
}

// The prompt's commands reach their bodies, at once or as tasks (their behaviour: prompt_test).
TEST(Dispatch, PromptCommandsReachThePrompt) {
  TestProgram program;
  // The rows share one program and must run in this order: prompt_state reports seq 0 at the start
  // and 3 after the commands in between, so adding, dropping or moving a row can change the last
  // answer.
  const struct {
    const char* command;
    const char* payload;
    const char* answer;  // JSON, or the refusal's text
    bool refused;
  } cases[] = {
      {"prompt_state", "{}", R"({"seq":0,"card":null})", false},
      {"prompt_fit", R"({"height":120})", "null", false},
      {"prompt_faded", "{}", "null", false},
      {"prompt_record", "{}", "Nothing to record.", true},
      {"prompt_stop", "{}", "Not recording.", true},
      {"prompt_ignore_app", R"({"id":"zoom"})", "null", false},
      {"prompt_dismiss", "{}", "null", false},
      {"prompt_open_app", "{}", "null", false},
      {"prompt_open_privacy", R"({"channel":{"mic":null}})", "null", false},
      {"prompt_state", "{}", R"({"seq":3,"card":null})", false},
  };
  for (const auto& c : cases) {
    const auto answer = invoke(program.app, c.command, wv::Json::parse(c.payload));
    if (c.refused) {
      EXPECT_EQ(error_of(answer), c.answer) << c.command;
    } else {
      EXPECT_EQ(json_of(answer).dump(), c.answer) << c.command;
    }
  }
}

TEST(Dispatch, MeetingSettingsReachTheMeetingState) {
  TestProgram program;
  // Before the setup step has published the state.
  for (const char* command : {"meeting_settings", "set_meeting_settings"}) {
    // The program's services carry no meeting states at this point, so reading and writing the
    // settings are refused with the same text.
    EXPECT_EQ(error_of(invoke(program.app, command, {{"settings", wv::Json::object()}})),
              "Meeting detection is not set up yet.");
  }

  TempDir config;
  // A changed copy of the services is used, and the program's own handle stays as it was. The copy
  // still points to the same run time and recordings, so `program` has to outlive it.
  auto services = std::make_shared<AppServices>(*program.app);
  const fs::path folder = config.path();
  services->config_folder = [folder]() -> zuvo::Result<fs::path> { return folder; };
  services->meeting_states = std::make_shared<meeting::MeetingStates>();
  services->meeting_states->publish(
      std::make_shared<meeting::Meeting>(std::make_shared<meeting::Tracker>(), meeting::Settings{}));
  const AppHandle app = services;

  EXPECT_EQ(json_of(invoke(app, "meeting_settings")).dump(),
            R"({"detectMeetings":true,"respectFocus":false,"ignoredApps":[],"alwaysAskApps":[]})");
  // Just one setting is sent. The answer is taken as what was stored, and the next read has to
  // repeat it in full.
  const wv::Json stored = json_of(invoke(app, "set_meeting_settings", {{"settings", {{"detectMeetings", false}}}}));
  EXPECT_EQ(stored["detectMeetings"], false);
  EXPECT_EQ(json_of(invoke(app, "meeting_settings")), stored);
  EXPECT_TRUE(fs::exists(folder / "settings.json"));
  const std::string refused = error_of(invoke(app, "set_meeting_settings", {{"settings", true}}));
  EXPECT_EQ(refused.rfind("invalid args `settings` for command `set_meeting_settings`: ", 0), 0u) << refused;
  // The refused value, a boolean in place of a record, must leave the stored settings as they
  // were.
  EXPECT_EQ(json_of(invoke(app, "meeting_settings")), stored);
}

TEST(Dispatch, UpdateStatusAnswersTheReadyUpdateAndUpdateInstallTheInstallersText) {
  TestProgram program;
  // Before setup, and in a build without updates: null.
  EXPECT_TRUE(json_of(invoke(program.app, "update_status")).is_null());

  auto services = std::make_shared<AppServices>(*program.app);
  services->meeting_states = std::make_shared<meeting::MeetingStates>();
  auto state = std::make_shared<updates::Updates>();
  services->meeting_states->publish(state);
  const AppHandle app = services;
  // The update state is published now but holds no ready update, which reads the same as having no
  // state at all.
  EXPECT_TRUE(json_of(invoke(app, "update_status")).is_null());
  updates::UpdateRecord record;
  record.version = "2.0.0";
  record.notes = "Faster.";
  record.current_version = "0.2.0";
  // The running 0.2.0 is below this minimum of 1.0.0, and the answer expected below says that the
  // update is required.
  record.raw_json = {{"minimum", "1.0.0"}};
  // The record is put in by hand with an empty file handle, since update_status answers from the
  // record and needs no downloaded file.
  state->ready = updates::ReadyUpdate{record, recording::UniqueFd()};
  EXPECT_EQ(json_of(invoke(app, "update_status")).dump(), R"({"version":"2.0.0","notes":"Faster.","required":true})");
  // The shell's install refusal is the answer.
  EXPECT_EQ(error_of(invoke(app, "update_install")), "No update is ready.");
}

TEST(Dispatch, DeviceIdIsStableAndMatchesTheStoredIdentity) {
  TestProgram program;
  const wv::Json first = json_of(invoke(program.app, "device_id"));
  ASSERT_TRUE(first.is_string());
  // 36 characters is the length of a UUID in its usual form, 32 hex digits and four hyphens.
  EXPECT_EQ(first.get<std::string>().size(), 36u);
  EXPECT_EQ(json_of(invoke(program.app, "device_id")), first);
  // The first call has to have written this file, as nothing else in the test creates an identity
  // in the new data folder.
  std::ifstream in(program.data_dir.path() / "device.json");
  EXPECT_EQ(json::parse(in)["deviceId"], first);
}

TEST(Dispatch, RecordingCommandsThroughTheBridge) {
  TestProgram program;
  EXPECT_TRUE(json_of(invoke(program.app, "recording_status")).is_null());

  // `device` and `into` null read the same as absent: no preferred microphone, a new recording.
  const char* starts[] = {R"({"source":"mic","device":null,"into":null})", R"({"source":{"mic":null}})"};
  for (const char* start : starts) {
    // Each start takes one capture from the starter's queue, so each round adds its own. Without
    // it the second start would be answered with "no capture scripted".
    Script script;
    script.tones(1);
    program.starter->add(script.take());
    const wv::Json status = json_of(invoke(program.app, "start_recording", wv::Json::parse(start)));
    ASSERT_TRUE(status.is_object()) << start;
    EXPECT_EQ(status["continued"], false) << start;
    EXPECT_EQ(json_of(invoke(program.app, "recording_status")), status);
    // The answer keeps the record's key order (not sorted by name).
    EXPECT_EQ(status.begin().key(), "recordingId");
    EXPECT_EQ(json_of(invoke(program.app, "pause_recording", {{"paused", true}}))["paused"], true);
    const wv::Json summary = json_of(invoke(program.app, "stop_recording"));
    EXPECT_EQ(summary["dir"], status["dir"]) << start;
  }
  const auto requests = program.starter->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) EXPECT_EQ(r.device, std::nullopt);
  EXPECT_TRUE(json_of(invoke(program.app, "recording_status")).is_null());
}

TEST(Dispatch, UploadPieceAnswersTheFileRawAndIgnoresExtraKeys) {
  TestProgram program;
  Script script;
  script.tones(2);
  program.starter->add(script.take());
  const wv::Json status = json_of(invoke(program.app, "start_recording", {{"source", "mic"}}));
  ASSERT_TRUE(status.is_object());
  // The recording is stopped first, so its piece is finished on disk before the test reads the
  // file to compare with.
  ASSERT_TRUE(json_of(invoke(program.app, "stop_recording")).is_object());
  const std::string dir = status["dir"].get<std::string>();
  std::ifstream in(fs::path(dir) / "0000.acp", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  const wv::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());

  // `seq2` carries a number that would be refused as `seq`, so the call succeeds only if the key
  // is matched by its full name.
  for (const char* extra : {R"({})", R"({"other":true,"seq2":70000})"}) {
    wv::Json payload = wv::Json::parse(extra);
    payload["dir"] = dir;
    payload["seq"] = 0;
    const wv::Answer answer = invoke(program.app, "upload_piece", payload);
    const auto* raw = std::get_if<wv::RawBody>(&answer);
    ASSERT_NE(raw, nullptr) << error_of(answer);
    EXPECT_EQ(raw->bytes, file) << extra;
  }
}

TEST(Dispatch, SaveDownloadGetsTheBytesAndTheFileNameHeader) {
  TestProgram program;
  TempDir downloads;
  auto services = std::make_shared<AppServices>(*program.app);
  const fs::path folder = downloads.path();
  services->download_folder = [folder]() -> zuvo::Result<fs::path> { return folder; };
  const AppHandle app = services;

  // A raw body has no named arguments, so the file's name travels in a header and the whole body
  // becomes the file's content.
  const wv::Answer saved = invoke(app, "save_download", raw_request({'h', 'i'}, {{"X-File-Name", "notes.txt"}}));
  const wv::Json path = json_of(saved);
  ASSERT_TRUE(path.is_string());
  std::ifstream in(path.get<std::string>(), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "hi");
  EXPECT_EQ(fs::path(path.get<std::string>()).parent_path(), folder);

  // JSON instead of bytes: the command's own refusal, nothing written.
  const std::string refusal = error_of(invoke(app, "save_download", wv::Json{{"name", "x.txt"}}));
  // Not finding the prefix at the start means that the answer was a real error. Its wording is not
  // fixed here.
  EXPECT_EQ(refusal.rfind("(not an error", 0), std::string::npos) << refusal;
  // The one entry is the file saved above, so the refused call added nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(Dispatch, BackToBackTasksAreEachAnswered) {
  TestProgram program;
  Call first("list_input_devices", json_request(wv::Json::object()));
  Call second("list_input_devices", json_request(wv::Json::object()));
  ASSERT_TRUE(first.dispatch(program.app));
  // The second call goes out before the first has been waited for, so both can be under way at
  // once. Each Call collects its own answers, and one sent to the wrong call would show as two on
  // one side and a timeout on the other.
  ASSERT_TRUE(second.dispatch(program.app));
  for (Call* call : {&first, &second}) {
    const wv::Answer answer = call->wait();
    EXPECT_NE(error_of(answer), "(no answer)");
    EXPECT_NE(error_of(answer), wv::unanswered_text("list_input_devices"));
    EXPECT_EQ(call->answers(), 1u);
  }
}

// A capture starter that fails by throwing.
class ThrowingStarter final : public rec::CaptureStarter {
 public:
  zuvo::runtime::Task<zuvo::Result<rec::StartedCapture>> start(rec::RecordingSource, std::optional<std::string>) override {
    throw std::runtime_error("capture starter exploded");
    // Never reached, but the co_return makes this function a coroutine. The throw above then
    // happens inside the task and comes out where the task is awaited; without this line it would
    // leave start() directly, before there was a task.
    co_return zuvo::Err{std::string("unreachable")};
  }
};

TEST(Dispatch, AThrowingBodyIsAnsweredOnceWithItsErrorText) {
  zuvo::logging::testing::CaptureSink logs;
  TestProgram program(std::make_shared<ThrowingStarter>());
  // At once: the data folder's resolver throws while device_id reads the identity.
  auto services = std::make_shared<AppServices>(*program.app);
  // The resolver itself throws, where an ordinary failure would be returned as an error value.
  // That makes this an exception passing through a command that answers inside the call.
  services->data_folder = []() -> zuvo::Result<fs::path> { throw std::runtime_error("data folder exploded"); };
  // A new store has no identity from an earlier read, so device_id has to ask for the data folder
  // and meets the throw.
  services->devices = std::make_shared<rec::DeviceStore>();
  {
    Call call("device_id", json_request(wv::Json::object()));
    ASSERT_TRUE(call.dispatch(services));
    // Checked before wait(), so the error must have been answered within dispatch() and not later
    // by a task.
    EXPECT_EQ(call.answers(), 1u);
    EXPECT_EQ(error_of(call.wait()), "data folder exploded");
  }
  // In a task.
  {
    Call call("start_recording", json_request({{"source", "mic"}}));
    ASSERT_TRUE(call.dispatch(program.app));
    // The same kind of failure in a task reaches the page as the exception's text, just as it does
    // for a command answered at once.
    EXPECT_EQ(error_of(call.wait()), "capture starter exploded");
    EXPECT_EQ(call.answers(), 1u);
  }
  auto failed = logs.find("command_failed", "zuvo_desktop_lib::dispatch");
  // One record for each failed call, in the order the calls were made. The check follows directly
  // on the second answer, so it relies on the record being written before the answer is sent.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].field("command"), "device_id");
  EXPECT_EQ(failed[1].field("command"), "start_recording");
}

}  // namespace
