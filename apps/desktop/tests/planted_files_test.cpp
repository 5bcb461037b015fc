// The program's folders with files planted by someone else: symbolic links, hard links, FIFOs,
// /dev/zero and huge sparse files in place of every file the program reads or writes there
// (settings.json, island.json, recording.json, the pieces, upload.json and the temporaries they
// are written through), a run folder swapped for a link during a run, links to run folders,
// files nested too deep to read, and upload states too deep or too large to store. Canary files
// outside must stay byte-identical and nothing may hang. Runs are real runs over scripted
// captures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "desktop_support.hpp"
#include "planted_files.hpp"
#include "zuvo/desktop/commands.hpp"
#include "zuvo/desktop/island.hpp"
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/desktop/upload.hpp"
#include "zuvo/recording/device.hpp"
#include "zuvo/seal/keys.hpp"

namespace {

using namespace zuvo_desktop_lib::desktop_testing;
using namespace zuvo_planted_testing;
namespace cmd = zuvo_desktop_lib::commands;
namespace upload = zuvo_desktop_lib::upload;
namespace meeting = zuvo_desktop_lib::meeting;
namespace island = zuvo_desktop_lib::island;
using json = nlohmann::ordered_json;
using zuvo_desktop_lib::AppHandle;
using zuvo_desktop_lib::AppServices;

// Truncates whatever is there and writes the bytes as given; the folder has to exist already.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A test program whose configuration folder is a folder of its own.
struct Program {
  // Copies the services and swaps in a configuration folder of its own. The closure holds the path
  // by value, so it does not depend on this object. The copy still reaches the same recording
  // state as the original: start() goes through `app`, while finish() stops the run through
  // `program`.
  Program() {
    auto services = std::make_shared<AppServices>(*program.app);
    const fs::path folder = config.path();
    services->config_folder = [folder]() -> zuvo::Result<fs::path> { return folder; };
    app = services;
  }

  // Starts a run over a script that delivers nothing yet; its folder.
  fs::path start(Script& script) {
    // The capture has to be queued before the start, which takes it from the starter.
    program.starter->add(script.take());
    auto started = zuvo_desktop_lib::recording::commands::start_recording(app, {{"source", "mic"}});
    auto status = program.run(std::move(started));
    // ADD_FAILURE marks the test as failed but does not end it, so the caller goes on with an
    // empty path.
    if (!status) {
      ADD_FAILURE() << status.error();
      return {};
    }
    return (*status)["dir"].get<std::string>();
  }
  // One second of audio, then the stop.
  void finish(Script& script) {
    script.tones(10);
    // Without this wait the stop could overtake audio that the run has yet to take in.
    script.wait_handled();
    auto stopped = program.stop();
    if (!stopped) ADD_FAILURE() << stopped.error();
  }
  // The script lives until the run has stopped. What is left is a finished run with recording.json
  // and one piece, 0000.acp, but no upload.json, because nothing has been marked yet.
  fs::path record_run() {
    Script script;
    const fs::path dir = start(script);
    finish(script);
    return dir;
  }

  // The command answers its JSON text in parts, which only parse once joined. On an error this
  // returns an empty array, but the expectation above has failed by then, so a test that expects
  // no rows does not pass by accident.
  json waiting() {
    auto rows = program.run(cmd::upload_waiting(app, json::object()));
    EXPECT_TRUE(rows) << rows.error();
    if (!rows) return json::array();
    std::string text;
    for (const auto& part : *rows) text += part;
    return json::parse(text);
  }
  // Sequence number 0 is the file 0000.acp, the one piece that a run of a second has.
  cmd::BytesAnswer piece(const fs::path& dir) { return cmd::upload_piece(app, {{"dir", dir.string()}, {"seq", 0}}); }
  cmd::Answer mark(const fs::path& dir, nlohmann::json state) {
    return cmd::upload_mark(app, {{"dir", dir.string()}, {"state", std::move(state)}});
  }
  // Any 32 bytes serve as the public key, because nothing here opens the sealed key again.
  cmd::Answer seal(const fs::path& dir) {
    const std::vector<std::uint8_t> public_key(32, 9);
    return cmd::seal_recording_key(
        app, {{"dir", dir.string()}, {"keyVersion", 1}, {"publicKey", zuvo_seal::encode_base64(public_key)}});
  }

