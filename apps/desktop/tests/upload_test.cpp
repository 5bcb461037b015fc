// The recordings folder and its upload bookkeeping on run folders made by real runs over
// scripted captures: waiting, marked, kept and forgotten folders, the folder and piece-name
// rules, upload.json's text, and sealing a run's key (opened by Python's cryptography package).
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <sstream>

#include "desktop_support.hpp"
#include "zuvo/desktop/commands.hpp"
#include "zuvo/desktop/upload.hpp"
#include "zuvo/seal/keys.hpp"

namespace {

using namespace zuvo_desktop_lib::desktop_testing;
namespace cmd = zuvo_desktop_lib::commands;
namespace upload = zuvo_desktop_lib::upload;
using json = nlohmann::ordered_json;
using zuvo_recorder::run_testing::read_file;

// Answers a path that exists but isn't a real folder directly inside the recordings folder. A path
// that leads nowhere gets kNoSuchFile instead, so the tables below tell a refusal from a missing
// folder.
constexpr const char* kNotAFolder = "Not a recording folder.";
constexpr const char* kNoSuchFile = "No such file or directory (os error 2)";

// A file that can't be opened reads as an empty string, so a comparison with expected text fails
// without a separate existence check.
std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed by the end
// of the statement and the next line can read the file. Text goes to disk unchanged, including
// invalid UTF-8.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The keys in stored order. ordered_json keeps the order of the parsed text, so comparing this
// list checks the order of a row's keys as well as their names.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// Records one run of `blocks` tenths of a second and stops it; the run's folder.
fs::path record_run(TestProgram& program, int blocks, const char* source = "mic") {
  // The script has to be handed to the starter before program.start, because the start takes its
  // capture from there.
  Script script;
  script.tones(blocks);
  program.starter->add(script.take());
  auto started = program.start({{"source", source}});
  if (!started) {
    ADD_FAILURE() << started.error();
    // An empty path after a failed start; the failure is already recorded, so the caller's own
    // checks only add to it.
    return {};
  }
  // Waits until the queued blocks have been handled, so the stop can't cut the run short. This is
  // what makes durations exact: 3 blocks give 300 ms.
  script.wait_handled();
  auto stopped = program.stop();
  // A failed stop is reported, but the folder is still returned because the start did create it.
  if (!stopped) ADD_FAILURE() << stopped.error();
  return (*started)["dir"].get<std::string>();
}

// The program's commands, as the dispatcher calls them.
struct Commands {
  // Held by reference, so the program must outlive this object.
  TestProgram& p;

  // The answer's text parts joined and read back.
  cmd::Answer waiting() {
    // The listings and forget hand back work that p.run carries to its end, while mark, piece and
    // seal return their answer directly.
    auto parts = p.run(cmd::upload_waiting(p.app, nlohmann::json::object()));
    if (!parts) return zuvo::Err{std::move(parts).error()};
    std::string text;
    for (const auto& part : *parts) text += part;
    // Throws when the joined parts are not valid JSON, so a badly assembled answer fails the test.
    // Parsing as ordered_json keeps the key order that keys_of looks at.
    return json::parse(text);
  }
  cmd::Answer kept() { return p.run(cmd::upload_kept(p.app, nlohmann::json::object())); }
  // The state arrives as nlohmann::json, whose objects are sorted by key, so the order written in
  // a test's braces is gone before the command sees it.
  cmd::Answer mark(const fs::path& dir, nlohmann::json state) {
    return cmd::upload_mark(p.app, {{"dir", dir.string()}, {"state", std::move(state)}});
  }
  cmd::Answer forget(const fs::path& dir) { return p.run(cmd::upload_forget(p.app, {{"dir", dir.string()}})); }
  // seq is a plain int so that tests can send values a u16 can't hold, such as -1 and 65536.
  cmd::BytesAnswer piece(const fs::path& dir, int seq) {
    return cmd::upload_piece(p.app, {{"dir", dir.string()}, {"seq", seq}});
  }
  cmd::Answer seal(const fs::path& dir, std::uint32_t version, const std::string& public_key) {
    return cmd::seal_recording_key(p.app, {{"dir", dir.string()}, {"keyVersion", version}, {"publicKey", public_key}});
  }
};

// Keeps the rows' order, so comparing the result also checks how the command sorted them.
std::vector<std::string> dirs_of(const json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["dir"]);
  return out;
}

