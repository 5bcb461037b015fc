// Saving downloads into a real temporary folder, and the microphone list command on ALSA
// configurations of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zuvo/alsa/testing.hpp"
#include "zuvo/audio_actual/mic.hpp"
#include "zuvo/desktop/commands.hpp"
#include "zuvo/recording/json_out.hpp"
#include "zuvo/runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace cmd = zuvo_desktop_lib::commands;
using zuvo_desktop_lib::AppHandle;
using zuvo_desktop_lib::AppServices;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Binary mode keeps the bytes unchanged for comparison. A file that cannot be opened reads as an
// empty string, so a check against non-empty content still fails.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The count is in repetitions, not bytes: 85 euro signs give 255 bytes. Zero or less gives an
// empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "%E2%82%AC"-style encoding of every byte, as the page's URI-component encoding does for
// non-ASCII text.
std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    // Plain char may be signed, and a negative value would index outside the table and is not
    // allowed for isalnum. As unsigned, 0xE2 splits into 14 and 2 and is written as "%E2".
    const auto c = static_cast<unsigned char>(ch);
    // ASCII letters and digits pass through as they are; everything else is escaped, so a dot
    // becomes "%2E" and a blank "%20". The range check keeps the locale from letting higher bytes
    // through.
    if (c < 0x80 && std::isalnum(c)) {
      out.push_back(ch);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A temporary root holding the download folder "Downloads" (not created beforehand: the command
// makes it).
class DownloadFolder {
 public:
  // mkdtemp writes the final name over the X's in place, so the template has to be a writable
  // string and not a literal. The download folder sits one level below the root, which leaves room
  // beside it for files that a save must not touch.
  DownloadFolder() {
    std::string tmpl = (fs::temp_directory_path() / "zuvo-download-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    folder_ = root_ / "Downloads";
    auto services = std::make_shared<AppServices>();
    // The callback holds its own copy of the path, so it does not depend on this object staying
    // where it is.
    services->download_folder = [f = folder_]() -> zuvo::Result<fs::path> { return f; };
    app_ = services;
  }
  ~DownloadFolder() {
    std::error_code ec;
    // The error_code form reports a failed cleanup without throwing, as an exception leaving a
    // destructor would end the test program.
    fs::remove_all(root_, ec);
  }

  const fs::path& root() const { return root_; }
  const fs::path& folder() const { return folder_; }
  const AppHandle& app() const { return app_; }

  // The command receives a pointer to the body, which lives until this call returns. A header of
  // nullopt stands for a request without one, which differs from an empty header.
  cmd::Answer save(std::optional<std::string> header, std::string_view content = "data") const {
    const Bytes body = bytes_of(content);
    return cmd::save_download(app_, &body, header);
  }
  // The saved file's name, checked against the answer's path and the content written.
  std::string saved_name(const std::string& header, std::string_view content = "data") const {
    auto answer = save(header, content);
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // by hand. The empty name then fails the caller's comparison too, and its loop goes on to the
    // next case.
    if (!answer) {
      ADD_FAILURE() << "header " << header << ": " << answer.error();
      return "";
    }
    const fs::path path = answer->get<std::string>();
    EXPECT_EQ(path.parent_path(), folder_) << header;
    EXPECT_EQ(read_text(path), content) << header;
    return path.filename().string();
  }
  // Takes in every kind of entry, including links, folders and leftover partial files. The folder
  // must exist, or the iterator throws.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
    return names;
  }

 private:
  fs::path root_, folder_;
  AppHandle app_;
};

// ---- names ---------------------------------------------------------------------------------------

TEST(SaveDownload, CleansTheHeaderIntoAFileName) {
  struct Case {
    std::string header, name;
  };
  // The expected names follow from decoding, turning forbidden characters into blanks, trimming,
  // dropping leading dots and trimming again. "..%2F..%2Fetc%2Fpasswd" becomes ".. .. etc passwd",
  // loses its first two dots and then the blank, and ends as ".. etc passwd"; the second pair of
  // dots stays. Inner blanks are not merged, so DEL and U+009F leave two. A result that is empty,
  // "." or ".." gives "Recording".
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"", "Recording"},
      {"...", "Recording"},
      {"   ", "Recording"},
      {"\t", "Recording"},
      {".profile", "profile"},
      {"notes.", "notes."},
      {"two%3Awords%2Fhere", "two words here"},          // colon and slash become blanks
      {"a%5Cb%2Ac%3Fd%22e%3Cf%3Eg%7Ch", "a b c d e f g h"},
      {"nul%00and%1Fcontrol%7F%C2%9Fend", "nul and control  end"},
      {"%E2%82%AC.txt", "\xE2\x82\xAC.txt"},              // the euro sign
      {"%zz.txt", "%zz.txt"},                             // not a percent escape: kept
      {"100%.txt", "100%.txt"},
      {"%e2%82%ac", "\xE2\x82\xAC"},                      // lower-case hexadecimal digits
      {"%FF%FEname", "\xEF\xBF\xBD\xEF\xBF\xBDname"},      // invalid UTF-8 becomes U+FFFD
      {"%C2%A0%E3%80%80wide%C2%A0", "wide"},              // Unicode white space trimmed
      {"%C2%85.hidden", "hidden"},                        // a C1 control is a blank, then dots go
      // Path separators and dot names never leave the folder.
      {"..%2F..%2Fetc%2Fpasswd", ".. etc passwd"},
      {"%2E", "Recording"},
      {"%2E%20%2E", "Recording"},                         // ". ." leaves "."
      {"..%2F..", "Recording"},                           // "../.." leaves ".."
      {"%2Fabs%2Fpath.txt", "abs path.txt"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, because several of them end as "Recording" and would otherwise
    // be numbered.
    DownloadFolder downloads;
    EXPECT_EQ(downloads.saved_name(c.header), c.name) << "header " << c.header;
    // The exact listing also shows that no temporary file stays behind after a successful save.
    EXPECT_EQ(downloads.listing(), std::set<std::string>{c.name}) << "header " << c.header;
  }
}

TEST(SaveDownload, TakenNamesAreNumbered) {
  struct Case {
    std::string header;
    std::vector<std::string> names;  // one save each
  };
  // The number goes before the last dot, hence "a.tar (2).gz". Names are cut to 150 characters
  // before the extension is looked for: 200 letters plus ".txt" lose the extension altogether,
  // while 145 letters plus ".extension" keep ".exte". The number is added after the cut, so those
  // second names have 154 characters.
  const Case cases[] = {
      {"report.pdf", {"report.pdf", "report (2).pdf", "report (3).pdf"}},
      {"a.tar.gz", {"a.tar.gz", "a.tar (2).gz"}},
      {"notes.", {"notes.", "notes (2)."}},
      {".profile", {"profile", "profile (2)"}},
      {"", {"Recording", "Recording (2)"}},
      {"...", {"Recording", "Recording (2)"}},
      {repeat("a", 200) + ".txt", {repeat("a", 150), repeat("a", 150) + " (2)"}},
      {repeat("b", 145) + ".extension", {repeat("b", 145) + ".exte", repeat("b", 145) + " (2).exte"}},
  };
  for (const auto& c : cases) {
    DownloadFolder downloads;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      // Each save has its own content, so reading it back shows that the answered path holds this
      // save and not an earlier one.
      EXPECT_EQ(downloads.saved_name(c.header, "save " + std::to_string(i)), c.names[i]) << c.header;
    }
  }
}