  // Members are destroyed in reverse order, so `app` is let go before the configuration folder and
  // the program behind it.
  TestProgram program;
  TempDir config;
  AppHandle app;
};

std::string os_text(int error) { return zuvo::runtime::os_error_text(error); }

// What reading each planted kind answers.
std::string read_error(Plant p) {
  switch (p) {
    case Plant::SymbolicLink:
      // This is what open() gives with O_NOFOLLOW when the last part of the path is a symbolic
      // link.
      return os_text(ELOOP);
    case Plant::HardLink:
      // Opening a file that has a second name succeeds, so this answer has to come from looking at
      // the link count afterwards.
      return os_text(EMLINK);
    case Plant::Fifo:
      // A FIFO is refused for not being a regular file. Simply opening it for reading would wait
      // for a writer.
      return os_text(EINVAL);
    case Plant::DevZero:
      // Making a device node needs root. Anyone else gets a link to /dev/zero instead, which is
      // answered like the other symbolic links.
      return os_text(::geteuid() == 0 ? EINVAL : ELOOP);  // the device itself only as root
    case Plant::HugeSparse:
      return os_text(EFBIG);
  }
  return "";
}

// Replaces `file` by the planted kind, the canary holding the file's own former bytes (or
// `canary` when given), so that following the plant would be seen.
struct Planted {
  // The former bytes are read in the initialiser list, before the body removes the file. Without a
  // `canary` the file must therefore exist; for a name that is still free the caller has to pass
  // the content.
  Planted(Plant kind, const fs::path& file, std::optional<std::string> canary = std::nullopt)
      : path(file), outside(canary ? *canary : read_bytes(file)) {
    std::error_code ec;
    // The name has to be free before something can be planted there. That it was free already is
    // no error.
    fs::remove(file, ec);
    plant(kind, file, outside);
  }
  fs::path path;
  // Holds the canary, so a Planted has to stay alive until intact() has been asked.
  Outside outside;
};

}  // namespace

// Goes through the readers one by one for each kind of plant. A refused file must cost no more
// than itself: defaults for the settings, one row less in the listing, an error for the piece, no
// state for the upload.
TEST(PlantedFiles, EveryFileReadInTheFoldersIsUnreadableWhenPlanted) {
  for (const Plant p : kEveryPlant) {
    SCOPED_TRACE(plant_name(p));
    Program prog;

    // Read at start: the defaults, as for any unreadable file.
    Planted settings(p, prog.config.path() / "settings.json", R"({"detectMeetings":false})");
    Planted placement(p, prog.config.path() / "island.json", R"({"x":1,"y":2})");
    // Opening a FIFO with no one at the other end blocks, and /dev/zero has no end, so the reads
    // run under a time limit and a reader that hangs becomes a failure.
    EXPECT_TRUE(finishes_within(
        [&] {
          EXPECT_EQ(meeting::load_meeting_settings(prog.app), meeting::Settings{});
          // A reader that followed the plant would return the canary's placement, x 1 and y 2,
          // instead of nothing.
          EXPECT_EQ(island::load_placement(prog.app), std::nullopt);
        },
        {settings.path, placement.path}));
    EXPECT_TRUE(settings.outside.intact());
    EXPECT_TRUE(placement.outside.intact());

    // A run's record, its piece and its upload state.
    const fs::path run = prog.record_run();
    // The second run shows that one bad record takes only its own row out of the listing. It also
    // serves the later blocks, because the plant stays in the first run's folder.
    const fs::path other = prog.record_run();
    ASSERT_EQ(prog.waiting().size(), 2u);
    {
      // No canary is passed, so the plant leads to a copy of the real record. A reader that
      // followed it would find nothing wrong with the content.
      Planted record(p, run / "recording.json");
      EXPECT_TRUE(finishes_within(
          [&] {
            const json rows = prog.waiting();
            // An ASSERT inside the lambda leaves just the lambda; the test is marked as failed and
            // goes on after finishes_within.
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0]["dir"], other.string());
            // The piece of this run is untouched. The error is that of the record, which has to be
            // read before the piece is handed out.
            auto piece = prog.piece(run);
            ASSERT_FALSE(piece);
            EXPECT_EQ(piece.error(), read_error(p));
            auto sealed = prog.seal(run);
            ASSERT_FALSE(sealed);
            EXPECT_EQ(sealed.error(), read_error(p));
          },
          {record.path}));
      EXPECT_TRUE(record.outside.intact());
    }
    {
      // Here the record is the real one, so the error can come only from the piece itself.
      Planted piece_file(p, other / "0000.acp");
      EXPECT_TRUE(finishes_within(
          [&] {
            auto piece = prog.piece(other);
            ASSERT_FALSE(piece);
            EXPECT_EQ(piece.error(), read_error(p));
          },
          {piece_file.path}));
      EXPECT_TRUE(piece_file.outside.intact());
    }
    {
      // The run has no upload.json yet, so the canary is given. Its outcome would take the run off
      // the waiting list and put it among the kept ones, and both lists are checked.
      Planted state(p, other / "upload.json", R"({"outcome":"uploaded","secret":"outside"})");
      EXPECT_TRUE(finishes_within(
          [&] {
            const json rows = prog.waiting();  // not settled by the planted outcome
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const json& r) { return r["dir"] == other.string(); });
            ASSERT_NE(row, rows.end());
            EXPECT_EQ((*row)["state"], nullptr);
            auto kept = prog.program.run(cmd::upload_kept(prog.app, json::object()));
            ASSERT_TRUE(kept);
            EXPECT_EQ(*kept, json::array());
          },
          {state.path}));
      EXPECT_TRUE(state.outside.intact());
    }
  }
}