// Runs the key opener; its first output line.
std::string run_opener(const std::string& args) {
  // stderr joins stdout so that a Python error shows up in the failed comparison. The shell splits
  // `args` at spaces, so no single argument may contain one.
  const std::string command = std::string(ZUVO_PYTHON) + " " + ZUVO_UPLOAD_OPEN_SEALED + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  // Failures come back as ordinary text; callers compare with "ok" or check a length, so this text
  // fails them and shows the cause.
  if (!pipe) return "popen failed";
  std::string out;
  // A line longer than the buffer arrives in several reads and is joined in `out`. Output is read
  // to its end before pclose, and the exit status isn't looked at: the first line alone decides.
  std::array<char, 512> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
  ::pclose(pipe);
  if (const auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
  return out;
}

// The private half goes back to the opener on its command line as hex; the public half goes to the
// seal command as base64.
struct MasterKey {
  std::string private_hex;
  std::string public_b64;
};

MasterKey new_master_key() {
  // Expects two words separated by white space, private key first. If the opener fails, the words
  // of its message land in the fields, which is why the sealing test checks for 64 hex characters
  // before going on.
  std::istringstream in(run_opener("keygen"));
  MasterKey key;
  in >> key.private_hex >> key.public_b64;
  return key;
}

// A copy of a run folder under another name, its record changed by `change`.
fs::path copy_run(const fs::path& from, const fs::path& to,
                  const std::function<void(zuvo_desktop_lib::recording::Manifest&)>& change = nullptr) {
  // The whole folder is copied first, with upload.json if there is one, so a copy of a settled run
  // is settled too. Without `change` the record stays the same byte for byte; with it, the record
  // is read and written anew.
  fs::copy(from, to, fs::copy_options::recursive);
  if (change) {
    auto m = zuvo_desktop_lib::recording::read_manifest(to);
    EXPECT_TRUE(m);
    change(*m);
    EXPECT_TRUE(zuvo_desktop_lib::recording::write_manifest(*m, to));
  }
  return to;
}

// ---- the life of a run folder ---------------------------------------------------------------

TEST(Upload, ARunFolderFromWaitingToForgotten) {
  TestProgram program;
  Commands c{program};

  // Before the first run there is no recordings folder: empty lists, and the path all the same.
  EXPECT_EQ(cmd::recordings_dir(program.app, nlohmann::json::object()).value(), json(program.recordings_dir().string()));
  // Asking for the path must not create the folder, or the empty lists below would be tested
  // against an existing folder.
  EXPECT_FALSE(fs::exists(program.recordings_dir()));
  EXPECT_EQ(c.waiting().value(), json::array());
  EXPECT_EQ(c.kept().value(), json::array());

  const fs::path a = record_run(program, 3, "mic");
  const fs::path b = record_run(program, 2, "mic_and_system");
  // The id is read from the data folder's own file, so the rows are checked against a source other
  // than the run's record.
  const std::string device_id = nlohmann::json::parse(text_of(program.data_dir.path() / "device.json"))["deviceId"];

  auto waiting = c.waiting();
  ASSERT_TRUE(waiting) << waiting.error();
  ASSERT_EQ(waiting->size(), 2u);
  for (const auto& row : *waiting) {
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"dir", "recordingId", "deviceId", "run", "source", "mime",
                                                      "startedAtMs", "durationMs", "pieces", "state"}));
    const fs::path dir = row["dir"].get<std::string>();
    // Rows are matched by folder and not by position, since two runs may start in the same
    // millisecond and then have no fixed order.
    ASSERT_TRUE(dir == a || dir == b) << dir;
    const json m = manifest_json(dir);
    EXPECT_EQ(row["recordingId"], m["recordingId"]);
    EXPECT_EQ(row["deviceId"], device_id);
    EXPECT_EQ(row["run"], 0);
    EXPECT_EQ(row["source"], dir == a ? "mic" : "mic_and_system");
    EXPECT_EQ(row["mime"], "audio/ogg;codecs=opus");
    EXPECT_EQ(row["startedAtMs"], m["startedAtMs"]);
    // Three and two blocks of 100 ms each. Both runs are far shorter than a 30-second piece, so
    // each has just the one piece that the stop wrote.
    EXPECT_EQ(row["durationMs"], dir == a ? 300 : 200);
    EXPECT_EQ(row["pieces"], 1);
    EXPECT_TRUE(row["state"].is_null());
  }
  // Oldest first; equal start times are allowed.
  EXPECT_LE((*waiting)[0]["startedAtMs"].get<std::uint64_t>(), (*waiting)[1]["startedAtMs"].get<std::uint64_t>());

  // The piece's bytes as they are on disk.
  auto bytes = c.piece(a, 0);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, read_file(a / "0000.acp"));
  EXPECT_GT(bytes->size(), 56u);
  // Piece 0 is the only one in the record, so 1 is the first number past the end.
  EXPECT_EQ(c.piece(a, 1).error(), "No such piece.");

  // Progress without an outcome keeps the folder waiting, with its state in the row.
  ASSERT_EQ(c.mark(a, {{"sent", {0}}}).value(), json(nullptr));
  waiting = c.waiting();
  ASSERT_EQ(waiting->size(), 2u);
  for (const auto& row : *waiting)
    EXPECT_EQ(row["state"], row["dir"] == a.string() ? json({{"sent", {0}}}) : json(nullptr));
  EXPECT_EQ(c.kept().value(), json::array());

  // An outcome settles it: kept, with its size, no longer waiting.
  ASSERT_TRUE(c.mark(a, {{"sent", {0}}, {"outcome", "uploaded"}}));
  // Only `a` was marked, so `b` remains as the single waiting row.
  EXPECT_EQ(dirs_of(c.waiting().value()), std::vector<std::string>{b.string()});
  auto kept = c.kept();
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->size(), 1u);
  const json& row = (*kept)[0];
  EXPECT_EQ(keys_of(row), (std::vector<std::string>{"dir", "recordingId", "startedAtMs", "bytes", "state"}));
  EXPECT_EQ(row["dir"], a.string());
  EXPECT_EQ(row["recordingId"], manifest_json(a)["recordingId"]);
  EXPECT_EQ(row["startedAtMs"], manifest_json(a)["startedAtMs"]);
  // The size is the sum of exactly these three files, so a temporary file left behind by the mark
  // would show up here as extra bytes.
  EXPECT_EQ(row["bytes"], fs::file_size(a / "recording.json") + fs::file_size(a / "0000.acp") + fs::file_size(a / "upload.json"));
  // ordered_json compares objects in order, so this also shows that the stored state is sorted:
  // `outcome` comes before `sent`, though the mark named them the other way round.
  EXPECT_EQ(row["state"], json({{"outcome", "uploaded"}, {"sent", {0}}}));

  // Only a settled folder may go.
  EXPECT_EQ(c.forget(b).error(), "Not settled: it still waits to be sent.");
  EXPECT_TRUE(fs::exists(b / "0000.acp"));
  ASSERT_EQ(c.forget(a).value(), json(nullptr));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(c.kept().value(), json::array());
  EXPECT_EQ(dirs_of(c.waiting().value()), std::vector<std::string>{b.string()});
  // Forgetting twice is an error: the folder is looked up first and no longer exists.
  EXPECT_EQ(c.forget(a).error(), kNoSuchFile);
}