TEST(SaveDownload, LongMultibyteNamesStayWithinTheFileSystemLimit) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string name;
    std::vector<std::string> saved;
  };
  // A euro sign takes 3 bytes, so 85 of them fill 255 exactly. The suffix " (2)" takes 4, leaving
  // 251 bytes and room for 83. With ".txt" as well, 247 bytes remain, which hold 82. In the last
  // case 1 + 63 * 4 is 253, and one more character would make 257.
  const Case cases[] = {
      // 150 characters are 450 bytes: cut to 255 at a character boundary.
      {repeat(euro, 200), {repeat(euro, 85), repeat(euro, 83) + " (2)"}},
      // The extension stays; the stem gives way.
      {repeat(euro, 100) + ".txt", {repeat(euro, 83) + ".txt", repeat(euro, 82) + " (2).txt"}},
      // A four-byte character is never split.
      {"x" + repeat("\xF0\x9F\x8E\x99", 149), {"x" + repeat("\xF0\x9F\x8E\x99", 63)}},
  };
  for (const auto& c : cases) {
    DownloadFolder downloads;
    for (const auto& want : c.saved) {
      // Names are escaped first because a header with raw non-ASCII bytes is refused. Repeated
      // saves of one name into the same folder bring out the numbered form.
      const std::string got = downloads.saved_name(percent_encode(c.name));
      EXPECT_LE(got.size(), 255u);
      EXPECT_TRUE(zuvo_desktop_lib::recording::json::valid_utf8(got));
      EXPECT_EQ(got, want);
    }
  }
}

// ---- refusals and failures -----------------------------------------------------------------------

