// Meeting settings and island placement reading, settings.json on real folders, the detection
// state's ignore sets, the update feed address, and the settings commands over a recording shell
// port.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "zuvo/desktop/island.hpp"
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/desktop/testing/recording_shell_port.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/runtime/test_runtime.hpp"

namespace zuvo_desktop_lib {
namespace {

namespace fs = std::filesystem;
using meeting::InstalledApp;
using meeting::Settings;
using nlohmann::json;
using nlohmann::ordered_json;

// Owns a fresh folder for one test and deletes it with all its contents when it goes out of scope,
// so tests can write real files without sharing state.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string of our own. The folder exists from here on, under a name no other run has.
    std::string tmpl = (fs::temp_directory_path() / "zuvo-meeting-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string rather
// than a failure, so a missing file shows up as a mismatch in the caller's comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file's content. The stream does not create folders, so the parent must already
// exist; the data is flushed when the stream closes on return.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// An application handle whose configuration folder is `config` (none: the resolver fails).
AppHandle make_app(std::shared_ptr<testing::RecordingShellPort> shell, std::optional<fs::path> config) {
  // Only the shell port and the folder resolver are filled in; the other services keep their
  // default state, so code under test may rely on these two alone.
  auto services = std::make_shared<AppServices>();
  services->shell = std::move(shell);
  // The optional is captured by value because the resolver is called later, after the parameter of
  // make_app is gone.
  services->config_folder = [config]() -> zuvo::Result<fs::path> {
    if (!config) return zuvo::Err{std::string("no home folder")};
    return *config;
  };
  return services;
}

// A record whose four fields all differ from the defaults, so a field lost on the way shows up in
// a comparison. Two ignored apps check that order is kept, and the accented name checks that UTF-8
// passes through unescaped.
Settings sample_settings() {
  Settings s;
  s.detect_meetings = false;
  s.respect_focus = true;
  s.ignored_apps = {{"com.a", "A"}, {"com.b", "Bé"}};
  s.always_ask_apps = {{"com.c", "C"}};
  return s;
}

// ---- reading settings --------------------------------------------------------------------------

struct SettingsCase {
  // Shown through SCOPED_TRACE when a row fails, since all rows share the same assertions.
  const char* name;
  std::string text;
  std::optional<Settings> expected;  // none: refused
  std::string error = {};            // part of the refusal's message
};

// Feeds JSON text to the reader, row by row. Accepted rows cover the object form, the positional
// array form and left-out fields taking defaults; refused rows cover syntax errors, repeated keys,
// wrong types and wrong array lengths. A repeated key is refused only where the key is known: `x`
// twice is skipped, `detectMeetings` twice is an error.
TEST(MeetingSettingsRead, TextTable) {
  // Built from a default record with one field changed, so the rows using it also prove that the
  // remaining fields took their defaults.
  Settings off;
  off.detect_meetings = false;
  Settings apps;
  apps.ignored_apps = {{"com.x", "X"}};
  // The same app twice on purpose: the reader hands the list on as given, and duplicates only
  // disappear later, when the ids go into the tracker's sets.
  apps.always_ask_apps = {{"com.y", "Y"}, {"com.y", "Y"}};

  const std::vector<SettingsCase> cases = {
      {"full object", R"({"detectMeetings":false,"respectFocus":true,"ignoredApps":[{"id":"com.a","name":"A"},
        {"id":"com.b","name":"Bé"}],"alwaysAskApps":[{"id":"com.c","name":"C"}]})",
       sample_settings()},
      {"empty object: defaults", "{}", Settings{}},
      {"one key, others default", R"({"detectMeetings":false})", off},
      {"white space around", " \n\t{ \"detectMeetings\" : false }\r\n ", off},
      {"unknown keys skipped, whatever their value", R"({"theme":{"a":[1,{"b":null}]},"detectMeetings":false,"x":1})",
       off},
      {"an unknown key given twice", R"({"x":1,"x":2})", Settings{}},
      {"array form, one value", "[false]", off},
      {"array form, empty", "[]", Settings{}},
      {"array form, all four", R"([false,true,[["com.a","A"],["com.b","Bé"]],[{"id":"com.c","name":"C"}]])",
       sample_settings()},
      {"apps: duplicates and order kept, extra keys skipped",
       R"({"ignoredApps":[{"name":"X","id":"com.x","icon":"i"}],"alwaysAskApps":[["com.y","Y"],["com.y","Y"]]})",
       apps},
      {"array form, five values", "[true,false,[],[],1]", std::nullopt, "invalid length 5"},
      {"repeated key", R"({"detectMeetings":true,"detectMeetings":false})", std::nullopt,
       "duplicate field `detectMeetings`"},
      {"repeated key inside an app", R"({"ignoredApps":[{"id":"a","id":"b","name":"n"}]})", std::nullopt,
       "duplicate field `id`"},
      {"text after the value", "{}x", std::nullopt, "parse error"},
      {"second value", "{} {}", std::nullopt, "parse error"},
      {"empty text", "", std::nullopt, ""},
      {"cut off", R"({"detectMeetings":tr)", std::nullopt, ""},
      {"not JSON", "detectMeetings=false", std::nullopt, ""},
      {"bool as string", R"({"detectMeetings":"false"})", std::nullopt,
       "invalid type: string \"false\", expected a boolean"},
      {"bool as null", R"({"respectFocus":null})", std::nullopt, "invalid type: null, expected a boolean"},
      {"bool as number", R"({"respectFocus":0})", std::nullopt, "invalid type: integer `0`, expected a boolean"},
      {"list of ids instead of apps", R"({"ignoredApps":["com.a"]})", std::nullopt,
       "invalid type: string \"com.a\", expected struct InstalledApp"},
      {"list as object", R"({"alwaysAskApps":{}})", std::nullopt, "invalid type: map, expected a sequence"},
      {"app without name", R"({"ignoredApps":[{"id":"com.a"}]})", std::nullopt, "missing field `name`"},
      {"app without id", R"({"ignoredApps":[{"name":"A"}]})", std::nullopt, "missing field `id`"},
      {"app name not a string", R"({"ignoredApps":[{"id":"com.a","name":5}]})", std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {"app array of one", R"({"ignoredApps":[["com.a"]]})", std::nullopt, "invalid length 1"},
      {"app array of three", R"({"ignoredApps":[["com.a","A","x"]]})", std::nullopt, "invalid length 3"},
      {"top-level string", R"("on")", std::nullopt, "invalid type: string \"on\", expected struct Settings"},
      {"top-level null", "null", std::nullopt, "invalid type: null, expected struct Settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = meeting::read_settings(std::string_view(c.text));
    if (c.expected) {
      // The assertion has to be fatal, because the next line dereferences the result. It ends the
      // whole test, so rows after a failing one do not run.
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      // The expected error is matched as a substring, so a row can name the telling part and leave
      // out details such as the position in the text.
      EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    }
  }
}

// Covers the entry point that takes already parsed JSON, which the commands' arguments arrive as.
// Repeated keys cannot be tested here: json::parse has already merged them into one by the time
// the reader sees the value.
TEST(MeetingSettingsRead, ParsedValueFollowsTheSameRules) {
  EXPECT_FALSE(meeting::read_settings_value(json::parse(R"({"detectMeetings":false,"y":[]})"))->detect_meetings);
  EXPECT_EQ(*meeting::read_settings_value(json::array()), Settings{});
  auto refused = meeting::read_settings_value(json::parse(R"({"ignoredApps":[{"id":"a"}]})"));
  ASSERT_FALSE(refused.has_value());
  // Compared in full, unlike in the table above, so nothing may be put before or after the
  // reader's message on this path.
  EXPECT_EQ(refused.error(), "missing field `name`");
}

// ---- writing settings ----------------------------------------------------------------------------

TEST(MeetingSettingsWrite, CompactAndIndentedForms) {
  EXPECT_EQ(meeting::write_meeting_settings(sample_settings(), meeting::JsonStyle::Compact),
            R"({"detectMeetings":false,"respectFocus":true,"ignoredApps":[{"id":"com.a","name":"A"},)"
            R"({"id":"com.b","name":"Bé"}],"alwaysAskApps":[{"id":"com.c","name":"C"}]})");
  // Empty lists stay on one line as `[]` even in the indented form, the indent is two spaces, and
  // there is no line break after the closing brace.
  EXPECT_EQ(meeting::write_meeting_settings(Settings{}, meeting::JsonStyle::Indented),
            "{\n"
            "  \"detectMeetings\": true,\n"
            "  \"respectFocus\": false,\n"
            "  \"ignoredApps\": [],\n"
            "  \"alwaysAskApps\": []\n"
            "}");
  EXPECT_EQ(meeting::write_meeting_settings(sample_settings(), meeting::JsonStyle::Indented),
            "{\n"
            "  \"detectMeetings\": false,\n"
            "  \"respectFocus\": true,\n"
            "  \"ignoredApps\": [\n"
            "    {\n"
            "      \"id\": \"com.a\",\n"
            "      \"name\": \"A\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"com.b\",\n"
            "      \"name\": \"Bé\"\n"
            "    }\n"
            "  ],\n"
            "  \"alwaysAskApps\": [\n"
            "    {\n"
            "      \"id\": \"com.c\",\n"
            "      \"name\": \"C\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // What is written reads back as the same record.
  const auto text = meeting::write_meeting_settings(sample_settings(), meeting::JsonStyle::Indented);
  EXPECT_EQ(*meeting::read_settings(std::string_view(text)), sample_settings());
}

// ---- settings.json ---------------------------------------------------------------------------------

TEST(MeetingSettingsFile, PathsFollowTheConfigFolder) {
  // No such folder is created, so the results must come from joining names to whatever the
  // resolver returns. A failing resolver has to give no path rather than a relative one.
  auto shell = std::make_shared<testing::RecordingShellPort>();
  EXPECT_EQ(meeting::settings_path(make_app(shell, fs::path("/c/app.zuvo"))), fs::path("/c/app.zuvo/settings.json"));
  EXPECT_EQ(island::island_placement_path(make_app(shell, fs::path("/c/app.zuvo"))),
            fs::path("/c/app.zuvo/island.json"));
  EXPECT_EQ(meeting::settings_path(make_app(shell, std::nullopt)), std::nullopt);
  EXPECT_EQ(island::island_placement_path(make_app(shell, std::nullopt)), std::nullopt);
}

TEST(MeetingSettingsFile, SaveCreatesTheFolderAndReplacesTheFile) {
  TempDir tmp;
  // None of the three levels below the temporary folder exists yet, so the first save must create
  // the whole chain and not just the last folder.
  const fs::path config = tmp.path() / "home" / ".config" / "app.zuvo";
  auto app = make_app(std::make_shared<testing::RecordingShellPort>(), config);

  ASSERT_TRUE(meeting::save_meeting_settings(app, Settings{}).has_value());
  EXPECT_EQ(read_file(config / "settings.json"), meeting::write_meeting_settings(Settings{}, meeting::JsonStyle::Indented));

  // The inode number identifies the file itself. With a write to a second file followed by a
  // rename, old and new exist at the same time, so their numbers must differ; a rewrite in place
  // would keep the number.
  struct stat before {};
  ASSERT_EQ(::stat((config / "settings.json").c_str(), &before), 0);
  // The second save runs with folder and file already present, which must not count as an error.
  ASSERT_TRUE(meeting::save_meeting_settings(app, sample_settings()).has_value());
  struct stat after {};
  ASSERT_EQ(::stat((config / "settings.json").c_str(), &after), 0);
  // Replaced by a rename (a new file), not rewritten in place; no temporary file is left.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_FALSE(fs::exists(config / "settings.json.partial"));
  EXPECT_EQ(*meeting::read_settings(std::string_view(read_file(config / "settings.json"))), sample_settings());
}

// Three ways for a save to fail: no folder can be resolved, the folder cannot be created, and the
// temporary file cannot be opened. Each has to come back as a message, not as an exception.
TEST(MeetingSettingsFile, SaveErrors) {
  TempDir tmp;
  auto shell = std::make_shared<testing::RecordingShellPort>();

  auto none = meeting::save_meeting_settings(make_app(shell, std::nullopt), Settings{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No config folder.");

  // The configuration folder would lie below a plain file.
  write_file(tmp.path() / "file", "x");
  auto below_file = meeting::save_meeting_settings(make_app(shell, tmp.path() / "file" / "app.zuvo"), Settings{});
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");

  // The temporary file cannot be made: settings.json keeps its content.
  const fs::path config = tmp.path() / "app.zuvo";
  // A folder that occupies the temporary file's name cannot be opened for writing, which gives
  // EISDIR, number 21. This makes the save fail before the rename without touching permissions, so
  // it also works when the tests run as root.
  fs::create_directories(config / "settings.json.partial");
  // Written with a space after the colon and a single key, a form the writer never produces, so
  // any rewrite of the file would be noticed.
  write_file(config / "settings.json", "{\"detectMeetings\": false}");
  auto blocked = meeting::save_meeting_settings(make_app(shell, config), Settings{});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(config / "settings.json"), "{\"detectMeetings\": false}");
}

// ---- the detection state -------------------------------------------------------------------------------

TEST(MeetingTracker, NewStateHoldsTheBuiltInDefaults) {
  const meeting::TrackerState state;
  EXPECT_TRUE(state.builtin_categories.all());
  // The size is checked next to all() because all() alone would still hold if a category were
  // removed.
  EXPECT_EQ(state.builtin_categories.size(), 6u);
  EXPECT_EQ(state.threshold_secs, 15u);
  EXPECT_EQ(state.next_generation, 0u);
  EXPECT_FALSE(state.respect_focus);
  EXPECT_TRUE(state.ignored_ids.empty() && state.always_ask_ids.empty() && state.timers.empty() &&
              state.last_detected.empty());
}

// Five holds cover the combinations of old and new lists. A hold is cancelled when its app is now
// ignored, or when it was always-asked before and no longer is. An app that was in neither list,
// such as `plain`, keeps its hold.
TEST(MeetingTracker, ApplyReplacesTheSetsAndCancelsHoldsThatNoLongerQualify) {
  // Has to exist before the settings are applied, since it collects the log lines that are checked
  // at the end.
  zuvo::logging::testing::CaptureSink logs;
  meeting::Tracker tracker;
  auto& state = tracker.state;
  state.ignored_ids = {"old.ignored"};
  state.always_ask_ids = {"ask.kept", "ask.dropped"};
  // A hold for each kind of application.
  for (const char* id : {"now.ignored", "ask.kept", "ask.dropped", "plain", "both"})
    state.timers[id] = meeting::HoldTimer{zuvo::runtime::CancellationToken(), state.next_generation++};
  // Returns a copy of the token. Applying the settings erases entries from the map, so the copies
  // must be taken first; they share their cancelled state with the token in the map and still show
  // it after the entry is gone.
  const auto token = [&](const char* id) { return state.timers.at(id).token; };
  const auto now_ignored = token("now.ignored"), ask_kept = token("ask.kept"), ask_dropped = token("ask.dropped"),
             plain = token("plain"), both = token("both");

  Settings s;
  s.respect_focus = true;
  // `both` is in the two lists at once to show that ignoring wins, and `never.held` has no timer
  // to show that an id without a hold is accepted quietly.
  s.ignored_apps = {{"now.ignored", "N"}, {"both", "B"}, {"never.held", "H"}};
  s.always_ask_apps = {{"ask.kept", "K"}, {"both", "B"}};
  meeting::apply_meeting_settings(tracker, s);

  // The sets are replaced, not extended: `old.ignored` was there before the call and must be gone
  // now.
  EXPECT_EQ(state.ignored_ids, (std::unordered_set<std::string>{"now.ignored", "both", "never.held"}));
  EXPECT_EQ(state.always_ask_ids, (std::unordered_set<std::string>{"ask.kept", "both"}));
  EXPECT_TRUE(state.respect_focus);
  // Ignored (also when always-asked too) and no longer always-asked: cancelled and removed.
  EXPECT_TRUE(now_ignored.is_cancelled());
  EXPECT_TRUE(both.is_cancelled());
  EXPECT_TRUE(ask_dropped.is_cancelled());
  // Still eligible: left alone.
  EXPECT_FALSE(ask_kept.is_cancelled());
  EXPECT_FALSE(plain.is_cancelled());
  // Being cancelled is not enough; the entries must leave the map too. Of five holds, three are
  // dropped and two remain.
  EXPECT_EQ(state.timers.size(), 2u);
  EXPECT_TRUE(state.timers.contains("ask.kept") && state.timers.contains("plain"));

  // One line per cancelled hold, none for an ignored id that had no hold.
  std::multiset<std::string> logged;
  // A multiset keeps repeats, so logging the same cancelled app twice would fail the comparison as
  // well.
  for (const auto& r : logs.find("cancelled_mic_active_timer", "zuvo_detect::tracker")) logged.insert(*r.field("app_id"));
  EXPECT_EQ(logged, (std::multiset<std::string>{"now.ignored", "both", "ask.dropped"}));
}

// ---- Meeting --------------------------------------------------------------------------------------------

TEST(MeetingState, StartsFromTheSettingsAndAnswersPendingAppsNewestFirst) {
  auto tracker = std::make_shared<meeting::Tracker>();
  meeting::Meeting m(tracker, sample_settings());
  // The flag is taken from the settings at construction, and the sample has detection off. The
  // last line of this test checks the opposite case with the defaults.
  EXPECT_FALSE(m.detect_enabled->load());
  EXPECT_FALSE(m.detector.has_value());
  EXPECT_EQ(meeting::meeting_settings_snapshot(m), sample_settings());
  EXPECT_TRUE(meeting::pending_meeting_apps(m).empty());
  // Apps are appended as they are noticed, so the last element is the newest. The answer has to be
  // this list reversed: a, b, c becomes c, b, a.
  m.watcher.pending_apps = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
  EXPECT_EQ(meeting::pending_meeting_apps(m), (std::vector<InstalledApp>{{"c", "C"}, {"b", "B"}, {"a", "A"}}));
  EXPECT_TRUE(meeting::Meeting(tracker, Settings{}).detect_enabled->load());
}

// Uses a real task on a test runtime to show that ending a recording aborts the pending end check,
// rather than merely forgetting its handle.
TEST(MeetingState, EndOfRecordingClearsTheMeetingAndAbortsTheEndCheck) {
  zuvo::runtime::TestRuntime rt;
  // Shared with the task, because the flag is set while the coroutine is being torn down and must
  // outlive it.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto body = [](std::shared_ptr<std::atomic<bool>> flag) -> zuvo::runtime::Task<void> {
    // Lives in the coroutine's frame, so its destructor runs when the task is aborted although the
    // code after the await is never reached. That is how the test sees the abort.
    struct OnExit {
      std::shared_ptr<std::atomic<bool>> flag;
      ~OnExit() { flag->store(true); }
    } on_exit{flag};
    // Nobody else holds a copy of this token, so the task can only end by being aborted.
    co_await zuvo::runtime::CancellationToken().cancelled();  // never cancelled
  };
  meeting::Meeting m(std::make_shared<meeting::Tracker>(), Settings{});
  m.watcher.pending_apps = {{"p", "P"}};
  m.watcher.meeting_apps = {{"a", "A"}, {"b", "B"}};
  m.watcher.end_check = rt.spawn(body(ended));
  // Lets the task start and reach its await. Without this the guard object would not exist yet,
  // and an abort would leave the flag unset.
  rt.run_until_idle();
  ASSERT_FALSE(ended->load());

  m.end_meeting_recording();
  // The abort takes effect on the runtime, so it needs another turn before the flag can be
  // checked.
  rt.run_until_idle();
  EXPECT_TRUE(ended->load());
  EXPECT_TRUE(m.watcher.meeting_apps.empty());
  EXPECT_FALSE(m.watcher.end_check.has_value());
  EXPECT_EQ(m.watcher.pending_apps.size(), 1u);  // not the end of a recording's business
  m.end_meeting_recording();  // nothing pending: no effect
}

// ---- the settings commands -------------------------------------------------------------------------------

struct CommandFixture : ::testing::Test {
  TempDir tmp;
  // Not created here. Tests rely on this: the folder appears only if a save really happened.
  fs::path config = tmp.path() / "app.zuvo";
  std::shared_ptr<testing::RecordingShellPort> shell = std::make_shared<testing::RecordingShellPort>();
  AppHandle app = make_app(shell, config);
  std::shared_ptr<meeting::Tracker> tracker = std::make_shared<meeting::Tracker>();
  meeting::Meeting meeting{tracker, Settings{}};

  // Puts a running hold for `id` into the detection state.
  zuvo::runtime::CancellationToken hold(const std::string& id) {
    // Takes the tracker's lock for the change to its state; it is released on return.
    std::lock_guard lock(tracker->mutex);
    // operator[] creates the timer with a fresh token if the id is new. The returned copy lets a
    // test see the cancellation even after the entry has been erased.
    auto& timer = tracker->state.timers[id];
    timer.generation = tracker->state.next_generation++;
    return timer.token;
  }
};

// Follows one successful set command through its effects: memory, detection state, file, event and
// tray. The hold for com.zoom is there to show that the change reaches a timer already running.
TEST_F(CommandFixture, SetStoresAppliesSavesEmitsAndRefreshesTheTray) {
  const auto held = hold("com.zoom");
  // `respectFocus` and `alwaysAskApps` are left out and come back as defaults, so the command
  // replaces the whole record. The unknown keys `extra` and `icon` are dropped and must not appear
  // in the answer, the file or the event.
  const json args = json::parse(R"({"settings":{"detectMeetings":false,"extra":true,
      "ignoredApps":[{"id":"com.zoom","name":"Zoom","icon":"z"}]}})");
  auto answer = commands::set_meeting_settings(app, meeting, args);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const std::string expected =
      R"({"detectMeetings":false,"respectFocus":false,"ignoredApps":[{"id":"com.zoom","name":"Zoom"}],"alwaysAskApps":[]})";
  // Compared as text, so the order of the keys counts too.
  EXPECT_EQ(answer->dump(), expected);