// Plants at the names the writers use and then lets each writer run. A write has to replace the
// plant, leave the canary alone and end with a regular file of the right content.
TEST(PlantedFiles, WritesGoThroughFreshTemporariesInsideTheFolders) {
  for (const Plant p : kEveryPlant) {
    SCOPED_TRACE(plant_name(p));
    Program prog;
    const fs::path run = prog.record_run();
    const fs::path config = prog.config.path();
    const fs::path data = prog.program.data_dir.path();

    // Planted at the temporaries' names and at the targets' own.
    std::vector<std::unique_ptr<Planted>> planted;
    // recording.json itself is left real, because sealing has to read it and would fail on a
    // plant. device.key is not planted either; it is removed below so that it has to be written
    // again.
    for (const fs::path& at : {config / "settings.json.partial", config / "settings.json", data / "device.partial",
                               run / "recording.json.partial", run / "upload.json.partial", run / "upload.json"}) {
      // Most of these names do not exist after a run, so the content is passed in.
      planted.push_back(std::make_unique<Planted>(p, at, "outside content"));
    }
    std::vector<fs::path> fifos;
    for (const auto& pl : planted) fifos.push_back(pl->path);

    EXPECT_TRUE(finishes_within(
        [&] {
          meeting::Settings s;
          s.detect_meetings = false;
          auto saved = meeting::save_meeting_settings(prog.app, s);
          EXPECT_TRUE(saved) << saved.error();
          // With an empty store and the key file gone there is nothing left to load, so the
          // identity has to be created and written.
          zuvo_desktop_lib::recording::DeviceStore fresh;
          fs::remove(data / "device.key");  // made again through device.partial
          auto identity = zuvo_desktop_lib::recording::load_or_create_device(prog.app->data_folder, &fresh);
          EXPECT_TRUE(identity) << identity.error();
          auto sealed = prog.seal(run);
          EXPECT_TRUE(sealed) << sealed.error();
          auto marked = prog.mark(run, {{"outcome", "uploaded"}});
          EXPECT_TRUE(marked) << marked.error();
        },
        fifos));

    for (const auto& pl : planted) EXPECT_TRUE(pl->outside.intact()) << pl->path;
    // A plant still in place would read as the defaults, so getting the saved value back shows
    // that a regular file now stands there.
    EXPECT_EQ(meeting::load_meeting_settings(prog.app).detect_meetings, false);
    // The canary text is 15 bytes long, so 32 bytes cannot be the planted content moved into
    // place.
    EXPECT_EQ(read_bytes(data / "device.key").size(), 32u);
    EXPECT_TRUE(manifest_json(run)["sealedKey"].is_object());
    // States are stored indented by two spaces. The size limit tested further down depends on this
    // form.
    EXPECT_EQ(read_bytes(run / "upload.json"), "{\n  \"outcome\": \"uploaded\"\n}");
    for (const fs::path& gone : {config / "settings.json.partial", data / "device.partial",
                                 run / "recording.json.partial", run / "upload.json.partial"}) {
      // symlink_status looks at the name itself, so a link left behind is found even when its
      // target is gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    }
  }
}

// island.json is written in place at every move of the island, on the window thread.
TEST(PlantedFiles, IslandJsonIsWrittenInPlaceOrMadeAnewNeverThroughAPlant) {
  const island::Placement placement{1500.0, 200.0, std::string("screen")};
  const std::string text = R"({"x":1500.0,"y":200.0,"monitor":"screen"})";
  for (const Plant p : kEveryPlant) {
    SCOPED_TRACE(plant_name(p));
    Program prog;
    const fs::path file = prog.config.path() / "island.json";
    write_text(file, "{}");
    Planted planted(p, file, "outside content");
    // Starts at a value other than 0, so that a save which did not finish is not taken for a
    // success.
    int saved = -1;
    EXPECT_TRUE(finishes_within([&] { saved = island::save_placement_file(file, placement); }, {file}));
    EXPECT_EQ(saved, 0);
    EXPECT_TRUE(planted.outside.intact());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(read_bytes(file), text);
  }
  // A lone regular file is rewritten in place (the same file, truncated); a missing folder is made.
  Program prog;
  const fs::path file = prog.config.path() / "island.json";
  // The new text has 41 bytes. Without truncation 59 of these spaces would remain after it, which
  // a JSON reader would skip, hence the comparison of bytes below.
  write_text(file, std::string(100, ' '));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_EQ(island::save_placement_file(file, placement), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Writing a temporary and renaming it over the file would give another inode.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_bytes(file), text);
  const fs::path nested = prog.config.path() / "a" / "b" / "island.json";
  ASSERT_EQ(island::save_placement_file(nested, placement), 0);
  EXPECT_EQ(read_bytes(nested), text);
}

// Here the plants go in during a run, between its start and its first audio, so it is the writer
// of the pieces that meets them.
TEST(PlantedFiles, ThePieceWriterMakesItsFilesAnew) {
  for (const Plant p : {Plant::SymbolicLink, Plant::HardLink, Plant::Fifo}) {
    SCOPED_TRACE(plant_name(p));
    Program prog;
    Script script;
    const fs::path run = prog.start(script);
    // The script has delivered nothing so far, so the first piece can still be beaten to its name.
    Planted piece(p, run / "0000.acp", "outside content");
    Planted record(p, run / "recording.json.partial", "outside content");
    EXPECT_TRUE(finishes_within([&] { prog.finish(script); }, {piece.path, record.path}));
    EXPECT_TRUE(piece.outside.intact());
    EXPECT_TRUE(record.outside.intact());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run / "0000.acp")));
    const auto m = manifest_json(run);
    ASSERT_EQ(m["pieces"].size(), 1u);
    // The size in the record is that of the new file, so the record and the piece on disk belong
    // together.
    EXPECT_EQ(m["pieces"][0]["bytes"], fs::file_size(run / "0000.acp"));
  }
}