TEST(SaveDownload, RefusesAJsonPayloadAndUnreadableHeaders) {
  DownloadFolder downloads;
  // A null body stands for a payload that is not raw bytes. The header is valid here, so the error
  // can only come from the body.
  auto json = cmd::save_download(downloads.app(), nullptr, std::string("report.pdf"));
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error(), "Expected the file's bytes.");

  // A missing header, raw non-ASCII bytes, a line break and DEL are refused before any decoding. A
  // tab or an empty header is accepted and ends as "Recording".
  for (const std::optional<std::string>& header :
       {std::optional<std::string>(), std::optional<std::string>("caf\xC3\xA9.txt"),
        std::optional<std::string>("line\nbreak"), std::optional<std::string>("del\x7F")}) {
    auto answer = downloads.save(header);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "No file name.");
  }
  // The fixture does not create the folder, so its absence shows that refusals come before the
  // folder is made.
  EXPECT_FALSE(fs::exists(downloads.folder())) << "nothing is written for a refused call";
}

TEST(SaveDownload, FolderFailuresAnswerTheirText) {
  auto services = std::make_shared<AppServices>();
  services->download_folder = []() -> zuvo::Result<fs::path> { return zuvo::Err{std::string("unknown path")}; };
  const Bytes body = bytes_of("x");
  auto unknown = cmd::save_download(services, &body, std::string("a.txt"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown path");

  // Missing parents are made; a file in the way is the system's error.
  DownloadFolder downloads;
  // The callback is replaced on services already in use, so the command has to ask for the folder
  // on each call. It refers to the local fixture and may only be called while that is alive.
  services->download_folder = [&]() -> zuvo::Result<fs::path> { return downloads.root() / "a" / "b" / "c"; };
  auto nested = cmd::save_download(services, &body, std::string("a.txt"));
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(nested->get<std::string>(), (downloads.root() / "a" / "b" / "c" / "a.txt").string());

  std::ofstream(downloads.root() / "plain-file") << "x";
  services->download_folder = [&]() -> zuvo::Result<fs::path> { return downloads.root() / "plain-file" / "dl"; };
  auto blocked = cmd::save_download(services, &body, std::string("a.txt"));
  ASSERT_FALSE(blocked);
  // Error 20 is ENOTDIR on Linux: a plain file stands where a parent folder is needed.
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(SaveDownload, LinksAtANameAreNeitherFollowedNorReplaced) {
  DownloadFolder downloads;
  fs::create_directories(downloads.folder());
  // A dangling link pointing out of the folder, and a link to a file outside it.
  fs::create_symlink(downloads.root() / "escaped.pdf", downloads.folder() / "report.pdf");
  // The unnamed stream is destroyed at the end of the statement, so the content is flushed and
  // closed before the file is used.
  std::ofstream(downloads.root() / "outside.pdf") << "outside";
  fs::create_symlink(downloads.root() / "outside.pdf", downloads.folder() / "report (2).pdf");

  // Both links count as taken names, even the dangling one, which a check that follows links would
  // report as free. The save therefore moves on to number 3.
  EXPECT_EQ(downloads.saved_name("report.pdf", "new"), "report (3).pdf");
  EXPECT_FALSE(fs::exists(downloads.root() / "escaped.pdf"));
  EXPECT_EQ(read_text(downloads.root() / "outside.pdf"), "outside");
  EXPECT_TRUE(fs::is_symlink(downloads.folder() / "report.pdf"));
  EXPECT_TRUE(fs::is_symlink(downloads.folder() / "report (2).pdf"));

  // A folder at the name is passed over too.
  fs::create_directory(downloads.folder() / "notes");
  EXPECT_EQ(downloads.saved_name("notes", "n"), "notes (2)");
}

TEST(SaveDownload, NoFreeNameIsRefusedWithoutOverwriting) {
  DownloadFolder downloads;
  fs::create_directories(downloads.folder());
  std::ofstream(downloads.folder() / "report.pdf") << "old";
  // Together with the plain name this makes 999 files, using up every name the command tries.
  for (int n = 2; n <= 999; ++n) {
    std::ofstream(downloads.folder() / ("report (" + std::to_string(n) + ").pdf")) << "old";
  }
  auto answer = downloads.save("report.pdf", "new");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No free file name for \"report.pdf\": it and its numbered variants 2 to 999 are taken.");
  // A count of still 999 rules out both a further number and a leftover partial file; the loop
  // then shows that no old content was replaced.
  const auto names = downloads.listing();
  EXPECT_EQ(names.size(), 999u);
  for (const auto& name : names) ASSERT_EQ(read_text(downloads.folder() / name), "old") << name;
}

// Ignores SIGXFSZ and limits the size of files this process writes, while alive.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because SIGXFSZ ends the process by default.
  // Once it is ignored, a write past the limit fails with EFBIG, which the code under test can
  // report. Both settings apply to the whole process, so the object should live only around the
  // call being tested.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered; with the hard limit unchanged, the old value can be restored
    // without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order, so the default signal action is not back while the low limit still
  // applies.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t saved_handler_{};
};

TEST(SaveDownload, AFailedWriteRemovesThePartFile) {
  DownloadFolder downloads;
  fs::create_directories(downloads.folder());
  const std::string big(64 * 1024, 'z');
  // Declared outside the block with a placeholder error, so that the result outlives the limit.
  cmd::Answer answer = zuvo::Err{std::string()};
  {
    // The 64 KiB body fails after at most 4096 bytes. The block ends before the checks because the
    // last save writes the same body and needs the old limit.
    FileSizeLimit limit(4096);
    answer = downloads.save("big.bin", big);
  }
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "File too large (os error 27)");
  EXPECT_TRUE(downloads.listing().empty());
  // The name is free again for the next save.
  EXPECT_EQ(downloads.saved_name("big.bin", big), "big.bin");
}