TEST(Upload, TheRecordingBeingMadeIsNeitherWaitingNorForgotten) {
  TestProgram program;
  Commands c{program};
  const fs::path first = record_run(program, 2);
  ASSERT_EQ(c.waiting()->size(), 1u);

  // A second run of the same recording.
  Script script;
  // The capture is queued with no sound in it yet, so the run can start and stay open while the
  // commands are tried.
  program.starter->add(script.take());
  // Joins the new run to the first one's recording: same id, run number 1, and a start at 200 ms,
  // where the first run's two blocks ended. The key is 32 bytes in base64.
  const nlohmann::json into = {{"recordingId", manifest_json(first)["recordingId"]},
                               {"run", 1},
                               {"key", zuvo_seal::encode_base64(std::vector<std::uint8_t>(32, 7))},
                               {"fromMs", 200},
                               {"title", "Standup"}};
  auto started = program.start({{"source", "mic"}, {"into", into}});
  ASSERT_TRUE(started) << started.error();
  const fs::path second = (*started)["dir"].get<std::string>();
  script.tones(1);
  script.wait_handled();

  EXPECT_EQ(c.waiting().value(), json::array()) << "the first run belongs to the recording being made";
  // Marking is allowed while the recording runs. Both folders are settled here, so the refusals
  // below can only come from the running recording.
  ASSERT_TRUE(c.mark(first, {{"outcome", "uploaded"}}));
  ASSERT_TRUE(c.mark(second, {{"outcome", "uploaded"}}));
  // The first run is finished, but it shares its recording id with the running one. The check
  // therefore goes by recording and not by folder.
  EXPECT_EQ(c.forget(first).error(), "Being recorded.");
  EXPECT_EQ(c.forget(second).error(), "Being recorded.");
  EXPECT_TRUE(fs::exists(first / "0000.acp"));
  EXPECT_TRUE(fs::exists(second / "recording.json"));
  EXPECT_EQ(c.kept()->size(), 2u) << "the running recording plays no part in the kept list";

  ASSERT_TRUE(program.stop());
  // A mark replaces the whole state and doesn't merge into it: the empty object drops the outcome,
  // so the second run waits again while the first stays settled.
  ASSERT_TRUE(c.mark(second, nlohmann::json::object()));
  EXPECT_EQ(dirs_of(c.waiting().value()), std::vector<std::string>{second.string()});
  EXPECT_EQ(c.forget(first).value(), json(nullptr));
  EXPECT_FALSE(fs::exists(first));
}

TEST(Upload, WithoutADataFolderEveryCommandAnswersTheResolversError) {
  TestProgram program;
  // A copy of the services with only the folder resolver replaced; program.app keeps its own.
  auto services = std::make_shared<zuvo_desktop_lib::AppServices>(*program.app);
  services->data_folder = []() -> zuvo::Result<fs::path> { return zuvo::Err{std::string("no home folder")}; };
  const zuvo_desktop_lib::AppHandle app = services;
  // The arguments below are complete but would fail later checks: this path is no run folder and
  // the public key is empty. Getting the resolver's error shows that the data folder is resolved
  // before either is judged.
  const nlohmann::json dir = {{"dir", program.recordings_dir().string()}};
  const nlohmann::json seal = {{"dir", program.recordings_dir().string()}, {"keyVersion", 1}, {"publicKey", ""}};
  const nlohmann::json piece = {{"dir", program.recordings_dir().string()}, {"seq", 0}};
  const nlohmann::json mark = {{"dir", program.recordings_dir().string()}, {"state", nlohmann::json::object()}};
  EXPECT_EQ(cmd::recordings_dir(app, {}).error(), "no home folder");
  EXPECT_EQ(program.run(cmd::upload_waiting(app, {})).error(), "no home folder");
  EXPECT_EQ(program.run(cmd::upload_kept(app, {})).error(), "no home folder");
  EXPECT_EQ(program.run(cmd::upload_forget(app, dir)).error(), "no home folder");
  EXPECT_EQ(cmd::upload_piece(app, piece).error(), "no home folder");
  EXPECT_EQ(cmd::upload_mark(app, mark).error(), "no home folder");
  EXPECT_EQ(cmd::seal_recording_key(app, seal).error(), "no home folder");
}

// ---- what the page may name -----------------------------------------------------------------

TEST(Upload, OnlyDirectRunFoldersOfTheRecordingsFolderAreAccepted) {
  TestProgram program;
  Commands c{program};
  const fs::path run = record_run(program, 1);
  // Settled on purpose: forget would otherwise refuse the copies as still waiting, and the test
  // would not show that the path itself is what stops it.
  ASSERT_TRUE(c.mark(run, {{"outcome", "uploaded"}}));
  const std::string record = text_of(run / "recording.json");

  // Look-alike run folders, settled, where none of the commands may reach.
  TempDir elsewhere;
  const fs::path outside = copy_run(run, elsewhere.path() / "outside");
  // Copied outside first and then moved in, so that the recursive copy never writes into the
  // folder it is reading.
  const fs::path nested = copy_run(run, elsewhere.path() / "tmp-nested");
  fs::rename(nested, run / "nested");
  fs::create_directory_symlink(outside, program.recordings_dir() / "link-out");
  // Gives the recordings folder itself a record, so it can't be refused merely for lacking one.
  write_text(program.recordings_dir() / "recording.json", record);

  const MasterKey master = new_master_key();
  // Paths are resolved as the file system does it, not by editing the text. In `link-out/../<run>`
  // the link is followed first, so `..` means the parent of `outside`, which has no folder of that
  // name: no such file. Dropping `link-out/..` from the text would have named the real run.
  // `run/..` resolves to the recordings folder, which is no run either.
  const struct {
    fs::path dir;
    std::string error;
  } cases[] = {
      {outside, kNotAFolder},
      {program.recordings_dir(), kNotAFolder},
      {program.recordings_dir().string() + "/", kNotAFolder},
      {run / "..", kNotAFolder},
      {run / "nested", kNotAFolder},
      {program.recordings_dir() / "link-out", kNotAFolder},
      {program.recordings_dir() / "link-out" / ".." / fs::path(run).filename(), kNoSuchFile},
      {program.recordings_dir() / "missing", kNoSuchFile},
  };
  // The four commands must give the same error for a path, so they have to share one rule. The
  // mark's outcome `changed` would be visible in upload.json if it got through.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.dir.string());
    EXPECT_EQ(c.mark(k.dir, {{"outcome", "changed"}}).error(), k.error);
    EXPECT_EQ(c.piece(k.dir, 0).error(), k.error);
    EXPECT_EQ(c.forget(k.dir).error(), k.error);
    EXPECT_EQ(c.seal(k.dir, 1, master.public_b64).error(), k.error);
  }
  // Nothing was written, sealed or deleted anywhere.
  for (const fs::path& dir : {outside, run / "nested", run}) {
    EXPECT_EQ(text_of(dir / "upload.json"), "{\n  \"outcome\": \"uploaded\"\n}") << dir;
    EXPECT_EQ(text_of(dir / "recording.json"), record) << dir;
    EXPECT_TRUE(fs::exists(dir / "0000.acp")) << dir;
  }
  EXPECT_FALSE(fs::exists(program.recordings_dir() / "upload.json"));

  // A relative path, and one that wanders through ".." back into a run, name the run itself.
  const fs::path relative = fs::relative(run, fs::current_path());
  ASSERT_TRUE(relative.is_relative());
  EXPECT_EQ(c.mark(relative, {{"outcome", "relative"}}).value(), json(nullptr));
  // `nested` is a real folder, so its `..` is the run itself. The path is judged by where it ends
  // and not by whether it contains `..`.
  EXPECT_EQ(c.mark(run / "nested" / "..", {{"outcome", "dotdot"}}).value(), json(nullptr));
  EXPECT_EQ(text_of(run / "upload.json"), "{\n  \"outcome\": \"dotdot\"\n}");
}