TEST(PlantedFiles, ARunFolderSwappedForALinkDuringTheRunRedirectsNothing) {
  Program prog;
  Outside outside("outside content");
  Script script;
  const fs::path run = prog.start(script);
  const fs::path moved = run.string() + "-moved";
  fs::rename(run, moved);
  // The run's path now leads to the outside folder. Anything the run still opened by its full path
  // would land there.
  fs::create_directory_symlink(outside.dir(), run);
  prog.finish(script);

  EXPECT_TRUE(outside.intact());
  const auto m = manifest_json(moved);
  // The closing record reached the moved folder too, so the run holds on to the folder it made and
  // not to its name.
  EXPECT_TRUE(m["finishedAtMs"].is_number());
  ASSERT_EQ(m["pieces"].size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(moved / "0000.acp"));

  // The link is no run folder for the commands either.
  EXPECT_EQ(prog.mark(run, json::object()).error(), "Not a recording folder.");
  EXPECT_EQ(prog.piece(run).error(), "Not a recording folder.");
  EXPECT_TRUE(outside.intact());
}

TEST(PlantedFiles, LinksToRunFoldersAreNotListed) {
  Program prog;
  const fs::path run = prog.record_run();
  Outside outside("outside content");
  // A complete run in the wrong place: just its location tells it from a real one. It is copied
  // before the mark below and so has no upload state.
  fs::copy(run, outside.dir() / "copy");
  fs::create_directory_symlink(run, prog.program.recordings_dir() / "again");
  fs::create_directory_symlink(outside.dir() / "copy", prog.program.recordings_dir() / "elsewhere");
  ASSERT_TRUE(prog.mark(run, {{"outcome", "uploaded"}}));
  ASSERT_FALSE(prog.mark(outside.dir() / "copy", json::object()));

  // Were "elsewhere" followed, the unmarked copy would be waiting here. Were "again" followed, the
  // run would be listed twice among the kept ones.
  EXPECT_EQ(prog.waiting(), json::array());
  auto kept = prog.program.run(cmd::upload_kept(prog.app, json::object()));
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0]["dir"], run.string());
}

