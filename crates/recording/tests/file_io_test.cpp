// Reading and replacing files inside the program's folders when someone planted links, hard
// links, FIFOs, devices or huge files there: nothing outside changes, nothing hangs, nothing
// unbounded is read; and the records read from such folders (recording.json, the device identity).
#include "zuvo/recording/file_io.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "planted_files.hpp"
#include "test_dir.hpp"
#include "zuvo/recording/device.hpp"
#include "zuvo/recording/manifest.hpp"
#include "zuvo/seal/file_writer.hpp"

namespace zr = zuvo_desktop_lib::recording;
namespace fs = std::filesystem;
using namespace zuvo_planted_testing;
using zuvo_recording_test::slurp;
using zuvo_recording_test::spit;
using zuvo_recording_test::TempDir;

namespace {

zr::UniqueFd open_dir(const fs::path& p) {
  zr::UniqueFd fd;
  EXPECT_EQ(zr::open_folder(p, zr::FolderLink::Refuse, fd), 0) << p;
  return fd;
}

// What reading each planted kind answers.
int read_error(Plant p) {
  switch (p) {
    case Plant::SymbolicLink:
      return ELOOP;
    case Plant::HardLink:
      return EMLINK;
    case Plant::Fifo:
      return EINVAL;
    case Plant::DevZero:
      return ::geteuid() == 0 ? EINVAL : ELOOP;  // the device itself only as root
    case Plant::HugeSparse:
      return EFBIG;
  }
  return 0;
}

const std::string kManifest = R"({"version":1,"run":0,"source":"mic","mime":"m","startedAtMs":1,"pieces":[]})";

}  // namespace

TEST(SafeFiles, ReadsRefuseEveryPlantedKindWithoutWaitingOrFollowing) {
  for (const Plant p : kEveryPlant) {
    SCOPED_TRACE(plant_name(p));
    TempDir dir;
    Outside outside("outside content");
    plant(p, dir.path() / "f", outside);
    const auto fd = open_dir(dir.path());
    std::string out = "stale";
    int error = 0;
    EXPECT_TRUE(finishes_within([&] { error = zr::read_file_at(fd.get(), "f", 1 << 20, out); }, {dir.path() / "f"}));
    EXPECT_EQ(error, read_error(p));
    EXPECT_EQ(out, "");
    // The same through a path.
    EXPECT_TRUE(finishes_within(
        [&] { error = zr::read_file_at(AT_FDCWD, (dir.path() / "f").c_str(), 1 << 20, out); }, {dir.path() / "f"}));
    EXPECT_EQ(error, read_error(p));
    EXPECT_TRUE(outside.intact());
  }
}

TEST(SafeFiles, ReadsUpToTheCapAndNoFurther) {
  TempDir dir;
  const auto fd = open_dir(dir.path());
  spit(dir.path() / "f", std::string(100, 'x'));
  std::string out;
  EXPECT_EQ(zr::read_file_at(fd.get(), "f", 100, out), 0);
  EXPECT_EQ(out, std::string(100, 'x'));
  EXPECT_EQ(zr::read_file_at(fd.get(), "f", 99, out), EFBIG);
  EXPECT_EQ(out, "");
  spit(dir.path() / "empty", "");
  EXPECT_EQ(zr::read_file_at(fd.get(), "empty", 0, out), 0);
  EXPECT_EQ(zr::read_file_at(fd.get(), "missing", 10, out), ENOENT);
  fs::create_directory(dir.path() / "sub");
  EXPECT_EQ(zr::read_file_at(fd.get(), "sub", 10, out), EISDIR);
  EXPECT_EQ(zr::read_file_at(fd.get(), "", 10, out), EISDIR);  // the folder itself
}

TEST(SafeFiles, ReplacingMakesTheTemporaryAnewWhateverWasPlanted) {
  // Planted at the temporary's name or at the target's: the file is written, the canary stays.
  for (const bool at_target : {false, true}) {
    for (const Plant p : kEveryPlant) {
      SCOPED_TRACE(std::string(plant_name(p)) + (at_target ? " as the target" : " as the temporary"));
      TempDir dir;
      Outside outside("outside content");
      plant(p, dir.path() / (at_target ? "f.json" : "f.json.partial"), outside);
      const auto fd = open_dir(dir.path());
      zuvo::Result<void> r = zuvo::ok;
      EXPECT_TRUE(finishes_within([&] { r = zr::replace_file_at(fd.get(), "f.json", "f.json.partial", "new", 0600, true); },
                                  {dir.path() / "f.json", dir.path() / "f.json.partial"}));
      EXPECT_TRUE(r) << r.error();
      EXPECT_EQ(slurp(dir.path() / "f.json"), "new");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / "f.json")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "f.json.partial")));
      EXPECT_TRUE(outside.intact());
    }
  }
  // A folder in the temporary's way is not removed: the write fails and the target stays.
  TempDir dir;
  spit(dir.path() / "f.json", "old");
  fs::create_directory(dir.path() / "f.json.partial");
  auto r = zr::replace_file_at(open_dir(dir.path()).get(), "f.json", "f.json.partial", "new", 0600, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(slurp(dir.path() / "f.json"), "old");
}