TEST(Upload, PieceNamesFromTheRecordAreConfinedToTheFolder) {
  TestProgram program;
  Commands c{program};
  const fs::path run = record_run(program, 1);
  TempDir elsewhere;
  write_text(elsewhere.path() / "secret", "secret");
  // Files that a refused name would otherwise reach.
  write_text(program.recordings_dir() / "outside.acp", "outside");
  fs::create_directory(run / "sub");
  write_text(run / "sub" / "0000.acp", "sub");
  // On Linux a backslash is an ordinary character, so this is one file directly inside the run.
  // Its name is refused all the same.
  write_text(run / "sub\\0000.acp", "backslash");
  write_text(run / ".0000.acp", "hidden");
  fs::create_symlink(elsewhere.path() / "secret", run / "link.acp");

  auto m = zuvo_desktop_lib::recording::read_manifest(run);
  ASSERT_TRUE(m);
  // A copy, not a reference, because the push_back calls below may move the vector's elements.
  const auto real = m->pieces[0];
  // The first seven entries take new numbers. The last repeats number 0 with a name that leaves
  // the folder, to show that a later duplicate can't take the place of the real piece.
  const std::vector<std::pair<std::uint16_t, std::string>> entries = {
      {1, "../outside.acp"}, {2, "sub/0000.acp"}, {3, "sub\\0000.acp"}, {4, ".0000.acp"},
      {5, ""},               {6, "link.acp"},     {7, "gone.acp"},      {0, "../outside.acp"}};
  for (const auto& [seq, file] : entries) m->pieces.push_back({seq, file, 0, 0, 0});
  ASSERT_TRUE(zuvo_desktop_lib::recording::write_manifest(*m, run));

  EXPECT_EQ(c.piece(run, 0).value(), read_file(run / real.file)) << "the first entry with the seq is served";
  // Refusals come at different stages. Entries 1 to 4 fail the name rule before a file is touched.
  // The empty name leads to the run folder itself and fails as a directory; the link fails because
  // it isn't followed. Numbers 8 and 65535 fit a u16 but aren't in the record, while 65536 and -1
  // are rejected as arguments.
  const struct {
    int seq;
    std::string error;
  } cases[] = {
      {1, "Not a piece file."},
      {2, "Not a piece file."},
      {3, "Not a piece file."},
      {4, "Not a piece file."},
      {5, "Is a directory (os error 21)"},
      {6, "Too many levels of symbolic links (os error 40)"},
      {7, kNoSuchFile},
      {8, "No such piece."},
      {65535, "No such piece."},
      {65536, "invalid args `seq` for command `upload_piece`: invalid value: integer `65536`, expected u16"},
      {-1, "invalid args `seq` for command `upload_piece`: invalid value: integer `-1`, expected u16"},
  };
  for (const auto& k : cases) EXPECT_EQ(c.piece(run, k.seq).error(), k.error) << "seq " << k.seq;
  EXPECT_EQ(cmd::upload_piece(program.app, {{"seq", 0}}).error(),
            "invalid args `dir` for command `upload_piece`: command upload_piece missing required key dir");

  // 0000.acp is still on disk, but pieces are found through the record alone, so without it there
  // is nothing to serve.
  fs::remove(run / "recording.json");
  EXPECT_EQ(c.piece(run, 0).error(), kNoSuchFile);
}

// ---- upload.json ----------------------------------------------------------------------------

