/*
 * Lists, reads, writes and deletes the run folders under the data folder's `recordings`, guided by
 * the upload state kept in each. The listings open a run folder without following a link and read
 * its manifest and state through that one descriptor, so both belong to the same folder. A state
 * whose top-level `outcome` is a string is settled: waiting_uploads leaves such folders out,
 * upload_kept_job lists them, and upload_forget_job deletes no others. States are written through
 * upload_state_text, which holds them to the same size and depth limits the readers apply.
 */
#include "zuvo/desktop/upload.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "zuvo/desktop/recording.hpp"
#include "zuvo/recording/file_io.hpp"
#include "zuvo/recording/json_out.hpp"
#include "zuvo/recording/manifest.hpp"
#include "zuvo/runtime/thread.hpp"
#include "zuvo/seal/keys.hpp"

namespace zuvo_desktop_lib::upload {

namespace fs = std::filesystem;
namespace rec = zuvo_desktop_lib::recording;
using ojson = nlohmann::ordered_json;

namespace {

constexpr const char* kNotARecordingFolder = "Not a recording folder.";

std::string io_text(const std::error_code& ec) { return zuvo::runtime::os_error_text(ec.value()); }

// closedir also closes the descriptor the stream was opened over, so nothing else may close that
// one.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The same recording, whether or not the two texts spell the identifier alike.
bool same_recording(const std::string& a, const std::string& b) {
  const auto x = zuvo_seal::parse_uuid(a);
  const auto y = zuvo_seal::parse_uuid(b);
  // Parsed identifiers are compared only when both texts parse; otherwise the texts must match
  // byte for byte.
  if (x && y) return *x == *y;
  return a == b;
}

// Empty both when the app holds no recordings object and when nothing is being recorded; callers
// treat the two alike.
std::optional<std::string> running_recording_id(const AppHandle& app) {
  if (!app->recordings) return std::nullopt;
  auto status = rec::current_recording(*app->recordings);
  if (!status) return std::nullopt;
  return std::move(status->recording_id);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares `b` with the room left above `a`, because a + b itself could wrap. With `a` five
  // below the maximum, 5 gives exactly the maximum, and 7 is held there instead of wrapping to 1.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// One entry of the recordings folder that is a folder: its name and path as the rows give it.
struct RunFolder {
  // The path the folder is opened by; `dir` has gone through lossy_utf8 and only goes into the
  // rows.
  fs::path path;
  std::string dir;  // display form of the path
};

// The run folders of the recordings folder, in the order of the listing. A missing recordings
// folder has none; any other failure to list it is its system text.
zuvo::Result<std::vector<RunFolder>> list_run_folders(const fs::path& recordings) {
  std::vector<RunFolder> out;
  std::error_code ec;
  fs::directory_iterator it(recordings, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return zuvo::Err{io_text(ec)};
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read ends nothing but itself; the rest is unreadable
    const fs::path path = recordings / it->path().filename();
    // A link to a folder is not a run folder (it would list a run twice, or one from elsewhere).
    std::error_code kind_ec;
    // symlink_status looks at the entry itself. If it fails, the status is no directory either, so
    // the entry is skipped without an error.
    if (!fs::is_directory(fs::symlink_status(path, kind_ec))) continue;
    out.push_back({path, rec::json::lossy_utf8(path.string())});
  }
  return out;
}

void stable_sort_by_start(std::vector<std::pair<std::uint64_t, ojson>>& rows, ojson& out) {
  // Only the start times are compared, and the sort is stable: rows with equal times keep the
  // listing's order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Set to an array first, so that no rows give [] and not null.
  out = ojson::array();
  for (auto& r : rows) out.push_back(std::move(r.second));
}

// ---- upload.json's text -----------------------------------------------------------------------

void put_indent(std::string& out, int level) {
  out.push_back('\n');
  // Two spaces a level: level 2 is a newline and four spaces.
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// Nesting levels of `v` (a scalar is 0), counted no further than `limit` + 1.
std::size_t depth_of(const nlohmann::json& v, std::size_t limit) {
  if (!v.is_structured()) return 0;
  // One more level already proves the value too deep, so the walk stops here and the recursion
  // stays bounded. With limit 2, [[[1]]] reaches limit 0 at the innermost list, which answers 1,
  // and the outer two make it 3, which is limit + 1.
  if (limit == 0) return 1;
  std::size_t deepest = 0;
  for (const auto& item : v) deepest = std::max(deepest, depth_of(item, limit - 1));
  // An empty list or object still counts as one level.
  return deepest + 1;
}

// False as soon as `out` passes UPLOAD_STATE_MAX_BYTES.
bool put_pretty(std::string& out, const nlohmann::json& v, int level) {
  // Tested on entry to every value, so a large tree is abandoned soon after the limit is passed
  // and its full text is never built.
  if (out.size() > UPLOAD_STATE_MAX_BYTES) return false;
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return true;
      }
      // Pointers to the keys are sorted, not copies. They stay valid because `v` is not changed
      // while it is written.
      std::vector<const std::string*> keys;
      keys.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(&it.key());
      // Byte order of the UTF-8 text (char_traits<char> compares as unsigned char).
      std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
      // At level 0, {"a":[1]} takes five lines: the brace, "a": [ after two spaces, 1 after four,
      // ] after two, and the closing brace.
      out.push_back('{');
      bool first = true;
      for (const std::string* key : keys) {
        if (!first) out.push_back(',');
        first = false;
        put_indent(out, level + 1);
        rec::json::put_string(out, *key);
        out += ": ";
        if (!put_pretty(out, v.at(*key), level + 1)) return false;
      }
      put_indent(out, level);
      out.push_back('}');
      // The closing line adds bytes after the last member was checked, so the size is tested once
      // more.
      return out.size() <= UPLOAD_STATE_MAX_BYTES;
    }
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return true;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        put_indent(out, level + 1);
        if (!put_pretty(out, e, level + 1)) return false;
      }
      put_indent(out, level);
      out.push_back(']');
      return out.size() <= UPLOAD_STATE_MAX_BYTES;
    }
    case nlohmann::json::value_t::string:
      rec::json::put_string(out, v.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    // Unsigned and signed numbers have separate cases because 18446744073709551615 does not fit in
    // an int64_t.
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      rec::json::put_f64(out, v.get<double>());
      break;
    default:  // null, and the kinds JSON text cannot hold
      out += "null";
      break;
  }
  return out.size() <= UPLOAD_STATE_MAX_BYTES;
}

