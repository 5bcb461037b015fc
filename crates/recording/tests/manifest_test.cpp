/*
 * Checks the recording.json record: its exact layout on disk, what the reader accepts, the
 * messages it refuses with, and how writes behave when they fail or overlap. Records are built
 * with new_manifest or by hand, saved into a temporary folder, and compared as text or read back
 * and compared as values. Parser cases skip the disk and go straight to parse_manifest. The last
 * test runs two writers and a reader at once, because a run's pieces and its sealed key reach the
 * same file from different threads.
 */
#include "zuvo/recording/manifest.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_dir.hpp"

namespace zr = zuvo_desktop_lib::recording;
namespace fs = std::filesystem;
using zuvo_recording_test::slurp;
using zuvo_recording_test::spit;
using zuvo_recording_test::TempDir;

namespace {

// The two identifiers differ from each other, so swapped fields would show, and run is 4 because a
// record made without these parameters has run 0. The literals are well formed, which is why the
// parse results are opened unchecked.
zuvo_seal::SealParams seal_params() {
  zuvo_seal::SealParams p;
  p.recording_id = *zuvo_seal::parse_uuid("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
  p.device_id = *zuvo_seal::parse_uuid("0190a1b2-0000-7000-8000-000000000001");
  p.local_key = std::vector<std::uint8_t>(60, 0xAB);
  p.key = zuvo_seal::SecretBytes(32);
  p.run = 4;
  return p;
}

// A complete record on one line, as a base for the reader's table.
const std::string kValid =
    R"({"version":1,"recordingId":null,"deviceId":null,"run":0,"source":"mic","mime":"audio/ogg;codecs=opus",)"
    R"("startedAtMs":5,"finishedAtMs":null,"localKey":null,"sealedKey":null,"pieces":[]})";

}  // namespace

TEST(Manifest, FirstRecordOfARunIsWrittenInTheFileLayout) {
  TempDir dir;
  const auto seal = seal_params();
  const zr::Manifest m = zr::new_manifest(zr::RecordingSource::MicAndSystem, &seal, 1718000000123);
  ASSERT_TRUE(zr::write_manifest(m, dir.path()));
  const std::string local = zuvo_seal::encode_base64(seal.local_key);
  // Compared byte for byte: two-space indent, keys in this order, absent values written as null,
  // an empty list as "[]" and no line break at the end.
  EXPECT_EQ(slurp(dir.path() / "recording.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"recordingId\": \"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b\",\n"
            "  \"deviceId\": \"0190a1b2-0000-7000-8000-000000000001\",\n"
            "  \"run\": 4,\n"
            "  \"source\": \"mic_and_system\",\n"
            "  \"mime\": \"audio/ogg;codecs=opus\",\n"
            "  \"startedAtMs\": 1718000000123,\n"
            "  \"finishedAtMs\": null,\n"
            "  \"localKey\": \"" + local + "\",\n"
            "  \"sealedKey\": null,\n"
            "  \"pieces\": []\n"
            "}");
  // Success means the temporary file has been renamed into place, so nothing is left under its
  // name.
  EXPECT_FALSE(fs::exists(dir.path() / "recording.json.partial"));
  auto read = zr::read_manifest(dir.path());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, m);

  // A null pointer in place of the seal parameters leaves all the optional fields empty and run at
  // 0.
  const zr::Manifest plain = zr::new_manifest(zr::RecordingSource::Mic, nullptr, 7);
  EXPECT_FALSE(plain.recording_id || plain.device_id || plain.local_key || plain.sealed_key || plain.finished_at_ms);
  EXPECT_EQ(plain.run, 0);
}

TEST(Manifest, PiecesAndSealedKeyRoundTrip) {
  TempDir dir;
  zr::Manifest m = zr::new_manifest(zr::RecordingSource::Mic, nullptr, 1);
  // The values are seq, file, start, duration and bytes; the second piece starts at 30000, where
  // the first one ends.
  m.pieces = {{0, "0000.acp", 0, 30000, 240000}, {1, "0001.acp", 30000, 1234, 9000}};
  m.sealed_key = zr::SealedKey{7, std::string(107, 'A') + "="};
  m.finished_at_ms = 99;
  // Holds a quote and a backslash, so the round trip works only if the writer escapes both and the
  // reader undoes it.
  m.recording_id = "t\"ab\\";
  ASSERT_TRUE(zr::write_manifest(m, dir.path()));
  const std::string text = slurp(dir.path() / "recording.json");
  // Checks the indent of nested objects, which grows by two spaces a level: four for the fields of
  // sealedKey, six for those of a piece inside the list.
  EXPECT_NE(text.find("  \"sealedKey\": {\n    \"keyVersion\": 7,\n    \"sealed\": \""), std::string::npos);
  EXPECT_NE(text.find("  \"pieces\": [\n    {\n      \"seq\": 0,\n      \"file\": \"0000.acp\",\n"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  auto read = zr::read_manifest(dir.path());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, m);
}

TEST(Manifest, ReaderAcceptsAbsentOptionalsExtraKeysAndTheListForm) {
  // The first text leaves the optional fields out. The second adds unknown keys and gives the
  // source as an object with one null member. The third lists all eleven fields by position, so
  // there the optional ones must be present as null.
  const char* texts[] = {
      R"({"version":9,"run":0,"source":"mic","mime":"x","startedAtMs":5,"pieces":[]})",
      R"( {"extra":{"a":[1,{"b":null}]},"version":9,"run":0,"source":{"mic":null},"mime":"x","more":-1.5e3,)"
      R"("startedAtMs":5,"pieces":[],"last":"s"} )",
      R"([9,null,null,0,"mic","x",5,null,null,null,[]])",
  };
  for (const char* t : texts) {
    auto m = zr::parse_manifest(t);
    ASSERT_TRUE(m) << t << ": " << m.error();
    // The reader takes version 9 as it stands: the number is stored, not compared with a known
    // version.
    EXPECT_EQ(m->version, 9u);
    EXPECT_EQ(m->mime, "x");
    EXPECT_FALSE(m->recording_id || m->device_id || m->finished_at_ms || m->local_key || m->sealed_key);
  }
}

TEST(Manifest, ReaderRefusalsWithTheirMessages) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Makes a case by changing one part of the valid record. The part must occur in it: otherwise
  // find gives npos and replace throws std::out_of_range.
  auto with = [](const std::string& from, const std::string& to) {
    std::string t = kValid;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Columns count from 1. A missing field is reported at the closing brace: the valid record has
  // 183 characters, so without the 12 of "version":1, the column is 171. A number out of range is
  // reported at its last digit: 54 characters come before the value of run, so 65536, one above
  // the u16 limit, ends at column 59. After a line break the column starts again, as the last two
  // cases show.
  const Case cases[] = {
      {R"({"version":1})", "missing field `run` at line 1 column 13"},
      {with(R"("version":1,)", ""), "missing field `version` at line 1 column 171"},
      {with(R"(,"pieces":[])", ""), "missing field `pieces` at line 1 column 171"},
      {with(R"("source":"mic",)", ""), "missing field `source` at line 1 column 168"},
      {with(R"("mime":"audio/ogg;codecs=opus",)", ""), "missing field `mime` at line 1 column 152"},
      {with(R"("startedAtMs":5,)", ""), "missing field `startedAtMs` at line 1 column 167"},
      {with(R"("run":0)", R"("run":65536)"), "invalid value: integer `65536`, expected u16 at line 1 column 59"},
      {with(R"("version":1)", R"("version":1.5)"), "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
      {with(R"("version":1)", R"("version":-2)"), "invalid value: integer `-2`, expected u32 at line 1 column 13"},
      {with(R"("source":"mic")", R"("source":"system")"),
       "unknown variant `system`, expected `mic` or `mic_and_system` at line 1 column 73"},
      {with(R"("source":"mic")", R"("source":3)"), "expected value at line 1 column 66"},
      {with(R"("source":"mic")", R"("source":{"mic":null,"x":1})"), "expected value at line 1 column 76"},
      {with(R"("run":0)", R"("run":0,"run":1)"), "duplicate field `run` at line 1 column 61"},
      {with(R"("mime":"audio/ogg;codecs=opus")", R"("mime":null)"), "invalid type: null, expected a string at line 1 column 82"},
      {with(R"("recordingId":null)", R"("recordingId":5)"), "invalid type: integer `5`, expected a string at line 1 column 28"},
      {with(R"("pieces":[])", R"("pieces":[{"seq":-1,"file":"a","startMs":0,"durationMs":0,"bytes":0}])"),
       "invalid value: integer `-1`, expected u16 at line 1 column 190"},
      {with(R"("pieces":[])", R"("pieces":[{"seq":0,"file":"a","startMs":0,"durationMs":0}])"),
       "missing field `bytes` at line 1 column 228"},
      {with(R"("pieces":[])", R"("pieces":[[0,"a",0,0]])"),
       "invalid length 4, expected struct ManifestPiece with 5 elements at line 1 column 192"},
      {with(R"("pieces":[])", R"("pieces":{})"), "invalid type: map, expected a sequence at line 1 column 180"},
      {with(R"("sealedKey":null)", R"("sealedKey":"x")"),
       "invalid type: string \"x\", expected struct SealedKey at line 1 column 169"},
      {with(R"("sealedKey":null)", R"("sealedKey":{"keyVersion":1})"), "missing field `sealed` at line 1 column 182"},
      {R"([1,null,null,0,"mic","x",5,null,null,null])",
       "invalid length 10, expected struct Manifest with 11 elements at line 1 column 42"},
      {R"([1,null,null,0,"mic","x",5,null,null,null,[],0])", "trailing characters at line 1 column 46"},
      {kValid + " x", "trailing characters at line 1 column 185"},
      {"7", "invalid type: integer `7`, expected struct Manifest at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":tru})", "expected ident at line 1 column 9"},
      {R"({"a":01})", "invalid number at line 1 column 7"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":[1,]})", "trailing comma at line 1 column 9"},
      {"{\"a\":\"x\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
      {"{\n  \"run\": 65536\n}", "invalid value: integer `65536`, expected u16 at line 2 column 14"},
  };
  for (const auto& c : cases) {
    auto m = zr::parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    // The whole message is compared, so a change in wording or position fails here.
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
}

TEST(Manifest, FileErrorsAndAFailedRename) {
  TempDir dir;
  auto missing = zr::read_manifest(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // Writing does not create the folder; only the record inside it.
  auto nowhere = zr::write_manifest(zr::Manifest{}, dir.path() / "gone");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");

  // The rename fails (the target is a folder that is not empty): the temporary file stays and
  // the next successful write replaces both.
  fs::create_directories(dir.path() / "recording.json" / "x");
  zr::Manifest m;
  // A different start time for each write tells below which of them reached the file.
  m.started_at_ms = 1;
  auto failed = zr::write_manifest(m, dir.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  // The new record was fully written beside the target before the rename was tried, so the failure
  // leaves it there.
  EXPECT_TRUE(fs::exists(dir.path() / "recording.json.partial"));
  fs::remove_all(dir.path() / "recording.json");
  m.started_at_ms = 2;
  ASSERT_TRUE(zr::write_manifest(m, dir.path()));
  EXPECT_FALSE(fs::exists(dir.path() / "recording.json.partial"));
  // 2 comes from the second write; 1 would mean the leftover temporary file had been put in place
  // instead.
  EXPECT_EQ(zr::read_manifest(dir.path())->started_at_ms, 2u);

  spit(dir.path() / "recording.json", "{");
  // An update reads before it writes, so a record that can't be parsed stops it with the parser's
  // message and the damaged file is left as it was.
  auto bad = zr::update_manifest(dir.path(), [](zr::Manifest& r) { r.run = 9; });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(slurp(dir.path() / "recording.json"), "{");
}

// The piece writer rewrites its own copy after every piece while the key is sealed into the
// same record from another thread (under another spelling of the folder's path): every record
// stays complete, and neither writer loses what the other stored.
TEST(Manifest, ConcurrentWritersKeepEachOthersFields) {
  TempDir dir;
  zr::Manifest mine = zr::new_manifest(zr::RecordingSource::Mic, nullptr, 1);
  ASSERT_TRUE(zr::write_manifest(mine, dir.path()));
  // The folder must exist for the ".." after it to resolve. The resulting path leads to the same
  // folder but differs as text, so the writers' exclusion can't depend on equal path strings.
  fs::create_directories(dir.path() / "sub");
  const fs::path other_spelling = dir.path() / "sub" / ".." / ".";
  constexpr int kPieces = 60;
  constexpr int kSeals = 60;
  std::atomic<bool> done{false};
  std::atomic<int> read_failures{0};

  std::thread writer([&] {
    for (int i = 0; i < kPieces; ++i) {
      // Only this thread touches the copy until it is joined. The copy never receives a sealed
      // key, so write_run_manifest has to keep the one already in the file.
      mine.pieces.push_back({static_cast<std::uint16_t>(i), "f", 0, 0, 0});
      // A failed ASSERT inside a thread's lambda leaves just that lambda, so the joins below still
      // take place.
      ASSERT_TRUE(zr::write_run_manifest(dir.path(), mine));
    }
  });
  std::thread sealer([&] {
    for (int i = 1; i <= kSeals; ++i) {
      // Sets one field of the record as it is on disk at that moment, so the pieces stored by the
      // other thread have to survive.
      auto r = zr::update_manifest(other_spelling, [&](zr::Manifest& m) { m.sealed_key = zr::SealedKey{static_cast<std::uint32_t>(i), "s"}; });
      ASSERT_TRUE(r) << r.error();
    }
  });
  std::thread reader([&] {
    while (!done.load()) {
      // A read during a write must find the old record or the new one, never a part; each failure
      // is counted and checked after the threads end.
      if (!zr::read_manifest(dir.path())) read_failures.fetch_add(1);
    }
  });
  writer.join();
  sealer.join();
  // Set only after both writers have ended, so the reader covers the whole overlap and then leaves
  // its loop.
  done = true;
  reader.join();
  EXPECT_EQ(read_failures.load(), 0);
  auto last = zr::read_manifest(dir.path());
  ASSERT_TRUE(last);
  // All 60 pieces must be there whichever thread wrote last, and the key version must be 60, the
  // sealer's final value. A lost update on either side would break one of the two.
  EXPECT_EQ(last->pieces.size(), static_cast<std::size_t>(kPieces));
  ASSERT_TRUE(last->sealed_key);
  EXPECT_EQ(last->sealed_key->key_version, static_cast<std::uint32_t>(kSeals));

  // The writer's next save keeps the key sealed after its copy was made.
  ASSERT_TRUE(zr::update_manifest(dir.path(), [](zr::Manifest& m) { m.sealed_key = zr::SealedKey{99, "late"}; }));
  mine.finished_at_ms = 5;
  ASSERT_TRUE(zr::write_run_manifest(dir.path(), mine));
  last = zr::read_manifest(dir.path());
  ASSERT_TRUE(last);
  // The save must carry its own new finish time and the key from the file together.
  EXPECT_EQ(last->finished_at_ms, 5u);
  EXPECT_EQ(last->sealed_key, (zr::SealedKey{99, "late"}));
}