  EXPECT_FALSE(meeting.detect_enabled->load());
  EXPECT_TRUE(held.is_cancelled());
  EXPECT_TRUE(tracker->state.ignored_ids.contains("com.zoom"));
  EXPECT_EQ(commands::meeting_settings(app, meeting, json::object())->dump(), expected);
  EXPECT_EQ(read_file(config / "settings.json"),
            meeting::write_meeting_settings(*meeting::read_settings_value(json::parse(expected)), meeting::JsonStyle::Indented));
  // The list is in call order: the event goes out before the tray is refreshed, and each happens
  // once.
  EXPECT_EQ(shell->calls(), (std::vector<std::string>{"emit meeting:settings", "refresh_tray"}));
  ASSERT_EQ(shell->events("meeting:settings").size(), 1u);
  EXPECT_EQ(shell->events("meeting:settings")[0].dump(), expected);
}

TEST_F(CommandFixture, SetWithAnEmptyObjectRestoresTheDefaults) {
  // Starts from settings that differ from the defaults in every field. With the fixture's default
  // record the test would pass even if the command did nothing.
  meeting.settings = sample_settings();
  meeting.detect_enabled->store(false);
  auto answer = commands::set_meeting_settings(app, meeting, json::parse(R"({"settings":{}})"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), meeting::write_meeting_settings(Settings{}, meeting::JsonStyle::Compact));
  EXPECT_TRUE(meeting.detect_enabled->load());
  EXPECT_EQ(read_file(config / "settings.json"), meeting::write_meeting_settings(Settings{}, meeting::JsonStyle::Indented));
}

// The argument is read completely before anything is changed. A wrong type, a missing key and a
// half-valid record are all refused, including the first row, whose `detectMeetings` is fine by
// itself.
TEST_F(CommandFixture, AnUnreadableArgumentChangesNothing) {
  const auto held = hold("com.zoom");
  const std::vector<std::pair<json, std::string>> cases = {
      {json::parse(R"({"settings":{"detectMeetings":false,"ignoredApps":[{"id":"com.zoom"}]}})"),
       "invalid args `settings` for command `set_meeting_settings`: missing field `name`"},
      {json::object(),
       "invalid args `settings` for command `set_meeting_settings`: command set_meeting_settings missing required key "
       "settings"},
      {json::parse(R"({"settings":null})"),
       "invalid args `settings` for command `set_meeting_settings`: invalid type: null, expected struct Settings"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args.dump());
    auto answer = commands::set_meeting_settings(app, meeting, args);
    ASSERT_FALSE(answer.has_value());
    // The reader's message follows a prefix naming the argument and the command, so it is compared
    // in full.
    EXPECT_EQ(answer.error(), error);
  }
  EXPECT_TRUE(meeting.detect_enabled->load());
  EXPECT_EQ(meeting::meeting_settings_snapshot(meeting), Settings{});
  EXPECT_FALSE(held.is_cancelled());
  // Not even the folder may appear, which shows that the refusal comes before the save begins.
  EXPECT_FALSE(fs::exists(config));
  EXPECT_TRUE(shell->calls().empty());
}

// Memory is updated before the file is written, and a failed save does not undo that. The caller
// gets the error, the new settings stay in force until the program ends, and neither the event nor
// the tray refresh happens.
TEST_F(CommandFixture, AFailedSaveAnswersItsErrorAndKeepsTheSettingsInForce) {
  struct Case {
    const char* name;
    std::optional<fs::path> config;
    std::string error;
  };
  write_file(tmp.path() / "file", "x");
  const std::vector<Case> cases = {
      {"no configuration folder", std::nullopt, "No config folder."},
      {"folder below a plain file", tmp.path() / "file" / "app.zuvo", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own meeting and tracker. Otherwise the settings left in force by the first
    // row would satisfy the checks of the second.
    meeting::Meeting m{std::make_shared<meeting::Tracker>(), Settings{}};
    auto failing = make_app(shell, c.config);
    // The recording port is shared by the rows, so calls from an earlier one are dropped first.
    shell->clear();
    // The positional form works as a command argument too: [false,true] sets detection off and
    // focus on, and the two lists take their defaults.
    auto answer = commands::set_meeting_settings(failing, m, json::parse(R"({"settings":[false,true]})"));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
    // In force in memory, but not announced.
    EXPECT_FALSE(m.detect_enabled->load());
    EXPECT_TRUE(m.tracker->state.respect_focus);
    EXPECT_EQ(commands::meeting_settings(failing, m, json::object())->dump(),
              R"({"detectMeetings":false,"respectFocus":true,"ignoredApps":[],"alwaysAskApps":[]})");
    EXPECT_TRUE(shell->calls().empty());
  }
}

// Announcing the change is best effort. The failed event is still recorded as a call, the tray is
// refreshed after it, and the command answers success.
TEST_F(CommandFixture, AFailedEventStillSavesAndRefreshesTheTray) {
  shell->fail_emits("window gone");
  auto answer = commands::set_meeting_settings(app, meeting, json::parse(R"({"settings":{"respectFocus":true}})"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(fs::exists(config / "settings.json"));
  EXPECT_EQ(shell->calls(), (std::vector<std::string>{"emit meeting:settings", "refresh_tray"}));
}

TEST_F(CommandFixture, TrayFlipRunsTheSameSequence) {
  // The callback edits the current record by reference, so a flip needs no knowledge of the other
  // fields. Detection starts as true by default and is stored as false.
  auto stored = meeting::change_meeting_settings(app, meeting, [](Settings& s) { s.detect_meetings = !s.detect_meetings; });
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->detect_meetings);
  EXPECT_FALSE(meeting.detect_enabled->load());
  EXPECT_FALSE(meeting::read_settings(std::string_view(read_file(config / "settings.json")))->detect_meetings);
  EXPECT_EQ(shell->calls(), (std::vector<std::string>{"emit meeting:settings", "refresh_tray"}));
}

TEST_F(CommandFixture, CommandsThroughThePublishedStates) {
  // Nothing has been published yet, so both commands must answer an error the window can show
  // instead of reaching for a meeting that is not there.
  meeting::MeetingStates states;
  const auto get = commands::meeting_settings(app, states, json::object());
  const auto set = commands::set_meeting_settings(app, states, json::parse(R"({"settings":{}})"));
  for (const auto* answer : {&get, &set}) {
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), "Meeting detection is not set up yet.");
  }
  auto published = std::make_shared<meeting::Meeting>(tracker, sample_settings());
  states.publish(published);
  // The answer keeps its keys in order in an ordered_json, while the reader takes a plain json,
  // hence the conversion. Key order plays no part in reading.
  EXPECT_EQ(*meeting::read_settings_value(json(*commands::meeting_settings(app, states, json::object()))), sample_settings());
  ASSERT_TRUE(commands::set_meeting_settings(app, states, json::parse(R"({"settings":{}})")).has_value());
  // Checked on the object that was published, which proves that the command changed that one and
  // not a copy.
  EXPECT_EQ(meeting::meeting_settings_snapshot(*published), Settings{});
}

// ---- island placement --------------------------------------------------------------------------------------

TEST(IslandPlacement, ReadTable) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<island::Placement> expected;
    std::string error = {};
  };
  const std::vector<Case> cases = {
      {"object", R"({"x":10.5,"y":-20.0,"monitor":"DP-1"})", island::Placement{10.5, -20.0, "DP-1"}},
      {"whole numbers", R"({"x":10,"y":20,"monitor":null})", island::Placement{10, 20, std::nullopt}},
      {"monitor absent, other keys skipped", R"( {"y":2,"w":[1],"x":1} )", island::Placement{1, 2, std::nullopt}},
      {"array", R"([1.5,2.5,"HDMI-A-1"])", island::Placement{1.5, 2.5, "HDMI-A-1"}},
      {"array with null monitor", "[1,2,null]", island::Placement{1, 2, std::nullopt}},
      {"missing y", R"({"x":1,"monitor":"DP-1"})", std::nullopt, "missing field `y`"},
      {"array of two", "[1,2]", std::nullopt, "invalid length 2"},
      {"array of four", R"([1,2,null,3])", std::nullopt, "invalid length 4"},
      {"repeated key", R"({"x":1,"x":2,"y":3})", std::nullopt, "duplicate field `x`"},
      {"text after the value", R"({"x":1,"y":2}])", std::nullopt, "parse error"},
      {"x as string", R"({"x":"1","y":2})", std::nullopt, "invalid type: string \"1\", expected f64"},
      {"monitor as number", R"({"x":1,"y":2,"monitor":3})", std::nullopt, "expected a string"},
      {"top-level number", "7", std::nullopt, "expected struct Placement"},
      {"empty", "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = island::read_placement(c.text);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    }
  }
}