// Whether the text holds no list or object nested deeper than UPLOAD_STATE_MAX_DEPTH (checked
// before a tree is built from it).
class DepthCheck final : public nlohmann::json_sax<ojson> {
 public:
  // Scalars add no nesting, so these handlers just let the read go on.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Returning false makes sax_parse stop and answer false. With a limit of n, the nth container
  // open at once still passes and the next one ends the read.
  bool start_object(std::size_t) override { return ++depth_ <= UPLOAD_STATE_MAX_DEPTH; }
  bool key(string_t&) override { return true; }
  // The comma operator lowers the count and then returns true; the count itself would read as a
  // stop when it reaches 0.
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_ <= UPLOAD_STATE_MAX_DEPTH; }
  bool end_array() override { return --depth_, true; }
  // Invalid JSON fails as well, so a text that passes this check is both well formed and shallow
  // enough.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::size_t depth_ = 0;
};

// Writes the JSON text it reads compactly into `out` as it goes, refusing what read_upload_state_at
// refuses (nesting past UPLOAD_STATE_MAX_DEPTH, anything that is not one valid JSON text), and
// notes whether it is settled: an object whose top-level `outcome` (its last one, as when the
// text is read into a tree) is a string. No tree of the value is built.
class CompactCopy final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Output is appended to the caller's string, which must outlive this object.
  explicit CompactCopy(std::string& out) : out_(out) {}

  // Meaningful only after sax_parse has returned true; a refused text leaves the flags and `out`
  // partly filled.
  bool settled() const { return top_is_object_ && outcome_is_string_; }

  // In each scalar handler scalar() comes first, since it writes the comma that belongs before the
  // value.
  bool null() override { return scalar(false), out_ += "null", true; }
  bool boolean(bool v) override { return scalar(false), out_ += v ? "true" : "false", true; }
  bool number_integer(number_integer_t v) override { return scalar(false), out_ += std::to_string(v), true; }
  bool number_unsigned(number_unsigned_t v) override { return scalar(false), out_ += std::to_string(v), true; }
  bool number_float(number_float_t v, const string_t&) override {
    scalar(false);
    rec::json::put_f64(out_, v);
    return true;
  }
  bool string(string_t& v) override {
    scalar(true);
    rec::json::put_string(out_, v);
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    // No open container means this object is the whole text's value.
    if (open_.empty()) top_is_object_ = true;
    return open('{');
  }
  bool key(string_t& k) override {
    // In an object the comma goes before the key. after_key_ then tells begin_value that the
    // coming value needs none.
    if (open_.back()) out_.push_back(',');
    open_.back() = true;
    rec::json::put_string(out_, k);
    out_.push_back(':');
    after_key_ = true;
    // One open container means the key sits directly in the top object. In {"a":{"outcome":"x"}}
    // two are open at `outcome`, so it is ignored.
    outcome_next_ = open_.size() == 1 && top_is_object_ && k == "outcome";
    return true;
  }
  bool end_object() override { return close('}'); }
  bool start_array(std::size_t) override { return open('['); }
  bool end_array() override { return close(']'); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Before a value: the comma after its sibling, and the top-level `outcome`'s kind.
  void begin_value(bool is_string) {
    // A later `outcome` overwrites the earlier answer: {"outcome":"sent","outcome":null} sets
    // true, then false, and is not settled.
    if (outcome_next_) outcome_is_string_ = is_string;
    // Cleared at once, so only the value right after the key counts. In {"outcome":["x"]} the list
    // sets false and "x" no longer matters.
    outcome_next_ = false;
    // Only list items get here with a container open and no key before them. In [1,2] the flag is
    // false at 1, so no comma is written and it turns true; at 2 it is true and the comma is
    // written.
    if (!open_.empty() && !after_key_) {
      if (open_.back()) out_.push_back(',');
      open_.back() = true;
    }
    after_key_ = false;
  }
  void scalar(bool is_string) { begin_value(is_string); }
  bool open(char bracket) {
    // Has to run before the push: the comma and the flag belong to the surrounding container, not
    // to the one being opened.
    begin_value(false);
    // Counts the containers already open, which gives the same limit as DepthCheck's count after
    // its increment.
    if (open_.size() >= UPLOAD_STATE_MAX_DEPTH) return false;
    open_.push_back(false);
    out_.push_back(bracket);
    return true;
  }
  bool close(char bracket) {
    // Needs no test for an empty stack, because the parser reports an end only for a container
    // whose start it has reported.
    open_.pop_back();
    out_.push_back(bracket);
    return true;
  }

  std::string& out_;
  std::vector<bool> open_;  // per open container: whether it holds an item yet
  bool after_key_ = false;
  bool top_is_object_ = false;
  bool outcome_next_ = false;
  bool outcome_is_string_ = false;
};