TEST(SafeFiles, AFolderSwappedForALinkAfterItWasOpenedRedirectsNothing) {
  TempDir root;
  Outside outside("outside content");
  fs::create_directory(root.path() / "run");
  spit(root.path() / "run" / zr::MANIFEST_FILE.data(), kManifest);
  const auto fd = open_dir(root.path() / "run");
  fs::rename(root.path() / "run", root.path() / "moved");
  fs::create_directory_symlink(outside.dir(), root.path() / "run");

  ASSERT_TRUE(zr::read_manifest_at(fd.get()));
  ASSERT_TRUE(zr::update_manifest_at(fd.get(), [](zr::Manifest& m) { m.run = 7; }));
  EXPECT_EQ(zr::read_manifest(root.path() / "moved")->run, 7);
  EXPECT_TRUE(outside.intact());

  // By path, the link in the folder's place is refused.
  auto by_path = zr::write_manifest(zr::Manifest{}, root.path() / "run");
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(outside.intact());
}

TEST(SafeFiles, PlantedRecordsAreUnreadableWithTheSystemsText) {
  const std::string device_json = R"({"deviceId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"})";
  for (const Plant p : kEveryPlant) {
    SCOPED_TRACE(plant_name(p));
    const bool huge = p == Plant::HugeSparse;
    const std::string os_text = huge ? "" : zuvo_seal::os_error_text(read_error(p));
    {
      TempDir dir;
      Outside outside(kManifest);
      plant(p, dir.path() / "recording.json", outside);
      zuvo::Result<zr::Manifest> read = zr::Manifest{};
      EXPECT_TRUE(finishes_within([&] { read = zr::read_manifest(dir.path()); }, {dir.path() / "recording.json"}));
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), huge ? zuvo_seal::os_error_text(EFBIG) : os_text);
      EXPECT_TRUE(outside.intact());
    }
    // Either identity file planted (device.json written well when the key is): the damaged
    // text for a huge one, the system's text for the others.
    for (const std::string file : {"device.json", "device.key"}) {
      TempDir dir;
      Outside outside(file == "device.json" ? device_json : std::string(32, 'k'));
      if (file == "device.key") spit(dir.path() / "device.json", device_json);
      plant(p, dir.path() / file, outside);
      zr::DeviceStore store;
      zuvo::Result<const zr::DeviceIdentity*> id = nullptr;
      EXPECT_TRUE(finishes_within(
          [&] { id = store.load_or_create([&]() -> zuvo::Result<fs::path> { return dir.path(); }); },
          {dir.path() / file}));
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error(), huge ? file + " is damaged" : file + ": " + os_text);
      if (file == "device.json") {
        EXPECT_FALSE(fs::exists(dir.path() / "device.key"));
      }
      EXPECT_TRUE(outside.intact());
    }
  }
}

TEST(SafeFiles, NestingBeyondTheReadersLimitIsRefused) {
  struct Case {
    std::size_t depth;
    bool refused;
  };
  // Levels counted from the record's own object.
  for (const Case c : {Case{2, false}, Case{128, false}, Case{129, true}, Case{1'000'000, true}}) {
    SCOPED_TRACE(c.depth);
    // The deep value sits under a key the readers skip: only the limit refuses it.
    const std::string deep = std::string(c.depth - 1, '[') + std::string(c.depth - 1, ']');
    const std::string manifest = kManifest.substr(0, kManifest.size() - 1) + ",\"x\":" + deep + "}";
    auto m = zr::parse_manifest(manifest);
    EXPECT_EQ(!m, c.refused);
    if (c.refused) {
      EXPECT_EQ(m.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << m.error();
    }
  }
  TempDir dir;
  spit(dir.path() / "device.json", R"({"x":)" + std::string(1'000, '[') + std::string(1'000, ']') +
                                       R"(,"deviceId":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"})");
  zr::DeviceStore store;
  auto id = store.load_or_create([&]() -> zuvo::Result<fs::path> { return dir.path(); });
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "device.json is damaged");
}
