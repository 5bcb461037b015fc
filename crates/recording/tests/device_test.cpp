/*
 * Checks how a device's identifier and key are made, stored, read back and refused, using real
 * files in temporary folders. Most tests give a DeviceStore a resolver that names the folder, then
 * compare the returned identity with the bytes of device.json and device.key. A new store stands
 * for a new program start, since a store keeps its identity in memory after the first success. The
 * last test uses the process-wide functions instead, whose identity outlives a single call.
 */
#include "zuvo/recording/device.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>
#include <vector>

#include "test_dir.hpp"

namespace zr = zuvo_desktop_lib::recording;
namespace fs = std::filesystem;
using zuvo_recording_test::slurp;
using zuvo_recording_test::spit;
using zuvo_recording_test::TempDir;

namespace {

// The path is captured by value, so the resolver stays valid when it was built from a temporary
// such as dir.path() / "sub".
zr::DataFolder folder_of(const fs::path& p) {
  return [p]() -> zuvo::Result<fs::path> { return p; };
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so results
  // compare directly with values like 0600.
  return st.st_mode & 07777;
}

// Gives the raw key bytes, not a hex form, so it can be compared with the content of device.key as
// it is.
std::string key_text(const zr::DeviceIdentity& id) {
  return std::string(id.key.bytes().begin(), id.key.bytes().end());
}

}  // namespace

TEST(DeviceIdentity, MadeOnceThenServedFromMemory) {
  TempDir dir;
  // Nothing in the test makes these two levels, so the store has to create the folder before it
  // can write.
  const fs::path data = dir.path() / "share" / "app.zuvo";
  zr::DeviceStore store;
  auto first = store.load_or_create(folder_of(data));
  ASSERT_TRUE(first) << first.error();
  // The first star opens the result and the second follows the pointer inside it.
  const zr::DeviceIdentity& id = **first;
  const std::string text = zuvo_seal::format_uuid(id.id);
  // In the 8-4-4-4-12 form, position 14 is 8 + 1 + 4 + 1, the first digit of the third group,
  // which holds the UUID version.
  EXPECT_EQ(text[14], '7');
  EXPECT_EQ(slurp(data / "device.json"), "{\n  \"deviceId\": \"" + text + "\"\n}");
  EXPECT_EQ(slurp(data / "device.key"), key_text(id));
  EXPECT_EQ(id.key.size(), 32u);
  // 077 selects the rights of group and others; none of them may be set on either file.
  EXPECT_EQ(mode_of(data / "device.key") & 077, 0u);
  EXPECT_EQ(mode_of(data / "device.json") & 077, 0u);
  EXPECT_FALSE(fs::exists(data / "device.partial"));

  // Later calls neither read nor write: the files may go, the identity stays.
  fs::remove(data / "device.key");
  fs::remove(data / "device.json");
  // Counts calls of the resolver: a served identity must not even ask for the folder.
  int asked = 0;
  auto again = store.load_or_create([&]() -> zuvo::Result<fs::path> {
    ++asked;
    return data;
  });
  ASSERT_TRUE(again);
  // Compares pointers, so the second call must return the very same object and not an equal copy.
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(fs::exists(data / "device.key"));

  // The next start makes a new key, and keeps an identifier that is present.
  zr::DeviceStore next_start;
  // Written without the spaces and line breaks the store itself uses, so a rewrite of the file
  // would show in the last check even with the same identifier.
  spit(data / "device.json", "{\"deviceId\":\"" + text + "\"}");
  auto restarted = next_start.load_or_create(folder_of(data));
  ASSERT_TRUE(restarted);
  EXPECT_EQ((*restarted)->id, id.id);
  EXPECT_NE(key_text(**restarted), key_text(id));
  EXPECT_EQ(slurp(data / "device.json"), "{\"deviceId\":\"" + text + "\"}");
}