// ---- deleting a folder tree -------------------------------------------------------------------

// Empties the open folder `dir_fd` (owned by the caller).
zuvo::Result<void> empty_folder(int dir_fd) {
  // The stream takes over the descriptor it is given, so it gets a duplicate and `dir_fd` stays
  // open for the calls below and for the caller. The duplicate shares its read position with
  // `dir_fd`, hence the rewind before the first read.
  const int list_fd = ::dup(dir_fd);
  if (list_fd < 0) return zuvo::Err{zuvo::runtime::os_error_text(errno)};
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(list_fd));
  if (!dir) {
    // Kept before close, which may overwrite errno. After a failed fdopendir the duplicate is
    // still ours to close.
    const int err = errno;
    ::close(list_fd);
    return zuvo::Err{zuvo::runtime::os_error_text(err)};
  }
  ::rewinddir(dir.get());
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be 0 before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return zuvo::Err{zuvo::runtime::os_error_text(errno)};
      return zuvo::ok;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems do not give the kind in the listing. The entry itself is examined, so a
    // link to a folder counts as a link and is not entered.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that has already gone is what the deletion wants, here and in the tests for
        // ENOENT below.
        if (errno == ENOENT) continue;
        return zuvo::Err{zuvo::runtime::os_error_text(errno)};
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      // O_NOFOLLOW: a folder swapped for a link since the listing is not entered.
      rec::UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) {
        // The contents go first, since AT_REMOVEDIR removes only an empty folder. Every level of
        // nesting keeps its own descriptors open until it is done.
        if (auto r = empty_folder(sub.get()); !r) return r;
        if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
        // ENOTDIR means something else took the folder's place after it was emptied; it falls
        // through to the plain unlink.
        if (errno != ENOTDIR) return zuvo::Err{zuvo::runtime::os_error_text(errno)};
      } else if (errno == ENOENT) {
        continue;
      } else if (errno != ELOOP && errno != ENOTDIR) {
        return zuvo::Err{zuvo::runtime::os_error_text(errno)};
      }
      // No longer a folder: removed as whatever it is now.
    }
    // Removes files and links by name. For a link only the link goes, and its target is untouched.
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return zuvo::Err{zuvo::runtime::os_error_text(errno)};
    }
  }
}

}  // namespace