TEST(Upload, TheStateIsStoredWithSortedKeysAndNumbersAsWritten) {
  TestProgram program;
  Commands c{program};
  const fs::path run = record_run(program, 1);
  // `stored` is null for the one case that is a list; its expected text stands in the loop.
  const struct {
    const char* sent;
    const char* stored;
  } cases[] = {
      {R"({"b":1,"a":{"d":true,"c":null}})", "{\n  \"a\": {\n    \"c\": null,\n    \"d\": true\n  },\n  \"b\": 1\n}"},
      {"{}", "{}"},
      {R"({"z":[],"y":{},"x":[1,[2,{"k":"v","j":false}]]})",
       "{\n  \"x\": [\n    1,\n    [\n      2,\n      {\n        \"j\": false,\n        \"k\": \"v\"\n      }\n    ]\n  ],\n"
       "  \"y\": {},\n  \"z\": []\n}"},
      // Byte order of the keys' UTF-8 text.
      {R"({"é":1,"z":2,"B":3,"a":4,"aa":5,"":6})",
       "{\n  \"\": 6,\n  \"B\": 3,\n  \"a\": 4,\n  \"aa\": 5,\n  \"z\": 2,\n  \"é\": 1\n}"},
      // Integers of up to 64 bits exactly.
      {R"({"u":18446744073709551615,"i":-9223372036854775808,"n":12345678901234567890,"z":0})",
       "{\n  \"i\": -9223372036854775808,\n  \"n\": 12345678901234567890,\n  \"u\": 18446744073709551615,\n  \"z\": 0\n}"},
      // Other numbers in their shortest exact form.
      {R"([0.1,1.5,100.0,1E2,0.30000000000000004,123456.789,2.5e-5,1e-7,-0.0,1e15,1e16,1e100,18446744073709551616])", nullptr},
      {R"({"s":"q\"b\\n\n\t\u0001/é"})", "{\n  \"s\": \"q\\\"b\\\\n\\n\\t\\u0001/é\"\n}"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sent);
    const auto state = nlohmann::json::parse(k.sent);
    // upload_mark takes only objects, so the list of numbers goes straight to the text writer.
    if (!state.is_object()) {
      // Whole doubles keep `.0`, so 1E2 becomes 100.0. Small and large values switch form at a
      // limit: 2.5e-5 is written out as 0.000025 but 1e-7 stays, and 1e15 is written out but 1e16
      // stays. 18446744073709551616 is one more than 64 bits can hold, so it is parsed as a double
      // and comes out as 1.8446744073709552e19.
      EXPECT_EQ(upload::upload_state_text(state).value(),
                "[\n  0.1,\n  1.5,\n  100.0,\n  100.0,\n  0.30000000000000004,\n  123456.789,\n  0.000025,\n  1e-7,\n"
                "  -0.0,\n  1000000000000000.0,\n  1e16,\n  1e100,\n  1.8446744073709552e19\n]");
      continue;
    }
    ASSERT_EQ(c.mark(run, state).value(), json(nullptr));
    EXPECT_EQ(text_of(run / "upload.json"), k.stored);
    // Reading back must give the value that was sent. Both sides are turned into sorted objects,
    // so only values count here; the order was checked in the text above.
    EXPECT_EQ(nlohmann::json(upload::read_upload_state(run)), nlohmann::json::parse(k.sent));
  }

  // Anything but an object is refused, and the stored state stays.
  const std::string before = text_of(run / "upload.json");
  for (const char* sent : {"null", "[1]", "\"text\"", "5", "true"}) {
    EXPECT_EQ(c.mark(run, nlohmann::json::parse(sent)).error(), "The upload state is an object.") << sent;
  }
  EXPECT_EQ(cmd::upload_mark(program.app, {{"dir", run.string()}}).error(),
            "invalid args `state` for command `upload_mark`: command upload_mark missing required key state");
  EXPECT_EQ(text_of(run / "upload.json"), before);

  // A write that fails leaves the earlier state; the temporary file is never written through a
  // link: a link in its place is removed and the temporary made anew.
  fs::create_directory(run / "upload.json.partial");
  EXPECT_EQ(c.mark(run, {{"outcome", "x"}}).error(), "Is a directory (os error 21)");
  EXPECT_EQ(text_of(run / "upload.json"), before);
  fs::remove(run / "upload.json.partial");
  TempDir elsewhere;
  write_text(elsewhere.path() / "target", "untouched");
  // If the temporary were opened through this link, the state would be written into `target`,
  // outside the recordings folder.
  fs::create_symlink(elsewhere.path() / "target", run / "upload.json.partial");
  EXPECT_EQ(c.mark(run, {{"outcome", "x"}}).value(), json(nullptr));
  EXPECT_EQ(text_of(elsewhere.path() / "target"), "untouched");
  EXPECT_EQ(text_of(run / "upload.json"), "{\n  \"outcome\": \"x\"\n}");
}

// upload_waiting copies each folder's state from its file as text, never building a tree of it: the
// page must read the very value that the tree of the file (read_upload_state) gives, and settled
// folders stay out, for every kind of text a file may hold.
TEST(Upload, WaitingStatesAreTheValuesTheFilesHold) {
  TestProgram program;
  Commands c{program};
  const fs::path run = record_run(program, 3);
  // `deep` nests exactly to the limit and `deeper` one level beyond it, so the text copier and the
  // tree reader have to draw the line at the same depth.
  const std::string deep = std::string(upload::UPLOAD_STATE_MAX_DEPTH, '[') + std::string(upload::UPLOAD_STATE_MAX_DEPTH, ']');
  const std::string deeper = "[" + deep + "]";
  // Extreme numbers, escapes, repeated keys with a null and a set outcome in either order,
  // outcomes of other types or inside inner values, a byte order mark, states that aren't objects,
  // and text that is cut short, followed by more, or not valid UTF-8. No result is listed, because
  // the tree reader decides what each should be.
  const std::string cases[] = {
      R"({"outcome":null,"b":[1,2.5,-0.0,0.0,1.0,1e308,-1e-308,18446744073709551615,-9223372036854775808,1.5e-7,12345678901234567890123,3.141592653589793],"a":{"d":"\u00e9\ud83d\ude00 é","c":"tab\there \"q\" \\ \/ \u0001\u001f\u007f"}})",
      R"({"outcome":"done","outcome":null,"x":1,"y":{"k":1},"x":{"z":[2]}})",
      R"({"outcome":null,"outcome":"done"})",
      R"({"outcome":"done"})",
      R"({"outcome":""})",
      R"({"outcome":5,"inner":{"outcome":"x"}})",
      R"([{"outcome":"x"}])",
      "\xEF\xBB\xBF \n\t{\"outcome\" : true , \"e\":{},\"f\":[], \"g\":[{}, [], null, false]}\r\n ",
      "{\n  \"outcome\": null,\n  \"n\": [\n    1,\n    2\n  ]\n}",
      R"("just text")",
      "7",
      deep,
      deeper,
      R"({"a":)",
      R"({} x)",
      "{\"a\":\"\xff\"}",
      R"({"a":"\ud800"})",
      "",
      "nul",
  };
  for (const std::string& text : cases) {
    // Cut to 120 characters because the nested cases may be long.
    SCOPED_TRACE(text.substr(0, 120));
    // Written directly, since upload_mark would refuse some of these texts and reformat the
    // others.
    write_text(run / "upload.json", text);
    const json tree = upload::read_upload_state(run);
    const json rows = c.waiting().value();
    // The same tree decides whether a row is expected at all, so a copier that judged the outcome
    // differently would fail here or at the size check below.
    if (upload::is_settled(tree)) {
      EXPECT_EQ(rows, json::array());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["state"], tree);
    // Equality alone is too loose for numbers: 1 equals 1.0 and -0.0 equals 0.0. The dumped text
    // tells them apart.
    EXPECT_EQ(rows[0]["state"].dump(), tree.dump());
  }
}