TEST(IslandState, StartsWithTheLoadedPlacementAndNoPendingHide) {
  island::Island island(island::Placement{1, 2, "DP-1"});
  EXPECT_EQ(island.placement(), (island::Placement{1, 2, "DP-1"}));
  EXPECT_FALSE(island.hide_pending());
  EXPECT_FALSE(island.placed_at().has_value());
}

// A hide is decided in one place and carried out later on the main thread. The returned callable
// looks at the pending flag when it runs, not when it is made, so clearing the flag in between
// turns it into a no-op.
TEST(IslandState, AHideDecidedBeforeARecordingStartedDoesNothingOnTheMainThread) {
  auto state = std::make_shared<island::Island>();
  int hides = 0;
  state->set_hide_pending(true);
  // Both callables are made while the flag is set and are identical; only the moment they run
  // differs.
  auto stale = island::pending_hide(state, [&] { ++hides; });
  auto current = island::pending_hide(state, [&] { ++hides; });
  current();
  EXPECT_EQ(hides, 1);
  state->set_hide_pending(false);  // a recording starts before the main thread's turn
  stale();
  EXPECT_EQ(hides, 1);
}

TEST(IslandGeometry, ClampKeepsTheWindowInsideTheWorkArea) {
  // Spans x from 1280 to 2560 and y from 32 to 800. A 260 by 64 window can therefore start at 2560
  // - 260 = 2300 and 800 - 64 = 736 at most. For a 1400 by 900 window those limits fall before the
  // area's start, and the start wins.
  const island::Area area{1280, 32, 1280, 768};
  const struct {
    island::Point in;
    double width, height;
    island::Point out;
  } cases[] = {
      {{1400, 100}, 260, 64, {1400, 100}},     // inside: unchanged
      {{2500, 790}, 260, 64, {2300, 736}},     // past the right and bottom edges
      {{-50, 0}, 260, 64, {1280, 32}},         // left of and above the area
      {{1500, 100}, 1400, 900, {1280, 32}},    // larger than the area: at its left and top edges
  };
  for (const auto& c : cases) {
    EXPECT_EQ(island::clamp_to_work_area(area, c.in, c.width, c.height), c.out) << c.in.x << "," << c.in.y;
  }
}