// ---- folders ----------------------------------------------------------------------------------

zuvo::Result<fs::path> recordings_folder(const AppHandle& app) {
  // data_folder is a callable that may be unset. The result is only a path: the folder is neither
  // created nor checked here.
  if (!app->data_folder) return zuvo::Err{std::string("unknown path")};
  auto data = app->data_folder();
  if (!data) return zuvo::Err{std::move(data).error()};
  return *data / "recordings";
}

// Accepts only a direct child of the recordings folder, after links and `..` are resolved on both
// sides. With the root /d/recordings, /d/recordings/a/../b gives /d/recordings/b, while
// /d/recordings/a/b and the root itself are refused because their parents differ from the root.
// Both paths must exist, as canonical fails otherwise.
zuvo::Result<fs::path> recording_folder(const AppHandle& app, std::string_view dir) {
  auto recordings = recordings_folder(app);
  if (!recordings) return recordings;
  std::error_code ec;
  const fs::path root = fs::canonical(*recordings, ec);
  if (ec) return zuvo::Err{io_text(ec)};
  const fs::path target = fs::canonical(fs::path(dir), ec);
  if (ec) return zuvo::Err{io_text(ec)};
  // The parent of "/" is "/" itself, so it is ruled out before the parents are compared.
  if (!target.has_relative_path() || target.parent_path() != root) return zuvo::Err{std::string(kNotARecordingFolder)};
  return target;
}

// Null stands for every failure alike: no file, one that cannot be read within the size limit,
// nesting too deep, or invalid JSON. The text is read twice, so that the tree is built only once
// its depth is known to be within the limit.
ojson read_upload_state_at(int folder_fd) {
  std::string text;
  if (rec::read_file_at(folder_fd, std::string(UPLOAD_STATE_FILE).c_str(), UPLOAD_STATE_MAX_BYTES, text) != 0) {
    return nullptr;
  }
  DepthCheck depth;
  if (!ojson::sax_parse(text, &depth)) return nullptr;
  ojson state = ojson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (state.is_discarded()) return nullptr;
  return state;
}

ojson read_upload_state(const fs::path& folder) {
  rec::UniqueFd fd;
  if (rec::open_folder(folder, rec::FolderLink::Refuse, fd) != 0) return nullptr;
  return read_upload_state_at(fd.get());
}

// A null or otherwise odd state is not settled, so a recording whose state cannot be read keeps
// waiting and cannot be forgotten.
bool is_settled(const ojson& state) {
  if (!state.is_object()) return false;
  const auto it = state.find("outcome");
  return it != state.end() && it->is_string();
}

// Counts regular files directly in the folder; subfolders and links add nothing. Entries that
// cannot be examined are passed over, and a folder that cannot be listed is 0.
std::uint64_t folder_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) total = saturating_add(total, static_cast<std::uint64_t>(st.st_size));
  }
  return total;
}

zuvo::Result<std::string> upload_state_text(const nlohmann::json& state) {
  // Must come before put_pretty, which recurses once per level and has no depth limit of its own.
  if (depth_of(state, UPLOAD_STATE_MAX_DEPTH) > UPLOAD_STATE_MAX_DEPTH) {
    return zuvo::Err{std::string("The upload state is nested too deeply.")};
  }
  std::string out;
  if (!put_pretty(out, state, 0)) return zuvo::Err{std::string("The upload state is too large.")};
  return out;
}