TEST(PlantedFiles, FilesNestedTooDeepReadAsUnreadable) {
  struct Case {
    const char* what;
    std::string text;
  };
  // For example, arrays(2) is "[[]]". A reader that recursed once per level would run out of stack
  // on the large depths.
  const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const Case cases[] = {
      {"500,000 levels", arrays(500'000)},
      {"1,000,000 levels", arrays(1'000'000)},
      {"129 levels under a key that is skipped", R"({"detectMeetings":false,"x":)" + arrays(128) + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Program prog;
    write_text(prog.config.path() / "settings.json", c.text);
    write_text(prog.config.path() / "island.json", c.text);
    // In the third case a readable detectMeetings comes before the deep value. The whole file is
    // still refused, so that value is not kept.
    EXPECT_EQ(meeting::load_meeting_settings(prog.app), meeting::Settings{});
    EXPECT_EQ(island::load_placement(prog.app), std::nullopt);
  }
  // The deepest the readers take.
  Program prog;
  // The object is one level and the arrays are 127, which makes 128. One array more is the refused
  // case above.
  write_text(prog.config.path() / "settings.json", R"({"detectMeetings":false,"x":)" + arrays(127) + "}");
  EXPECT_FALSE(meeting::load_meeting_settings(prog.app).detect_meetings);

  // An upload state too deep to be one is no state.
  const fs::path run = prog.record_run();
  for (std::size_t depth : {33u, 500'000u}) {
    // The object counts as the first level, hence depth - 1 arrays: 33 levels are the object and
    // 32 arrays.
    write_text(run / "upload.json", R"({"outcome":"uploaded","x":)" + arrays(depth - 1) + "}");
    const json rows = prog.waiting();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["state"], nullptr);
  }
  // With 31 arrays the state is 32 levels deep and is accepted, so its outcome counts and the run
  // no longer waits.
  write_text(run / "upload.json", R"({"outcome":"uploaded","x":)" + arrays(31) + "}");
  EXPECT_EQ(prog.waiting(), json::array());
}

TEST(PlantedFiles, UploadStatesAreBoundedInDepthAndSize) {
  Program prog;
  const fs::path run = prog.record_run();
  // Leaves a small valid state behind, against which the refused calls are compared.
  ASSERT_TRUE(prog.mark(run, {{"outcome", nullptr}}));
  const std::string before = read_bytes(run / "upload.json");

  const auto nested = [](std::size_t depth, nlohmann::json inner) {
    // Wraps `inner` depth - 1 times and the object adds the last level; levels inside `inner` come
    // on top. So nested(32, 1) has 32 levels, and nested(32, []) has 33.
    for (std::size_t i = 1; i < depth; ++i) inner = nlohmann::json::array({std::move(inner)});
    return nlohmann::json{{"x", std::move(inner)}};
  };
  // 30 levels holding 300,000 zeros: 600 KB asked, about 19 MB once indented.
  nlohmann::json wide = nlohmann::json::array();
  // At level 30 each zero is written with 60 spaces, a comma and a line break, 63 bytes instead of
  // 2. Times 300,000 that is 18.9 MB, so the limit has to be measured on the text as stored.
  for (int i = 0; i < 300'000; ++i) wide.push_back(0);
  struct Case {
    const char* what;
    nlohmann::json state;
    const char* error;
  };
  const Case cases[] = {
      {"33 levels", nested(32, nlohmann::json::array()), "The upload state is nested too deeply."},
      {"1,000 levels", nested(1000, 1), "The upload state is nested too deeply."},
      {"amplified by indentation", nested(29, wide), "The upload state is too large."},
      {"17 strings of 1 MiB", {{"s", std::vector<std::string>(17, std::string(1 << 20, 'a'))}},
       "The upload state is too large."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto marked = prog.mark(run, c.state);
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error(), c.error);
    // A refusal leaves the earlier state byte for byte and no temporary beside it.
    EXPECT_EQ(read_bytes(run / "upload.json"), before);
    EXPECT_FALSE(fs::exists(run / "upload.json.partial"));
  }
  // The bounds themselves are taken.
  ASSERT_TRUE(prog.mark(run, nested(32, 1)));
  ASSERT_TRUE(prog.mark(run, {{"s", std::vector<std::string>(15, std::string(1 << 20, 'a'))}}));
  // The strings alone make up 15 MiB; quotes, commas and indentation push the file just above
  // that.
  EXPECT_GT(fs::file_size(run / "upload.json"), std::uintmax_t{15} << 20);
}