// ---- the microphone list -----------------------------------------------------------------------

class MicList : public ::testing::Test {
 protected:
  MicList() {
    auto services = std::make_shared<AppServices>();
    services->runtime = &rt_;
    app_ = services;
  }
  // Runs the command to its end on the test's thread and returns its answer, so it must not be
  // called while that thread holds the microphone lock.
  cmd::Answer list() { return rt_.block_on(cmd::list_input_devices(app_, cmd::Json::object())); }

  // Declared before the handle because the services keep a plain pointer to it: members are
  // destroyed in reverse, so the fixture lets go of its handle before the runtime goes.
  zuvo::runtime::Runtime rt_{zuvo::runtime::Runtime::Options{.worker_threads = 2, .blocking_threads = 4}};
  AppHandle app_;
};

// Null devices need no sound hardware, and the hint blocks make them show up when ALSA lists
// devices. The third one is there to be filtered out as a monitor.
const char* const kTwoMics = R"cfg(
pcm.default { type null hint { show on description "Desk Mic" } }
pcm.usb { type null hint { show on description "USB Mic" } }
pcm.spkmon { type null hint { show on description "Monitor of Speakers" } }
)cfg";

TEST_F(MicList, AnswersTheDevicesThenTheDefault) {
  zuvo::alsa::testing::ConfigScope config(kTwoMics);
  auto answer = list();
  ASSERT_TRUE(answer) << answer.error();
  // The whole text is compared, which fixes the key order and the device order and shows that the
  // monitor is left out.
  EXPECT_EQ(answer->dump(), R"({"devices":["Desk Mic","USB Mic"],"default":"Desk Mic"})");
}

TEST_F(MicList, NoMicrophonesGiveAnEmptyListAndUnknownMicrophone) {
  // An empty configuration has no default device either, yet the command succeeds and answers with
  // a fallback name.
  zuvo::alsa::testing::ConfigScope config("");
  auto answer = list();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"devices":[],"default":"Unknown Microphone"})");
}

TEST_F(MicList, WaitsForTheMicrophoneLockAndThenAnswersEveryCall) {
  zuvo::alsa::testing::ConfigScope config(kTwoMics);
  std::vector<zuvo::runtime::JoinHandle<cmd::Answer>> calls;
  {
    // As a microphone start holds it.
    zuvo_audio_actual::mic::MicLockGuard held;
    // Spawned on the worker threads, since waiting for them here would block the thread that holds
    // the lock.
    calls.push_back(rt_.spawn(cmd::list_input_devices(app_, cmd::Json::object())));
    calls.push_back(rt_.spawn(cmd::list_input_devices(app_, cmd::Json::object())));
    // Gives a call that ignored the lock time to finish and be noticed.
    std::this_thread::sleep_for(100ms);
    for (const auto& call : calls) EXPECT_FALSE(call.is_finished());
  }
  // The guard's block has ended, which lets the calls go on; joining them while it was held would
  // wait forever. The outer result tells whether the task itself completed, the inner one is the
  // command's answer.
  for (auto& call : calls) {
    auto joined = rt_.block_on(call.join());
    ASSERT_TRUE(joined);
    ASSERT_TRUE(*joined) << joined->error();
    EXPECT_EQ((*joined)->dump(), R"({"devices":["Desk Mic","USB Mic"],"default":"Desk Mic"})");
  }
}

}  // namespace
