// The prompt's cards, forms and state, the window's geometry, the meeting watcher and the prompt's
// commands: real recording runs over scripted captures, real settings files, a recording shell
// port in place of the windows.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "desktop_support.hpp"
#include "zuvo/desktop/prompt.hpp"
#include "zuvo/detect/list.hpp"
#include "zuvo/logging/testing.hpp"
#include "zuvo/test_servers/sound_server.hpp"

namespace zuvo_desktop_lib::prompt_testing {
namespace {

using namespace zuvo_desktop_lib::prompt;
using desktop_testing::Script;
using desktop_testing::TestProgram;
using desktop_testing::TempDir;
using json = nlohmann::json;
namespace fs = std::filesystem;
using zuvo_detect::tracker::AppsStopped;
using zuvo_detect::tracker::Detected;
using zuvo_detect::tracker::MicDetection;
using zuvo_detect::tracker::Sleep;
using namespace std::chrono_literals;

// The id comes first, then the name shown to the user. Lists are matched by id.
const InstalledApp kZoom{"us.zoom.Zoom", "Zoom"};
const InstalledApp kTeams{"teams", "Teams"};
const InstalledApp kFirefox{"firefox", "Firefox"};

// ---- forms ----------------------------------------------------------------------------------------

TEST(PromptCards, JsonAndLogForms) {
  // Each row is used in both directions: the card is written and logged, and its JSON is read back
  // and must equal the card. Changing a form therefore needs a change in the writer and the
  // reader.
  const struct {
    PromptCard card;
    std::string json;
    std::string log;
  } cases[] = {
      {Ask{{kZoom, kTeams}}, R"({"kind":"ask","apps":[{"id":"us.zoom.Zoom","name":"Zoom"},{"id":"teams","name":"Teams"}]})",
       R"(Ask { apps: [InstalledApp { id: "us.zoom.Zoom", name: "Zoom" }, InstalledApp { id: "teams", name: "Teams" }] })"},
      {Starting{{kZoom}}, R"({"kind":"starting","apps":[{"id":"us.zoom.Zoom","name":"Zoom"}]})",
       R"(Starting { apps: [InstalledApp { id: "us.zoom.Zoom", name: "Zoom" }] })"},
      {Recording{{}}, R"({"kind":"recording","apps":[]})", "Recording { apps: [] }"},
      {Failed{"Already \"recording\"."}, R"({"kind":"failed","error":"Already \"recording\"."})",
       R"(Failed { error: "Already \"recording\"." })"},
      {Silent{RecordingChannel::Mic}, R"({"kind":"silent","channel":"mic"})", "Silent { channel: Mic }"},
      {Silent{RecordingChannel::System}, R"({"kind":"silent","channel":"system"})", "Silent { channel: System }"},
      {Ended{{kFirefox}}, R"({"kind":"ended","apps":[{"id":"firefox","name":"Firefox"}]})",
       R"(Ended { apps: [InstalledApp { id: "firefox", name: "Firefox" }] })"},
      {Saved{61000, "/r/2026"}, R"({"kind":"saved","durationMs":61000,"dir":"/r/2026"})",
       R"(Saved { duration_ms: 61000, dir: "/r/2026" })"},
      // A name from another program: markup stays text in the card, control characters are
      // escaped in the log form so that the line stays one line.
      {Ask{{{"evil", "<b>Zoom</b>\n\x1b[31mINFO"}}},
       R"({"kind":"ask","apps":[{"id":"evil","name":"<b>Zoom</b>\n\u001b[31mINFO"}]})",
       R"(Ask { apps: [InstalledApp { id: "evil", name: "<b>Zoom</b>\n\u{1b}[31mINFO" }] })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_prompt_card(c.card), c.json);
    EXPECT_EQ(card_log_form(c.card), c.log);
    auto back = read_prompt_card(json::parse(c.json));
    ASSERT_TRUE(back) << c.json;
    EXPECT_EQ(*back, c.card);
  }
  // A missing card is written as null and the key stays, so the page can tell "no card" from a
  // malformed update.
  EXPECT_EQ(write_prompt_update({7, std::nullopt}), R"({"seq":7,"card":null})");
  EXPECT_EQ(write_prompt_update({8, Silent{}}), R"({"seq":8,"card":{"kind":"silent","channel":"mic"}})");
  // 0xff cannot occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD. The literals are split
  // before "b" because a hex escape would otherwise take the letter in as another digit.
  EXPECT_EQ(saved_card(5, fs::path("/r/a\xff" "b")).dir, "/r/a\xEF\xBF\xBD" "b");
  // An unknown kind, an unknown channel, a missing list of applications and something that is no
  // object are all refused instead of being filled with defaults.
  for (const char* bad : {R"({"kind":"loud"})", R"({"kind":"silent","channel":"camera"})", R"({"kind":"ask"})", "[]"}) {
    EXPECT_FALSE(read_prompt_card(json::parse(bad))) << bad;
  }
}

// ---- decisions --------------------------------------------------------------------------------------

TEST(PromptDecisions, AskCardMergesAndBrowsers) {
  using Apps = std::vector<InstalledApp>;
  // `shown` is the list for the new ask card, or nothing when the current card must stay.
  // Applications join an ask card behind those already on it and without doubles: Zoom plus
  // {Teams, Zoom} gives Zoom, Teams. A starting card is not replaced, while a saved or ended card
  // gives way and its applications are not carried over.
  const struct {
    std::optional<PromptCard> current;
    Apps apps;
    std::optional<Apps> shown;
  } cases[] = {
      {std::nullopt, {kZoom}, Apps{kZoom}},
      {Ask{{kZoom}}, {kTeams, kZoom}, Apps{kZoom, kTeams}},
      {Ask{{kZoom}}, {kZoom}, Apps{kZoom}},
      {Starting{{kZoom}}, {kTeams}, std::nullopt},
      {Saved{1, "/d"}, {kTeams}, Apps{kTeams}},
      {Ended{{kFirefox}}, {kZoom}, Apps{kZoom}},
  };
  for (const auto& c : cases) EXPECT_EQ(merged_ask_apps(c.current, c.apps), c.shown);
  // The result keeps the order of the applications, not that of the ids: Firefox is asked for
  // first and still comes last.
  EXPECT_EQ(apps_in_ids({kZoom, kTeams, kFirefox}, {"firefox", "us.zoom.Zoom"}), (Apps{kZoom, kFirefox}));
  for (const char* id : {"firefox", "org.mozilla.firefox", "chromium", "zen", "com.google.Chrome"}) {
    EXPECT_TRUE(is_browser_id(id)) << id;
  }
  // Ids are compared whole and with their case, so a different capital or a suffix is enough to
  // make it no browser.
  for (const char* id : {"Firefox", "firefox-esr", "us.zoom.Zoom", ""}) EXPECT_FALSE(is_browser_id(id)) << id;
}

// ---- geometry -------------------------------------------------------------------------------------

TEST(PromptGeometry, TopRightOfTheWorkAreaAndFitClamping) {
  // The inputs are in physical pixels and the place is in logical ones. In the first row the right
  // edge is (1920 + 2560) / 2 = 2240, and the window starts 392 before it, at 1848. The top is y /
  // scale + 8, so 64 at scale 2 gives 40. The last row has its screen left of the main one, where
  // x is negative.
  const struct {
    double x, y, width, scale;
    std::pair<double, double> place;
  } places[] = {
      {1920, 0, 2560, 2, {1848, 8}},
      {1920, 64, 2560, 2, {1848, 40}},
      {0, 0, 1280, 1, {888, 8}},
      {-1280, 27, 1280, 1, {-392, 35}},
  };
  for (const auto& p : places) EXPECT_EQ(prompt_position(p.x, p.y, p.width, p.scale), p.place);
  // Heights are held between 60 and 480, both included. A negative height from the page ends up at
  // 60 as well.
  const std::pair<double, double> fits[] = {{20, 60}, {60, 60}, {120.5, 120.5}, {480, 480}, {1000, 480}, {-5, 60}};
  for (const auto& [asked, given] : fits) EXPECT_EQ(prompt_fit_height(asked), given) << asked;
}

// ---- the program's parts ----------------------------------------------------------------------------

// A test program with meeting detection set up and a configuration folder.
struct PromptProgram {
  // Builds on a copy of the program's services, to which it adds the meeting states and the
  // configuration folder. `meeting` has its initialiser below and is ready before this body runs,
  // so it can be published here.
  explicit PromptProgram(std::shared_ptr<recording::CaptureStarter> capture = nullptr) : program(std::move(capture)) {
    auto services = std::make_shared<AppServices>(*program.app);
    services->meeting_states = std::make_shared<meeting::MeetingStates>();
    services->meeting_states->publish(meeting);
    const fs::path config = config_dir.path();
    services->config_folder = [config]() -> zuvo::Result<fs::path> { return config; };
    app = services;
  }
  // Several tests end while a run is still recording. It is ended here, while the runtime and the
  // folders still exist. The answer is dropped because nobody is left to check it.
  ~PromptProgram() {
    if (program.current_recording()) (void)program.rt.block_on(recording::end_recording(app, std::nullopt));
  }
  std::vector<std::string> shows() const {
    std::vector<std::string> out;
    for (const auto& c : program.shell->calls()) {
      // The shell notes its calls as text. "show_prompt " has 12 characters, so what remains is
      // the JSON of the update.
      if (c.rfind("show_prompt ", 0) == 0) out.push_back(c.substr(12));
    }
    return out;
  }
  // Compares the whole text of a call, so a call that takes arguments has to be given with them,
  // as in "fit_prompt 120.500000".
  std::size_t count(const std::string& call) const {
    const auto calls = program.shell->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }
  // Runs the handler to its end before returning, so a test can look at the card and the watcher
  // directly afterwards.
  void detect(const InstalledApp& a) {
    program.run(meeting::handle_detection(app, Detected{MicDetection{{a}, 15}}));
  }
  void stop(const std::vector<InstalledApp>& apps) { program.run(meeting::handle_detection(app, AppsStopped{apps})); }
  commands::Answer record() { return program.run(commands::prompt_record(app, json::object())); }
  // Returns a copy made under the lock, because the watcher is also changed from the program's own
  // threads.
  std::vector<InstalledApp> meeting_apps() {
    std::lock_guard lock(meeting->watcher_mutex);
    return meeting->watcher.meeting_apps;
  }

  TestProgram program;
  TempDir config_dir;
  // The member has the name of the namespace. That works because a name in front of :: is looked
  // up among namespaces and types, not among members.
  std::shared_ptr<meeting::Meeting> meeting =
      std::make_shared<meeting::Meeting>(std::make_shared<meeting::Tracker>(), meeting::Settings{});
  AppHandle app;
};

std::string update(std::uint64_t seq, const PromptCard& card) { return write_prompt_update({seq, card}); }

TEST(PromptState, StartsEmptyAndEveryChangeAdvancesTheNumber) {
  // Declared before the program and so destroyed after it, which lets it take the lines logged
  // while the program is torn down.
  zuvo::logging::testing::CaptureSink logs;
  PromptProgram p;
  EXPECT_EQ(commands::prompt_state(p.app, json::object())->dump(), R"({"seq":0,"card":null})");
  present_prompt(p.app, Silent{});
  present_prompt(p.app, Ask{{kZoom}});
  // The numbers begin at 1 because 0 stands for the state before any card.
  EXPECT_EQ(p.shows(), (std::vector<std::string>{update(1, Silent{}), update(2, Ask{{kZoom}})}));
  ASSERT_EQ(logs.find("prompt_show", "zuvo_desktop_lib::prompt").size(), 2u);
  EXPECT_EQ(logs.find("prompt_show")[0].field("card"), "Silent { channel: Mic }");

  // Without the window a dismiss changes only the state; with it the page hears the cleared
  // state at once and the window hides 600 ms later, unless a card came meanwhile.
  dismiss_prompt(p.app);
  EXPECT_EQ(commands::prompt_state(p.app, json::object())->dump(), R"({"seq":3,"card":null})");
  EXPECT_TRUE(p.program.shell->events("prompt:update").empty());
  // From here on the window exists, so a dismiss also reaches the page and sets off the delayed
  // hide.
  p.program.shell->add_window("prompt");
  dismiss_prompt(p.app);
  // Dismissing with no card up still counts as a change: the number goes from 4 to 5 and the page
  // hears of it again.
  dismiss_prompt(p.app);
  EXPECT_EQ(p.program.shell->events("prompt:update"), (std::vector<nlohmann::ordered_json>{
                                                          nlohmann::ordered_json::parse(R"({"seq":4,"card":null})"),
                                                          nlohmann::ordered_json::parse(R"({"seq":5,"card":null})")}));
  // Waits well past the 600 ms. Both dismisses have then run their hide, which explains the count
  // of 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(p.count("hide_prompt"), 2u);
  dismiss_prompt(p.app);
  // Comes at once after the dismiss, inside its 600 ms. The delayed hide has to look at the state
  // again when it is due and finds the new card.
  present_prompt(p.app, Ask{{kTeams}});
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(p.count("hide_prompt"), 2u) << "a card shown after the dismiss is not hidden";
  // prompt_faded hides only without a card.
  ASSERT_TRUE(commands::prompt_faded(p.app, json::object()));
  // The Teams card is still up, so the page's report that it has faded is out of date and hides
  // nothing.
  EXPECT_EQ(p.count("hide_prompt"), 2u);
}

TEST(PromptCommands, WindowCommandsAndTheirArguments) {
  PromptProgram p;
  present_prompt(p.app, Silent{RecordingChannel::System});
  // Arguments are checked before anything happens, so neither the card nor the window is touched
  // by a wrong channel.
  auto refused = commands::prompt_open_privacy(p.app, {{"channel", "camera"}});
  ASSERT_FALSE(refused);
  // Only the start of the message is compared; what follows it, the reason the value was refused,
  // is left open.
  EXPECT_EQ(refused.error().rfind("invalid args `channel` for command `prompt_open_privacy`", 0), 0u) << refused.error();
  EXPECT_TRUE(current_prompt(p.app)) << "a refused call leaves the card";
  ASSERT_TRUE(commands::prompt_open_privacy(p.app, {{"channel", "system"}}));
  // A valid call takes the card down and brings up the main window.
  EXPECT_FALSE(current_prompt(p.app));
  EXPECT_EQ(p.count("open_main_window"), 1u);
  present_prompt(p.app, Silent{});
  ASSERT_TRUE(commands::prompt_open_app(p.app, json::object()));
  EXPECT_FALSE(current_prompt(p.app));
  EXPECT_EQ(p.count("open_main_window"), 2u);

  EXPECT_FALSE(commands::prompt_fit(p.app, {{"height", "tall"}}));
  // 120.5 lies between the limits of 60 and 480 and is passed on unchanged. The shell writes it
  // with six decimals.
  ASSERT_TRUE(commands::prompt_fit(p.app, {{"height", 120.5}}));
  EXPECT_EQ(p.count("fit_prompt 120.500000"), 1u);
}

TEST(PromptCommands, RecordFromTheAskCardOnceThenStopWithTheSavedCard) {
  zuvo::logging::testing::CaptureSink logs;
  PromptProgram p;
  // Without an ask card there is nothing that says which applications to record.
  EXPECT_EQ(p.record().error(), "Nothing to record.");
  Script script;
  // Enough audio to outlast the whole test, so the run ends by the stop and not for lack of input.
  script.tones(200);
  p.program.starter->add(script.take());
  present_prompt(p.app, Ask{{kZoom, kTeams}});

  // Two holds at once: one recording; the other finds the starting card.
  auto first = std::async(std::launch::async, [&] { return p.record(); });
  auto second = std::async(std::launch::async, [&] { return p.record(); });
  std::vector<commands::Answer> answers{first.get(), second.get()};
  const auto refusals = std::count_if(answers.begin(), answers.end(), [](const commands::Answer& a) { return !a; });
  EXPECT_EQ(refusals, 1);
  for (const auto& a : answers) {
    // The winner answers null. The loser gets the same text as a call without any card.
    EXPECT_TRUE(a ? a->is_null() : a.error() == "Nothing to record.");
  }
  // The loser must not even have asked for a capture.
  EXPECT_EQ(p.program.starter->requests().size(), 1u);
  // The numbers run 1, 2, 3 without a gap, so the refused call did not change the state either.
  EXPECT_EQ(p.shows(), (std::vector<std::string>{update(1, Ask{{kZoom, kTeams}}), update(2, Starting{{kZoom, kTeams}}),
                                                 update(3, Recording{{kZoom, kTeams}})}));
  EXPECT_EQ(logs.find("prompt_show").size(), 2u) << "the starting card has no log line";
  // The applications of the card become those of the meeting, which the end check later goes by.
  EXPECT_EQ(p.meeting_apps(), (std::vector<InstalledApp>{kZoom, kTeams}));
  auto status = p.program.current_recording();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->source, recording::RecordingSource::MicAndSystem);
  EXPECT_EQ(status->origin.kind, recording::RecordingOrigin::Kind::Meeting);
  EXPECT_EQ(status->origin.apps, (std::vector<InstalledApp>{kZoom, kTeams}));
  EXPECT_EQ(p.program.shell->events("recorder:started").at(0)["origin"],
            nlohmann::ordered_json::parse(
                R"({"kind":"meeting","apps":[{"id":"us.zoom.Zoom","name":"Zoom"},{"id":"teams","name":"Teams"}]})"));

  // A second ask card while recording: the start is refused and the failed card tells why.
  present_prompt(p.app, Ask{{kFirefox}});
  // The command itself succeeds although the start is refused; the reason is told on the card. The
  // ask card took number 4 and the starting card 5, which leaves 6 for the failed one.
  ASSERT_TRUE(p.record());
  EXPECT_EQ(p.shows().back(), update(6, Failed{"Already recording."}));
  // A start that was refused must not replace the applications of the meeting that is still being
  // recorded.
  EXPECT_EQ(p.meeting_apps(), (std::vector<InstalledApp>{kZoom, kTeams}));

  // Gives the run some audio, so that the duration on the saved card is more than 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stopped = p.program.run(commands::prompt_stop(p.app, json::object()));
  ASSERT_TRUE(stopped) << stopped.error();
  // Kept for the comparison at the end, where a second stop fails and must leave this as the last
  // card shown.
  const std::string last = p.shows().back();
  const json saved = json::parse(last)["card"];
  EXPECT_EQ(saved["kind"], "saved");
  EXPECT_EQ(saved["dir"], status->dir.string());
  EXPECT_GT(saved["durationMs"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(p.count("end_meeting_recording"), 1u) << "the end of the run ends the meeting";
  EXPECT_EQ(p.program.run(commands::prompt_stop(p.app, json::object())).error(), "Not recording.");
  EXPECT_EQ(p.shows().back(), last) << "a failed stop shows nothing";
}

TEST(PromptCommands, IgnoreAnApplicationWritesTheSettingsAndShortensTheCard) {
  PromptProgram p;
  const fs::path file = p.config_dir.path() / "settings.json";
  // Not an ask card: nothing changes, nothing is written.
  present_prompt(p.app, Silent{});
  // The call succeeds although the card offers no application to ignore; a late click is not an
  // error.
  ASSERT_TRUE(commands::prompt_ignore_app(p.app, *p.app->meeting_states, {{"id", "teams"}}));
  EXPECT_FALSE(fs::exists(file));
  // An id that is not a string is refused as an argument, unlike an id that the card does not
  // hold.
  EXPECT_FALSE(commands::prompt_ignore_app(p.app, *p.app->meeting_states, {{"id", 5}}));

  present_prompt(p.app, Ask{{kZoom, kTeams}});
  // The first call takes Teams off the card. The second finds it already ignored: it is not listed
  // again, but the settings are announced once more, which makes two events.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(commands::prompt_ignore_app(p.app, *p.app->meeting_states, {{"id", "teams"}}));
  }
  const json stored = json::parse(std::ifstream(file));
  EXPECT_EQ(stored["ignoredApps"], json::parse(R"([{"id":"teams","name":"Teams"}])")) << "listed once";
  EXPECT_EQ(p.program.shell->events("meeting:settings").size(), 2u);
  EXPECT_EQ(current_prompt(p.app), std::optional<PromptCard>(Ask{{kZoom}}));
  // Zoom was the last application on the card, and an ask card with nothing to ask about is taken
  // down.
  ASSERT_TRUE(commands::prompt_ignore_app(p.app, *p.app->meeting_states, {{"id", "us.zoom.Zoom"}}));
  EXPECT_FALSE(current_prompt(p.app));
  EXPECT_EQ(json::parse(std::ifstream(file))["ignoredApps"].size(), 2u);

  // A save that fails: the error, the card left alone.
  present_prompt(p.app, Ask{{kFirefox}});
  fs::remove(file);
  // A folder under the file's name makes the save fail, since a file cannot take the place of a
  // folder.
  fs::create_directory(file);
  EXPECT_FALSE(commands::prompt_ignore_app(p.app, *p.app->meeting_states, {{"id", "firefox"}}));
  // The settings are saved before the card is changed, so a failure leaves the application there
  // to be ignored again.
  EXPECT_EQ(current_prompt(p.app), std::optional<PromptCard>(Ask{{kFirefox}}));
}

TEST(MeetingWatcher, DetectionsAskStopsPruneAndManualRecordingsAreLeftAlone) {
  PromptProgram p;
  p.detect(kZoom);
  p.detect(kTeams);
  // Zoom is detected a second time and must appear neither twice on the card nor twice in the
  // pending list.
  p.detect(kZoom);
  EXPECT_EQ(current_prompt(p.app), std::optional<PromptCard>(Ask{{kZoom, kTeams}}));
  EXPECT_EQ(meeting::pending_meeting_apps(*p.meeting), (std::vector<InstalledApp>{kZoom, kTeams}));
  // At least one refresh for each of the three detections; more are allowed.
  EXPECT_GE(p.count("refresh_tray"), 3u);

  // A stop takes the application off the card as well as off the pending list. The card goes away
  // with the last one.
  p.stop({kZoom});
  EXPECT_EQ(current_prompt(p.app), std::optional<PromptCard>(Ask{{kTeams}}));
  p.stop({kTeams});
  EXPECT_FALSE(current_prompt(p.app));
  EXPECT_TRUE(meeting::pending_meeting_apps(*p.meeting).empty());

  // The starting card is left alone; the application is still pending.
  (void)p.app->prompt->store(Starting{{kZoom}});
  p.detect(kTeams);
  EXPECT_EQ(current_prompt(p.app), std::optional<PromptCard>(Starting{{kZoom}}));
  EXPECT_EQ(meeting::pending_meeting_apps(*p.meeting), (std::vector<InstalledApp>{kTeams}));

  // A manual recording: detections only update the pending list; stops start no check.
  dismiss_prompt(p.app);
  Script script;
  script.tones(200);
  p.program.starter->add(script.take());
  // Started outside the prompt, so the run belongs to no meeting and no application's stop may end
  // it.
  ASSERT_TRUE(p.program.start({{"source", "mic"}}));
  p.detect(kZoom);
  EXPECT_FALSE(current_prompt(p.app));
  p.stop({kZoom});
  // The last local of the test, so it is released before the program's destructor ends the run
  // that is still going.
  std::lock_guard lock(p.meeting->watcher_mutex);
  EXPECT_FALSE(p.meeting->watcher.end_check);
}

// The end check of a meeting run: a detection during the meeting joins it and cancels a pending
// check; a check that cannot list the recording applications (no sound server here) keeps the
// recording going with one warning.
TEST(MeetingWatcher, EndCheckIsCancelledByADetectionAndKeepsRecordingWhenTheListingFails) {
  zuvo::logging::testing::CaptureSink logs;
  // Points the listing at a socket that does not exist. The check then cannot learn who is
  // recording and must not take that for "nobody".
  zuvo_desktop_lib::desktop_testing::ScopedSetEnv no_server("PULSE_SERVER", "unix:/nonexistent/pulse");
  PromptProgram p;
  Script script;
  script.tones(400);
  p.program.starter->add(script.take());
  present_prompt(p.app, Ask{{kZoom}});
  ASSERT_TRUE(p.record());

  // The meeting's one application has stopped, which schedules an end check instead of ending the
  // run at once.
  p.stop({kZoom});
  {
    // The lock has a block of its own because the detection that follows changes the watcher under
    // the same mutex and would wait for ever.
    std::lock_guard lock(p.meeting->watcher_mutex);
    EXPECT_TRUE(p.meeting->watcher.end_check);
  }
  p.detect(kTeams);
  EXPECT_EQ(p.meeting_apps(), (std::vector<InstalledApp>{kZoom, kTeams}));
  {
    std::lock_guard lock(p.meeting->watcher_mutex);
    EXPECT_FALSE(p.meeting->watcher.end_check) << "the detection took the check out";
  }
  p.stop({kTeams});
  // The check waits for its delay before it looks; the 3 seconds on top leave it time to fail.
  std::this_thread::sleep_for(meeting::kEndCheckDelay + std::chrono::seconds(3));
  // One warning and not two: the check that was cancelled did not run after all.
  EXPECT_EQ(logs.find("meeting_end_check_failed: keep recording", "zuvo_desktop_lib::meeting").size(), 1u);
  EXPECT_TRUE(p.program.current_recording());
}

// The check ends only the run of its meeting, named by its folder: when that run is over and
// another one records, the check finds its applications gone and still leaves the other run
// alone. A private PulseAudio answers the listing (no application records there).
TEST(MeetingWatcher, EndCheckEndsOnlyItsOwnRun) {
  zuvo::logging::testing::CaptureSink logs;
  auto pa = zuvo::test_servers::PulseAudioServer::start();
  ASSERT_TRUE(pa) << pa.error();
  PromptProgram p;
  Script script;
  script.tones(400);
  p.program.starter->add(script.take());
  ASSERT_TRUE(p.program.start({{"source", "mic"}}));
  {
    std::lock_guard lock(p.meeting->watcher_mutex);
    // Set by hand, because a run started like this has no meeting. The check then finds a meeting
    // to end and is stopped by the folder alone.
    p.meeting->watcher.meeting_apps = {kZoom};
  }
  // This folder does not exist. It merely has to differ from the folder of the run that is
  // recording.
  const fs::path earlier = p.program.recordings_dir() / "an-earlier-meeting";
  // Called directly, which skips the delay that a stop would bring.
  p.program.run(meeting::check_meeting_end(p.app, {kZoom}, earlier));
  // The check did come to the end of the meeting. Without this line the run could have survived
  // just because the check gave up earlier.
  EXPECT_EQ(logs.find("meeting_ended", "zuvo_desktop_lib::meeting").size(), 1u);
  EXPECT_TRUE(p.program.current_recording()) << "the other run goes on";
  EXPECT_FALSE(current_prompt(p.app)) << "no saved card";
}


// Sleep ends whatever records and clears the prompt; waking, or sleep while nothing records,
// changes nothing.
TEST(MeetingWatcher, SleepEndsTheRunningRecordingAndClearsThePrompt) {
  zuvo::logging::testing::CaptureSink logs;
  PromptProgram p;
  present_prompt(p.app, Ask{{kZoom}});
  // True stands for going to sleep, false for waking up.
  p.program.run(meeting::handle_detection(p.app, Sleep{true}));
  EXPECT_EQ(current_prompt(p.app), std::optional<PromptCard>(Ask{{kZoom}})) << "nothing records: nothing happens";

  Script script;
  script.tones(400);
  p.program.starter->add(script.take());
  ASSERT_TRUE(p.record());
  ASSERT_TRUE(p.program.current_recording());
  p.program.run(meeting::handle_detection(p.app, Sleep{false}));
  EXPECT_TRUE(p.program.current_recording()) << "waking up stops nothing";
  EXPECT_TRUE(logs.find("stopping_recording_for_sleep").empty());

  // Unlike a stopped application, sleep starts no check with a delay: once the handler returns the
  // run has ended.
  p.program.run(meeting::handle_detection(p.app, Sleep{true}));
  const auto lines = logs.find("stopping_recording_for_sleep", "zuvo_desktop_lib::meeting");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, zuvo::logging::Level::Info);
  EXPECT_FALSE(p.program.current_recording());
  EXPECT_EQ(p.program.shell->events("recorder:stopped").size(), 1u);
  // The prompt ends up empty, with no saved card, unlike after a stop from the prompt.
  EXPECT_FALSE(current_prompt(p.app)) << "the recording card is cleared";
  EXPECT_EQ(p.count("end_meeting_recording"), 1u);
}

// Asks `done` before it looks at the time, so a condition that already holds succeeds even with a
// limit of 0. The steady clock keeps changes of the system time out of the limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A listing that fails counts as "not listed", so a caller waiting for the application simply asks
// again.
bool listed(const std::string& id) {
  auto apps = zuvo_detect::list::linux::list_mic_apps();
  return apps && std::any_of(apps->begin(), apps->end(), [&](const InstalledApp& a) { return a.id == id; });
}

// Ending a meeting's run, once the end check has begun it, completes: another application's
// detection that aborts the check while the run is being finished (as its last piece is
// reported) leaves no status, keep-awake or island behind, and the saved card follows. A private
// PulseAudio records and lists the applications; a parec is the meeting's application.
TEST(MeetingWatcher, AnEndOnceBegunCompletesThoughADetectionAbortsTheCheck) {
  zuvo::logging::testing::CaptureSink logs;
  auto pa = zuvo::test_servers::PulseAudioServer::start();
  ASSERT_TRUE(pa) << pa.error();
  desktop_testing::FakeInhibit inhibit;
  desktop_testing::ScopedSetEnv path("PATH", inhibit.dir().string() + ":" + ::getenv("PATH"));
  const InstalledApp meet{"meet", "Meet"};
  const InstalledApp other{"chime", "Chime"};
  // The binary property is what gives the application the id "meet", which has to match the
  // detections below.
  auto client = (*pa)->spawn_client({"parec", "--latency-msec=50", "--property=application.name=Meet",
                                     "--property=application.process.binary=meet", "/dev/null"});
  ASSERT_TRUE(client) << client.error();
  // The process exists before its stream does, so the test waits until the server reports it as
  // recording.
  ASSERT_TRUE(eventually([] { return listed("meet"); }));

  // Counted in a hook that can run on the program's threads, hence atomic. It stands before the
  // program and so outlives the hook.
  std::atomic<int> detections_while_ending{0};
  // Real capture instead of a script: the run records from the private server, the same one that
  // answers the listing.
  PromptProgram p(recording::device_capture());
  p.detect(meet);
  ASSERT_EQ(current_prompt(p.app), std::optional<PromptCard>(Ask{{meet}}));
  auto recorded = p.record();
  ASSERT_TRUE(recorded) << recorded.error();
  const auto status = p.program.current_recording();
  ASSERT_TRUE(status);
  ASSERT_EQ(status->origin.kind, recording::RecordingOrigin::Kind::Meeting);
  // Audio has to be flowing, so that the end has a last piece to report; the hook below waits for
  // that report.
  ASSERT_TRUE(p.program.shell->wait_for_event_for("recorder:level", 3, 30s)) << "no audio";
  // Keep-awake must be held at this point, or finding it released at the end would say nothing.
  ASSERT_TRUE(inhibit.wait_for_pids(1));

  p.program.shell->on_emit([&](std::string_view event) {
    // A piece reported before the meeting was found to be over is an ordinary one. Only a piece
    // after that log line belongs to the ending of the run.
    if (event != "recorder:piece" || logs.find("meeting_ended").empty()) return;
    // Counts each such piece but sends the detection for the first alone. It runs inside the
    // event, so the ending is halfway through when the other application arrives.
    if (detections_while_ending++ == 0) p.detect(other);
  });
  (*pa)->stop_tone(*client);
  // The server has to have dropped the stream before the watcher hears of the stop, or the check
  // could still find the application recording and keep the run.
  ASSERT_TRUE(eventually([] { return !listed("meet"); }));
  p.stop({meet});

  // The limit has to cover the delay of the end check as well as the finishing of the run.
  ASSERT_TRUE(p.program.shell->wait_for_event_for("recorder:stopped", 1, 60s)) << "the run's end stopped half way";
  // The saved card comes last, once the run's end is through.
  ASSERT_TRUE(eventually([&] { return json::parse(p.shows().back())["card"]["kind"] == "saved"; }, 10s))
      << p.shows().back();
  EXPECT_EQ(json::parse(p.shows().back())["card"]["dir"], status->dir.string());
  // Takes the hook out before the final checks, since it refers to locals of this test.
  p.program.shell->on_emit(nullptr);
  // Exactly one shows that the detection fell into the ending. With 0 the test would have passed
  // without trying the case.
  EXPECT_EQ(detections_while_ending.load(), 1) << "the detection came while the run was being finished";
  EXPECT_EQ(logs.find("meeting_ended", "zuvo_desktop_lib::meeting").size(), 1u);
  EXPECT_FALSE(p.program.current_recording());
  EXPECT_TRUE(p.program.status()->is_null());
  {
    std::lock_guard lock(p.program.recordings->awake_mutex);
    // What was taken at the start has to be given back even though the check that began the ending
    // was aborted.
    EXPECT_FALSE(p.program.recordings->awake) << "keep-awake still held";
  }
  const auto calls = p.program.shell->calls();
  // The island is first told to hide and its window goes later; both calls belong to the last
  // steps of a run's end.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "emit_to island island:hide"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "hide_island_later"), calls.end());
  EXPECT_EQ(p.count("end_meeting_recording"), 1u);
}

}  // namespace
}  // namespace zuvo_desktop_lib::prompt_testing