TEST(DeviceIdentity, AcceptedFileForms) {
  const std::string canonical = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
  // In turn: upper case, no hyphens, surrounding white space with unknown keys, and a one-element
  // list in place of the object.
  const char* forms[] = {
      R"({"deviceId":"0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B"})",
      R"({"deviceId":"0190a1b2c3d47e5f8a6b7c8d9e0f1a2b"})",
      " \t\r\n{\"other\":[1,{}],\"deviceId\":\"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b\",\"x\":null}\n ",
      R"(["0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"])",
  };
  for (const char* form : forms) {
    TempDir dir;
    spit(dir.path() / "device.json", form);
    spit(dir.path() / "device.key", std::string(32, 'k'));
    zr::DeviceStore store;
    auto id = store.load_or_create(folder_of(dir.path()));
    ASSERT_TRUE(id) << form << ": " << id.error();
    EXPECT_EQ(zuvo_seal::format_uuid((*id)->id), canonical) << form;
    EXPECT_EQ(key_text(**id), std::string(32, 'k'));
    // The identifier is normalized only in memory; the file keeps the spelling it had.
    EXPECT_EQ(slurp(dir.path() / "device.json"), form);
  }
}

TEST(DeviceIdentity, DamagedFilesAreReportedAndNeverRewritten) {
  struct Case {
    std::string json;
    std::string key;
    const char* error;
  };
  const std::string good_json = R"({"deviceId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"})";
  // The key column counts only for the good JSON. The repeated deviceId is refused even though
  // both values agree, and the key lengths 31, 33 and 0 surround and miss the required 32.
  const Case cases[] = {
      {R"({"deviceId":"not-a-uuid"})", "", "device.json is damaged"},
      {R"({"deviceId":5})", "", "device.json is damaged"},
      {R"({"deviceId":null})", "", "device.json is damaged"},
      {R"({"device":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"})", "", "device.json is damaged"},
      {R"({"deviceId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","deviceId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"})", "",
       "device.json is damaged"},
      {good_json + " x", "", "device.json is damaged"},
      {R"([])", "", "device.json is damaged"},
      {R"(["0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","x"])", "", "device.json is damaged"},
      {"", "", "device.json is damaged"},
      {good_json, std::string(31, 'k'), "device.key is damaged"},
      {good_json, std::string(33, 'k'), "device.key is damaged"},
      {good_json, std::string(0, 'k'), "device.key is damaged"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    spit(dir.path() / "device.json", c.json);
    // With damaged JSON no key file is placed, which lets the end of the loop show that the store
    // made none. An empty key is still written as an empty file, which differs from an absent one.
    if (c.json == good_json) spit(dir.path() / "device.key", c.key);
    zr::DeviceStore store;
    // The second call on the same store must fail alike: the first may neither repair the files
    // nor leave an identity behind.
    for (int call = 0; call < 2; ++call) {
      auto id = store.load_or_create(folder_of(dir.path()));
      ASSERT_FALSE(id) << c.json;
      EXPECT_EQ(id.error(), c.error) << c.json;
    }
    EXPECT_EQ(slurp(dir.path() / "device.json"), c.json);
    if (c.json == good_json) {
      EXPECT_EQ(slurp(dir.path() / "device.key"), c.key);
    } else {
      EXPECT_FALSE(fs::exists(dir.path() / "device.key"));
    }
  }
}