// Monitor areas come in physical pixels, placements and results in logical units. Dividing RIGHT
// by its scale of 2 gives x 1280, y 32, width 1280 and height 768; centring a 260 wide window
// there adds (1280 - 260) / 2 = 510.
TEST(IslandGeometry, ASavedPlaceOnAPresentMonitorElseCentredBelowTheTopOfTheFallback) {
  using zuvo::webview::MonitorArea;
  const MonitorArea left{0, 0, 1280, 800, 1, "LEFT"};
  const MonitorArea right{2560, 64, 2560, 1536, 2, "RIGHT"};  // scale 2, a 32-unit panel on top
  const std::vector<MonitorArea> monitors{left, right};
  // Centred 8 units below the top of the fallback's work area, in logical units.
  EXPECT_EQ(island::island_position(std::nullopt, monitors, right, 260, 64), (island::Point{1280 + 510, 40}));
  // A saved place on a present monitor, pulled back inside its work area.
  EXPECT_EQ(island::island_position(island::Placement{2500, 10, "RIGHT"}, monitors, left, 260, 64),
            (island::Point{2300, 32}));
  // Already inside LEFT, so it is returned as saved, fraction included. The fallback monitor is
  // RIGHT here and must not matter.
  EXPECT_EQ(island::island_position(island::Placement{100.5, 300, "LEFT"}, monitors, right, 260, 64),
            (island::Point{100.5, 300}));
  // A monitor that is gone, or none named: the default place, not a clamp onto another monitor.
  EXPECT_EQ(island::island_position(island::Placement{2500, 10, "GONE"}, monitors, left, 260, 64),
            (island::Point{510, 8}));
  // Without a monitor name the coordinates are not trusted to belong anywhere, even though (5, 5)
  // would fit on LEFT.
  EXPECT_EQ(island::island_position(island::Placement{5, 5, std::nullopt}, monitors, left, 260, 64),
            (island::Point{510, 8}));
  // No monitor at all: the window stays where it is.
  EXPECT_EQ(island::island_position(std::nullopt, {}, std::nullopt, 260, 64), std::nullopt);
}