zuvo::Result<void> write_upload_state(const fs::path& folder, const nlohmann::json& state) {
  // The text is made before the folder is opened, so a refused state leaves the existing file as
  // it was.
  auto text = upload_state_text(state);
  if (!text) return zuvo::Err{std::move(text).error()};
  rec::UniqueFd fd;
  if (const int e = rec::open_folder(folder, rec::FolderLink::Refuse, fd); e != 0) {
    return zuvo::Err{zuvo::runtime::os_error_text(e)};
  }
  const std::string name(UPLOAD_STATE_FILE);
  return rec::replace_file_at(fd.get(), name, name + ".partial", *text, 0666, /*sync=*/false);
}

// ---- listings ---------------------------------------------------------------------------------

zuvo::Result<std::vector<std::string>> waiting_uploads(const AppHandle& app) {
  auto recordings = recordings_folder(app);
  if (!recordings) return zuvo::Err{std::move(recordings).error()};
  auto folders = list_run_folders(*recordings);
  if (!folders) return zuvo::Err{std::move(folders).error()};
  // Asked once before the loop, so every folder is compared with the same answer.
  const auto running = running_recording_id(app);

  // Each row's text: its members up to the state's, then the state (held only as its compact
  // text, never as a tree).
  struct Row {
    std::uint64_t started_at_ms;
    std::string head;
    std::string state;
  };
  std::vector<Row> rows;
  std::string raw;
  for (const auto& folder : *folders) {
    rec::UniqueFd fd;
    if (rec::open_folder(folder.path, rec::FolderLink::Refuse, fd) != 0) continue;
    auto manifest = rec::read_manifest_at(fd.get());
    // An unreadable manifest drops only its own folder, not the whole listing.
    if (!manifest) continue;
    const auto& m = *manifest;
    if (!m.recording_id || !m.device_id) continue;
    if (running && same_recording(*m.recording_id, *running)) continue;
    // Without pieces there is nothing to send.
    if (m.pieces.empty()) continue;
    std::string state;
    bool settled = false;
    if (rec::read_file_at(fd.get(), std::string(UPLOAD_STATE_FILE).c_str(), UPLOAD_STATE_MAX_BYTES, raw) == 0) {
      CompactCopy copy(state);
      if (nlohmann::json::sax_parse(raw, &copy)) {
        settled = copy.settled();
      } else {
        // Assigned, not appended: the refused text may already have left part of its copy in
        // `state`.
        state = "null";  // unreadable, as read_upload_state_at answers it
      }
    } else {
      state = "null";
    }
    // Gives the buffer's memory back before the next folder; clear() could keep its capacity.
    std::string().swap(raw);
    if (settled) continue;
    // Every state stays in the answer until it has been sent: none keeps the room its copy grew into.
    state.shrink_to_fit();

    std::uint64_t duration = 0;
    // The furthest end of any piece, not the sum of lengths. Pieces at 0 for 5000 and at 7000 for
    // 1000 give 8000, so gaps count and overlaps do not count twice.
    for (const auto& p : m.pieces) duration = std::max(duration, saturating_add(p.start_ms, p.duration_ms));
    ojson row = ojson::object();
    row["dir"] = folder.dir;
    row["recordingId"] = *m.recording_id;
    row["deviceId"] = *m.device_id;
    row["run"] = m.run;
    row["source"] = std::string(rec::source_text(m.source));
    row["mime"] = m.mime;
    row["startedAtMs"] = m.started_at_ms;
    row["durationMs"] = duration;
    // Held at 65535 before the cast, which would turn 65536 into 0.
    row["pieces"] = static_cast<std::uint16_t>(std::min<std::size_t>(m.pieces.size(), 65535));
    // With `replace`, invalid UTF-8 in a member becomes a replacement character; the default
    // handler would throw.
    std::string head = row.dump(-1, ' ', false, ojson::error_handler_t::replace);
    head.pop_back();  // the closing brace: the state follows
    head += ",\"state\":";
    rows.push_back(Row{m.started_at_ms, std::move(head), std::move(state)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.started_at_ms < b.started_at_ms; });
  std::vector<std::string> parts;
  // Three parts a row and the two brackets; with no rows the parts join to [].
  parts.reserve(rows.size() * 3 + 2);
  parts.emplace_back("[");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // From the second row on, the comma is put in front of the head, so none trails the last row.
    parts.push_back((i ? "," : "") + std::move(rows[i].head));
    parts.push_back(std::move(rows[i].state));
    parts.emplace_back("}");
  }
  parts.emplace_back("]");
  return parts;
}