TEST(Upload, ListingsTakeOnlyTheFoldersTheyCanUse) {
  TestProgram program;
  Commands c{program};
  const fs::path base = record_run(program, 1);
  const fs::path root = program.recordings_dir();
  namespace rec = zuvo_desktop_lib::recording;

  // One copied run with its changes, and whether each list should show it. Both flags may be
  // false, but no folder in the table has both set.
  struct Folder {
    const char* name;
    std::uint64_t started;
    std::function<void(rec::Manifest&)> change;
    const char* state;  // upload.json's text, or none
    bool waiting;
    bool kept;
  };
  // Waiting needs pieces, a device id and no outcome; kept needs an outcome and a recording id,
  // but neither pieces nor a device. Only a string counts as an outcome, even an empty one: null,
  // 5, and an outcome inside a list leave the folder waiting. Several folders share a start time
  // on purpose, to test the order among equals.
  const std::vector<Folder> folders = {
      {"no-pieces", 10, [](rec::Manifest& m) { m.pieces.clear(); }, nullptr, false, false},
      {"no-pieces-settled", 10, [](rec::Manifest& m) { m.pieces.clear(); }, R"({"outcome":"x"})", false, true},
      {"no-device", 10, [](rec::Manifest& m) { m.device_id.reset(); }, nullptr, false, false},
      {"no-device-settled", 40, [](rec::Manifest& m) { m.device_id.reset(); }, R"({"outcome":"x"})", false, true},
      {"no-id-settled", 10, [](rec::Manifest& m) { m.recording_id.reset(); }, R"({"outcome":"x"})", false, false},
      {"outcome-null", 30, nullptr, R"({"outcome":null})", true, false},
      {"outcome-empty", 30, nullptr, R"({"outcome":""})", false, true},
      {"outcome-number", 30, nullptr, R"({"outcome":5})", true, false},
      {"state-list", 30, nullptr, R"([{"outcome":"x"}])", true, false},
      {"state-broken", 20, nullptr, R"({"outcome":"x")", true, false},
      {"late", 9000000000000000000u, nullptr, nullptr, true, false},
      {"multi", 5,
       [](rec::Manifest& m) {
         // The duration is the latest end among the pieces: 30000 + 1234 = 31234. It is neither
         // the sum of lengths (31244) nor the end of the last entry (5 + 10 = 15). Only 0000.acp
         // exists on disk, so the count comes from the record.
         m.pieces = {{0, "0000.acp", 0, 30000, 1}, {1, "0001.acp", 30000, 1234, 1}, {2, "0002.acp", 5, 10, 1}};
       },
       nullptr, true, false},
  };
  for (const auto& f : folders) {
    const fs::path dir = copy_run(base, root / f.name, [&](rec::Manifest& m) {
      // The start time is set for each copy, as they would otherwise all share that of the base
      // run.
      m.started_at_ms = f.started;
      if (f.change) f.change(m);
    });
    if (f.state) write_text(dir / "upload.json", f.state);
  }
  // The base run would itself be waiting and add a row that the table doesn't have.
  fs::remove_all(base);
  // Has an outcome but an unreadable record, so it belongs in neither list, and it must not make
  // the listing fail.
  fs::create_directory(root / "broken");
  write_text(root / "broken" / "recording.json", "{\"version\":1");
  write_text(root / "broken" / "upload.json", R"({"outcome":"x"})");
  write_text(root / "stray.acp", "not a folder");

  // Expected: ascending start, the listing's order among equal starts.
  std::vector<std::string> listing;
  // The order of a directory listing is unspecified, so it is read here to learn how equal start
  // times should fall. The folder must not change between this and the commands' own listings.
  for (const auto& e : fs::directory_iterator(root)) listing.push_back(e.path().filename().string());
  // Builds the expected paths for one column of the table, picked by a pointer to member: names in
  // listing order first, then sorted by start.
  auto expect = [&](bool Folder::*which) {
    std::vector<std::pair<std::uint64_t, std::string>> rows;
    for (const auto& name : listing)
      for (const auto& f : folders)
        if (name == f.name && f.*which) rows.emplace_back(f.started, (root / name).string());
    // A stable sort keeps the listing order among equal start times; a plain sort could swap them.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& r : rows) out.push_back(r.second);
    return out;
  };

  const json waiting = c.waiting().value();
  EXPECT_EQ(dirs_of(waiting), expect(&Folder::waiting));
  for (const auto& row : waiting) {
    const std::string name = fs::path(row["dir"].get<std::string>()).filename();
    if (name == "multi") {
      EXPECT_EQ(row["durationMs"], 31234);
      EXPECT_EQ(row["pieces"], 3);
    }
    if (name == "late") {
      EXPECT_EQ(row["startedAtMs"], 9000000000000000000u);
    }
    // A state that can't be read appears as null and the folder still waits, so broken text
    // doesn't hide a recording.
    const std::map<std::string, json> states = {{"outcome-null", json({{"outcome", nullptr}})},
                                                {"outcome-number", json({{"outcome", 5}})},
                                                {"state-list", json::parse(R"([{"outcome":"x"}])")},
                                                {"state-broken", json(nullptr)},
                                                {"late", json(nullptr)}};
    if (const auto it = states.find(name); it != states.end()) {
      EXPECT_EQ(row["state"], it->second) << name;
    }
  }
  const json kept = c.kept().value();
  EXPECT_EQ(dirs_of(kept), expect(&Folder::kept));
  for (const auto& row : kept) EXPECT_EQ(row["bytes"], upload::folder_size(row["dir"].get<std::string>()));

  // A recordings folder that cannot be listed fails both lists.
  fs::remove_all(root);
  write_text(root, "a file");
  EXPECT_EQ(c.waiting().error(), "Not a directory (os error 20)");
  EXPECT_EQ(c.kept().error(), "Not a directory (os error 20)");
}