// The requested size is limited first, then x is chosen so that the old centre stays put while the
// top edge is kept, and last the result is clamped to the work area. The order matters, because
// both position steps use the limited size.
TEST(IslandGeometry, FitLimitsTheSizeKeepsCentreAndTopAndStaysInTheWorkArea) {
  const island::Area area{0, 0, 1280, 800};
  // Width 500 is cut to 420 and height 20 raised to 40. The old centre is 500 + 260 / 2 = 630, so
  // x becomes 630 - 420 / 2 = 420.
  auto fit = island::fit_geometry(500, 20, island::Point{500, 8}, std::make_pair(260.0, 64.0), area);
  EXPECT_EQ(std::make_pair(fit.width, fit.height), std::make_pair(420.0, 40.0));
  EXPECT_EQ(fit.position, (island::Point{420, 8}));
  // Within the limits, so the size is taken as asked: the centre stays at 630 and x becomes 630 -
  // 150 = 480.
  fit = island::fit_geometry(300, 68, island::Point{500, 8}, std::make_pair(260.0, 64.0), area);
  EXPECT_EQ(std::make_pair(fit.width, fit.height), std::make_pair(300.0, 68.0));
  EXPECT_EQ(fit.position, (island::Point{480, 8}));
  // Width 10 is raised to 120 and height 500 cut to 260. The centre 1230 would give x 1170, but
  // the right edge allows 1280 - 120 = 1160, and the bottom allows y 800 - 260 = 540.
  fit = island::fit_geometry(10, 500, island::Point{1100, 700}, std::make_pair(260.0, 64.0), area);
  EXPECT_EQ(std::make_pair(fit.width, fit.height), std::make_pair(120.0, 260.0));
  EXPECT_EQ(fit.position, (island::Point{1160, 540}));  // clamped: 1170 would pass the right edge
  // The window's monitor unknown: not clamped; its place unknown: only the size.
  fit = island::fit_geometry(312, 200, island::Point{1100, 700}, std::make_pair(260.0, 64.0), std::nullopt);
  // 1230 - 312 / 2 = 1074. The top stays at 700 although 700 + 200 passes 800, because no area is
  // known to clamp against.
  EXPECT_EQ(fit.position, (island::Point{1074, 700}));
  fit = island::fit_geometry(312, 200, std::nullopt, std::make_pair(260.0, 64.0), area);
  EXPECT_EQ(fit.position, std::nullopt);
}