TEST(DeviceIdentity, SystemErrorsAndResolverErrors) {
  TempDir dir;
  zr::DeviceStore store;
  auto no_folder = store.load_or_create([]() -> zuvo::Result<fs::path> { return zuvo::Err{"unknown path"}; });
  ASSERT_FALSE(no_folder);
  // The resolver's own text comes back unchanged, with no file name in front.
  EXPECT_EQ(no_folder.error(), "unknown path");

  fs::create_directory(dir.path() / "device.json");
  auto is_dir = store.load_or_create(folder_of(dir.path()));
  ASSERT_FALSE(is_dir);
  EXPECT_EQ(is_dir.error(), "device.json: Is a directory (os error 21)");
  fs::remove(dir.path() / "device.json");

  spit(dir.path() / "device.json", R"({"deviceId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"})");
  // With device.json now readable, the load gets as far as the key, and the error names that file
  // instead.
  fs::create_directory(dir.path() / "device.key");
  auto key_dir = store.load_or_create(folder_of(dir.path()));
  ASSERT_FALSE(key_dir);
  EXPECT_EQ(key_dir.error(), "device.key: Is a directory (os error 21)");

  spit(dir.path() / "file", "x");
  // The folder's path runs through a regular file, so the failure concerns the folder and carries
  // no file name.
  auto not_a_folder = store.load_or_create(folder_of(dir.path() / "file" / "sub"));
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error(), "Not a directory (os error 20)");

  // A failure is not kept: once repaired, the next call succeeds.
  fs::remove(dir.path() / "device.key");
  EXPECT_TRUE(store.load_or_create(folder_of(dir.path())));
}

TEST(DeviceIdentity, StalePartialFileIsReplacedNotReused) {
  TempDir dir;
  // Longer than 32 bytes and readable by others: writing over it in place would leave a tail and
  // the mode 0644, which the checks below would catch.
  spit(dir.path() / "device.partial", "stale bytes that are longer than a key file");
  ::chmod((dir.path() / "device.partial").c_str(), 0644);
  zr::DeviceStore store;
  auto id = store.load_or_create(folder_of(dir.path()));
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(mode_of(dir.path() / "device.key"), 0600u);
  EXPECT_EQ(slurp(dir.path() / "device.key"), key_text(**id));
  EXPECT_FALSE(fs::exists(dir.path() / "device.partial"));

  // The partial writer does not create a missing parent folder; it returns the system's error.
  auto failed = zr::write_via_partial(dir.path() / "missing" / "device.key", std::vector<std::uint8_t>(32));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

// Many first calls at once: one identity is made and written, and every caller gets it.
TEST(DeviceIdentity, ConcurrentFirstCallsShareOneIdentity) {
  // Each round has a fresh folder and store, since a store can have only one first call to race
  // for.
  for (int round = 0; round < 10; ++round) {
    TempDir dir;
    zr::DeviceStore store;
    std::vector<const zr::DeviceIdentity*> got(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The index is copied because the loop goes on changing it; each thread writes its own slot,
      // so the vector needs no lock.
      threads.emplace_back([&, i] {
        auto id = store.load_or_create(folder_of(dir.path()));
        if (id) got[i] = *id;
      });
    }
    for (auto& t : threads) t.join();
    std::set<const zr::DeviceIdentity*> distinct(got.begin(), got.end());
    ASSERT_EQ(distinct.size(), 1u);
    // If every call had failed, the set would hold just the null pointer and still have size 1, so
    // this check is needed too.
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(slurp(dir.path() / "device.key"), key_text(*got[0]));
    EXPECT_EQ(slurp(dir.path() / "device.json"), "{\n  \"deviceId\": \"" + zuvo_seal::format_uuid(got[0]->id) + "\"\n}");
  }
}

TEST(DeviceIdentity, ProcessWideIdentityAndTheDeviceIdCommand) {
  TempDir dir;
  auto text = zr::device_id(folder_of(dir.path()));
  ASSERT_TRUE(text) << text.error();
  // 32 hex digits and 4 hyphens.
  EXPECT_EQ(text->size(), 36u);
  // A different folder is named, yet the identity already loaded in this process wins.
  auto same = zr::device_id(folder_of(dir.path() / "elsewhere"));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *text);
  auto identity = zr::load_or_create_device(folder_of(dir.path()));
  ASSERT_TRUE(identity);
  EXPECT_EQ(zuvo_seal::format_uuid((*identity)->id), *text);
}