TEST(Upload, FolderSizeCountsRegularFilesDirectlyInside) {
  TempDir dir;
  TempDir elsewhere;
  write_text(dir.path() / "a", std::string(10, 'a'));
  write_text(dir.path() / "b", "");
  write_text(dir.path() / "c", std::string(70000, 'c'));
  fs::create_directory(dir.path() / "sub");
  write_text(dir.path() / "sub" / "deep", std::string(500, 'd'));
  write_text(elsewhere.path() / "big", std::string(100000, 'b'));
  fs::create_symlink(elsewhere.path() / "big", dir.path() / "link");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  // Opening a FIFO for reading would block until a writer came, so the size has to be found
  // without opening the entries.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // 10 + 0 + 70000. The 500 bytes in `sub` and the 100000 behind the link are left out.
  EXPECT_EQ(upload::folder_size(dir.path()), 70010u);
  // A missing folder and a path that is a file both count as 0; folder_size has no way to report
  // an error.
  EXPECT_EQ(upload::folder_size(dir.path() / "missing"), 0u);
  EXPECT_EQ(upload::folder_size(dir.path() / "a"), 0u);
}

TEST(Upload, ForgettingRemovesLinksWithoutFollowingThem) {
  TestProgram program;
  Commands c{program};
  const fs::path run = record_run(program, 1);
  ASSERT_TRUE(c.mark(run, {{"outcome", "uploaded"}}));

  TempDir elsewhere;
  // Copied before the links are added, so this is a plain settled run that forget would accept if
  // it lay in the recordings folder.
  const fs::path outside = copy_run(run, elsewhere.path() / "outside-run");
  const fs::path keep = elsewhere.path() / "keep";
  fs::create_directory(keep);
  write_text(keep / "file", "keep me");
  write_text(elsewhere.path() / "lone", "keep me too");
  fs::create_directory_symlink(keep, run / "dir-link");
  fs::create_symlink(elsewhere.path() / "lone", run / "file-link");
  fs::create_symlink(run / "nothing", run / "dangling");
  // Two levels down with a link at the bottom, so that not following links is also tested inside
  // the recursion.
  fs::create_directories(run / "sub" / "deeper");
  write_text(run / "sub" / "deeper" / "f", "x");
  fs::create_directory_symlink(keep, run / "sub" / "deeper" / "link");
  ASSERT_EQ(::mkfifo((run / "sub" / "fifo").c_str(), 0600), 0);

  // A link in the recordings folder to a settled run elsewhere names that run: refused.
  fs::create_directory_symlink(outside, program.recordings_dir() / "alias");
  EXPECT_EQ(c.forget(program.recordings_dir() / "alias").error(), kNotAFolder);
  // The deleting itself refuses a folder that is a link, whatever it points to.
  fs::create_directory_symlink(run, program.recordings_dir() / "alias-in");
  // Called directly with the parent and the name, because the command would have resolved the link
  // to `run` before getting this far.
  EXPECT_EQ(upload::remove_folder_tree(program.recordings_dir(), "alias-in").error(), kNotAFolder);
  EXPECT_TRUE(fs::exists(run / "recording.json"));

  ASSERT_EQ(c.forget(run).value(), json(nullptr));
  // symlink_status doesn't follow links, so this also fails if a dangling link were left at the
  // path.
  EXPECT_FALSE(fs::exists(fs::symlink_status(run)));
  EXPECT_EQ(text_of(keep / "file"), "keep me");
  EXPECT_EQ(text_of(elsewhere.path() / "lone"), "keep me too");
  EXPECT_TRUE(fs::exists(outside / "0000.acp"));
  // The refused forget must not have removed the link either.
  EXPECT_TRUE(fs::is_symlink(program.recordings_dir() / "alias"));

  // A settled folder whose record is gone cannot be checked against the running recording.
  const fs::path second = record_run(program, 1);
  ASSERT_TRUE(c.mark(second, {{"outcome", "uploaded"}}));
  fs::remove(second / "recording.json");
  // Whether a folder belongs to the running recording is decided by the id in its record, so
  // without a record the forget fails and deletes nothing.
  EXPECT_EQ(c.forget(second).error(), kNoSuchFile);
  EXPECT_TRUE(fs::exists(second / "0000.acp"));
  EXPECT_EQ(program.run(cmd::upload_forget(program.app, nlohmann::json::object())).error(),
            "invalid args `dir` for command `upload_forget`: command upload_forget missing required key dir");
}

// ---- sealing the recording key --------------------------------------------------------------

TEST(Upload, TheSealedKeyOpensWithTheMasterPrivateKey) {
  TestProgram program;
  Commands c{program};
  const fs::path run = record_run(program, 2);
  const MasterKey master = new_master_key();
  // Stops here if the key opener didn't run; its output is then shown in place of the key.
  ASSERT_EQ(master.private_hex.size(), 64u) << master.private_hex;
  json before = manifest_json(run);

  auto sealed = c.seal(run, 7, master.public_b64);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(keys_of(*sealed), (std::vector<std::string>{"keyVersion", "sealed"}));
  EXPECT_EQ((*sealed)["keyVersion"], 7);
  EXPECT_EQ((*sealed)["sealed"].get<std::string>().size(), 108u);
  json after = manifest_json(run);
  EXPECT_EQ(after["sealedKey"], *sealed);
  // Puts the answer into the old record, so the comparison below allows this one change and no
  // other.
  before["sealedKey"] = *sealed;
  EXPECT_EQ(after, before) << "nothing else in the record changes";
  // The opener gets the run folder and the private key, so the sealed key is taken from disk and
  // not from the command's answer.
  EXPECT_EQ(run_opener("open " + master.private_hex + " " + run.string()), "ok");

  // Sealed again: a new ephemeral key, and the record keeps the latest.
  auto again = c.seal(run, 4294967295u, master.public_b64);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE((*again)["sealed"], (*sealed)["sealed"]);
  EXPECT_EQ(manifest_json(run)["sealedKey"], *again);
  EXPECT_EQ(run_opener("open " + master.private_hex + " " + run.string()), "ok");
}