TEST(IslandGeometry, PlacementIsWrittenCompactAndReadBack) {
  // Whole numbers are written with a fraction, 12 as 12.0, and a missing monitor as an explicit
  // null rather than a left-out key.
  EXPECT_EQ(island::write_island_placement(island::Placement{12, 8.5, "DP-1"}), R"({"x":12.0,"y":8.5,"monitor":"DP-1"})");
  EXPECT_EQ(island::write_island_placement(island::Placement{-3, 0, std::nullopt}), R"({"x":-3.0,"y":0.0,"monitor":null})");
  // JSON has no notation for NaN, so null takes its place and the text stays valid JSON.
  EXPECT_EQ(island::write_island_placement(island::Placement{std::nan(""), 1, "A"}), R"({"x":null,"y":1.0,"monitor":"A"})");
  // The quotes need escaping and the accented letters are multi-byte, so this checks that a
  // monitor name survives writing and reading unchanged.
  const island::Placement p{1520.25, 40, "Ünïcode \"screen\""};
  auto back = island::read_placement(island::write_island_placement(p));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
}

// ---- update feed ----------------------------------------------------------------------------------------------

TEST(UpdateFeed, AddressFromTheBaseOrOneInfoLine) {
  struct Case {
    std::optional<std::string> base;
    std::optional<std::string> address;
  };
  const std::vector<Case> cases = {
      {"https://updates.example", "https://updates.example/desktop/stable/{{target}}-{{arch}}.json"},
      // White space only decides whether a base is there; the address keeps it, as a slash.
      {"https://updates.example ", "https://updates.example /desktop/stable/{{target}}-{{arch}}.json"},
      {"https://updates.example/", "https://updates.example//desktop/stable/{{target}}-{{arch}}.json"},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base.value_or("<none>"));
    // A new sink for each row, so the count below covers this row's call only.
    zuvo::logging::testing::CaptureSink logs;
    EXPECT_EQ(updates::update_feed_address(c.base), c.address);
    const auto lines = logs.find("updates_off: no ZUVO_UPDATES_BASE in this build", "zuvo_desktop_lib::updates");
    // Having no base is a normal way to build, so it is reported once at info level; a usable base
    // logs nothing.
    EXPECT_EQ(lines.size(), c.address ? 0u : 1u);
    for (const auto& line : lines) EXPECT_EQ(line.level, zuvo::logging::Level::Info);
  }
}