zuvo::Result<ojson> upload_kept_job(const AppHandle& app) {
  auto recordings = recordings_folder(app);
  if (!recordings) return zuvo::Err{std::move(recordings).error()};
  auto folders = list_run_folders(*recordings);
  if (!folders) return zuvo::Err{std::move(folders).error()};

  std::vector<std::pair<std::uint64_t, ojson>> rows;
  for (const auto& folder : *folders) {
    rec::UniqueFd fd;
    if (rec::open_folder(folder.path, rec::FolderLink::Refuse, fd) != 0) continue;
    auto manifest = rec::read_manifest_at(fd.get());
    if (!manifest || !manifest->recording_id) continue;
    ojson state = read_upload_state_at(fd.get());
    // Unlike waiting_uploads, this needs the state itself for the row, so it is read as a tree.
    if (!is_settled(state)) continue;
    ojson row = ojson::object();
    row["dir"] = folder.dir;
    row["recordingId"] = *manifest->recording_id;
    row["startedAtMs"] = manifest->started_at_ms;
    row["bytes"] = folder_size(folder.path);
    row["state"] = std::move(state);
    rows.emplace_back(manifest->started_at_ms, std::move(row));
  }
  ojson out;
  stable_sort_by_start(rows, out);
  return out;
}

// ---- forgetting -------------------------------------------------------------------------------

zuvo::Result<void> upload_forget_job(const AppHandle& app, const std::string& dir) {
  auto folder = recording_folder(app, dir);
  if (!folder) return zuvo::Err{std::move(folder).error()};
  rec::UniqueFd fd;
  if (const int e = rec::open_folder(*folder, rec::FolderLink::Refuse, fd); e != 0) {
    return zuvo::Err{zuvo::runtime::os_error_text(e)};
  }
  // An unreadable state is null and therefore refused here, which keeps a recording that may still
  // be unsent from being deleted.
  if (!is_settled(read_upload_state_at(fd.get()))) return zuvo::Err{std::string("Not settled: it still waits to be sent.")};
  const auto running = running_recording_id(app);
  auto manifest = rec::read_manifest_at(fd.get());
  if (!manifest) return zuvo::Err{std::move(manifest).error()};
  // Without an identifier in the manifest there is nothing to compare, and the folder counts as
  // not being recorded.
  if (running && manifest->recording_id && same_recording(*manifest->recording_id, *running)) {
    return zuvo::Err{std::string("Being recorded.")};
  }
  return remove_folder_tree(folder->parent_path(), folder->filename().string());
}

zuvo::Result<void> remove_folder_tree(const fs::path& parent, const std::string& name) {
  // The name must be a single component, so that what gets deleted is an entry of `parent` and
  // never `parent` itself or something above it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return zuvo::Err{std::string(kNotARecordingFolder)};
  }
  rec::UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return zuvo::Err{zuvo::runtime::os_error_text(errno)};
  // The folder itself must be a folder, not a link to one.
  rec::UniqueFd folder_fd(::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder_fd) {
    // Saved because fstatat below may overwrite errno.
    const int err = errno;
    struct stat st {};
    // Opening a link with these flags can fail with either code, and a plain file also gives
    // ENOTDIR. Looking at the entry separates them: a link gets the fixed text, a file its system
    // text.
    if ((err == ELOOP || err == ENOTDIR) && ::fstatat(parent_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return zuvo::Err{std::string(kNotARecordingFolder)};
    }
    return zuvo::Err{zuvo::runtime::os_error_text(err)};
  }
  // A failure stops the deletion where it is: entries already removed are gone, and the folder
  // remains.
  if (auto r = empty_folder(folder_fd.get()); !r) return r;
  if (::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR) != 0) return zuvo::Err{zuvo::runtime::os_error_text(errno)};
  return zuvo::ok;
}

}  // namespace zuvo_desktop_lib::upload