TEST(Upload, SealingRefusals) {
  TestProgram program;
  Commands c{program};
  const fs::path run = record_run(program, 1);
  const MasterKey master = new_master_key();
  namespace rec = zuvo_desktop_lib::recording;
  auto b64 = [](std::size_t n, std::uint8_t v = 1) { return zuvo_seal::encode_base64(std::vector<std::uint8_t>(n, v)); };
  // A key wrapped on another device.
  const auto id = zuvo_seal::parse_uuid(manifest_json(run)["recordingId"].get<std::string>());
  const auto foreign = zuvo_seal::wrap_recording_key(std::vector<std::uint8_t>(32, 3), std::vector<std::uint8_t>(32, 4), *id);
  ASSERT_TRUE(foreign);

  const char* kBadMaster = "The master public key must be 32 bytes, base64.";
  // The first five cases pair a sound record with a bad public key, the others a good public key
  // with a changed record. 31 and 33 bytes sit on either side of the required 32; 32 zero bytes
  // pass the length check and are refused later, with another message. Local keys of 59 and 61
  // bytes both fail, so that length must be exact too.
  const struct {
    const char* name;
    std::function<void(rec::Manifest&)> change;
    std::string public_key;
    std::string error;
  } cases[] = {
      {"key-31", nullptr, b64(31), kBadMaster},
      {"key-33", nullptr, b64(33), kBadMaster},
      {"key-text", nullptr, "not*base64", kBadMaster},
      {"key-empty", nullptr, "", kBadMaster},
      {"key-small-order", nullptr, b64(32, 0), "the master public key is not usable"},
      {"id-null", [](rec::Manifest& m) { m.recording_id.reset(); }, master.public_b64, "This recording was not sealed."},
      {"id-text", [](rec::Manifest& m) { m.recording_id = "meeting"; }, master.public_b64, "This recording was not sealed."},
      {"local-null", [](rec::Manifest& m) { m.local_key.reset(); }, master.public_b64, "This recording has no local key."},
      {"local-text", [](rec::Manifest& m) { m.local_key = "***"; }, master.public_b64, "This recording has no local key."},
      {"local-59", [&](rec::Manifest& m) { m.local_key = b64(59); }, master.public_b64, "the piece is cut short"},
      {"local-61", [&](rec::Manifest& m) { m.local_key = b64(61); }, master.public_b64, "the piece is cut short"},
      {"local-foreign", [&](rec::Manifest& m) { m.local_key = zuvo_seal::encode_base64(*foreign); }, master.public_b64,
       "the piece or key failed authentication (wrong key, or changed bytes)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh copy per case inside the recordings folder, so the folder check passes and one
    // case's change can't affect the next.
    const fs::path dir = copy_run(run, program.recordings_dir() / k.name, k.change);
    const std::string record = text_of(dir / "recording.json");
    EXPECT_EQ(c.seal(dir, 1, k.public_key).error(), k.error);
    // A refused seal must leave the record as it was, byte for byte.
    EXPECT_EQ(text_of(dir / "recording.json"), record);
  }

  // The folder is tested before the key; the record is read after both.
  EXPECT_EQ(c.seal(program.recordings_dir(), 1, "").error(), kNotAFolder);
  fs::remove(run / "recording.json");
  EXPECT_EQ(c.seal(run, 1, "").error(), kBadMaster);
  EXPECT_EQ(c.seal(run, 1, master.public_b64).error(), kNoSuchFile);

  // Arguments are checked in the order dir, keyVersion, publicKey: the third case lacks the public
  // key as well, yet the error names the version. The run's record is already gone, so these
  // errors also come before it is read.
  const struct {
    nlohmann::json args;
    const char* error;
  } bad_args[] = {
      {{{"keyVersion", 1}, {"publicKey", ""}},
       "invalid args `dir` for command `seal_recording_key`: command seal_recording_key missing required key dir"},
      {{{"dir", run.string()}, {"keyVersion", -1}, {"publicKey", ""}},
       "invalid args `keyVersion` for command `seal_recording_key`: invalid value: integer `-1`, expected u32"},
      {{{"dir", run.string()}, {"keyVersion", 4294967296}},
       "invalid args `keyVersion` for command `seal_recording_key`: invalid value: integer `4294967296`, expected u32"},
      {{{"dir", run.string()}, {"keyVersion", 1}},
       "invalid args `publicKey` for command `seal_recording_key`: command seal_recording_key missing required key "
       "publicKey"},
  };
  for (const auto& k : bad_args) EXPECT_EQ(cmd::seal_recording_key(program.app, k.args).error(), k.error) << k.args.dump();
}

TEST(Upload, ASealedKeyStaysWhileThePieceWriterKeepsWriting) {
  TestProgram program;
  Commands c{program};
  const MasterKey master = new_master_key();
  Script script;
  program.starter->add(script.take());
  auto started = program.start({{"source", "mic"}});
  ASSERT_TRUE(started) << started.error();
  const fs::path run = (*started)["dir"].get<std::string>();

  // One whole 30-second piece, then the key is sealed while the run goes on.
  script.tones(305);
  // Without this wait the key might be sealed before the first piece is in the record, and the
  // test would no longer cover sealing between two pieces.
  program.shell->wait_for_event("recorder:piece");
  auto sealed = c.seal(run, 3, master.public_b64);
  ASSERT_TRUE(sealed) << sealed.error();
  // Another half second after the sealing, so the second piece holds one second of sound and is
  // written at the stop.
  script.tones(5);
  script.wait_handled();
  ASSERT_TRUE(program.stop());

  const json m = manifest_json(run);
  // The record was written again for the second piece and the end of the run. The sealed key
  // survives only if those writes keep what the seal command added.
  EXPECT_EQ(m["sealedKey"], *sealed);
  EXPECT_EQ(m["pieces"].size(), 2u);
  // A set finish time shows that the record really was rewritten after the sealing.
  EXPECT_FALSE(m["finishedAtMs"].is_null());
  EXPECT_EQ(run_opener("open " + master.private_hex + " " + run.string()), "ok");
}

}  // namespace