// An update is required when the running version is below the feed's `minimum` in semantic version
// order. If either side cannot be read as a full version, the answer is no: a number, `2`,
// `v2.0.0`, the leading zero in `02.0.0`, or a running version of `1.2` never force an update.
TEST(UpdateRequired, MinimumAgainstTheRunningVersion) {
  struct Case {
    std::string running;
    nlohmann::json minimum;  // null: no key
    bool required;
  };
  const std::vector<Case> cases = {
      {"1.2.0", "1.2.0", false},
      {"1.2.0", "1.2.1", true},
      {"1.2.0-beta.1", "1.2.0", true},
      {"1.2.0-beta.2", "1.2.0-beta.10", true},  // numeric identifiers by value
      {"1.2.0-beta.10", "1.2.0-beta.2", false},
      {"1.2.0-alpha", "1.2.0-alpha.1", true},
      {"1.2.0-1", "1.2.0-alpha", true},  // numeric below alphanumeric
      {"1.10.0", "1.9.9", false},
      {"0.2.0", "1.0.0", true},
      {"1.2.0", "1.2.0+build.2", true},  // build metadata orders last
      {"1.2.0", nullptr, false},
      {"1.2.0", 2, false},
      {"1.2.0", "2", false},
      {"1.2.0", "v2.0.0", false},
      {"1.2.0", "02.0.0", false},
      {"1.2", "2.0.0", false},
      {"not a version", "2.0.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.running + " / " + c.minimum.dump());
    updates::UpdateRecord record;
    // Above every running version in the table, so a result can only come from comparing with the
    // minimum, not with the version on offer.
    record.version = "9.0.0";
    record.current_version = c.running;
    record.raw_json = {{"version", "9.0.0"}};
    // A null in the table stands for a feed without the key, so the key is left out instead of
    // being stored as null.
    if (!c.minimum.is_null()) record.raw_json["minimum"] = c.minimum;
    EXPECT_EQ(updates::is_update_required(record), c.required);
  }
}

TEST(UpdateRequired, InfoOfTheReadyUpdateAndItsJson) {
  updates::Updates state;
  // With nothing ready there is no info at all, rather than one with empty fields.
  EXPECT_FALSE(updates::ready_update_info(state));
  updates::UpdateRecord record;
  record.version = "2.0.0";
  record.current_version = "0.2.0";
  record.raw_json = {{"minimum", "1.0.0"}};
  // The info is built from the record alone, so a default descriptor without an open file is
  // enough here.
  state.ready = updates::ReadyUpdate{record, recording::UniqueFd()};
  const auto info = updates::ready_update_info(state);
  ASSERT_TRUE(info);
  // `required` is worked out from the record: 0.2.0 is running and the minimum is 1.0.0, so it is
  // true. The record was given no notes, and they stay absent.
  EXPECT_EQ(*info, (updates::UpdateInfo{"2.0.0", std::nullopt, true}));
  // Absent notes are written as null, so the three keys are there in both cases and in the same
  // order.
  EXPECT_EQ(updates::write_update_info(*info).dump(), R"({"version":"2.0.0","notes":null,"required":true})");
  EXPECT_EQ(updates::write_update_info({"2.1.0", "Faster.", false}).dump(),
            R"({"version":"2.1.0","notes":"Faster.","required":false})");
}

}  // namespace
}  // namespace zuvo_desktop_lib
