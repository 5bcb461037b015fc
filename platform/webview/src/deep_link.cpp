/*
 * Finds the link the program was started with, passes later links on to the pages, and can make
 * the program the user's handler for its URL schemes. initialize has to come first: it loads the
 * scheme list against which link_in judges both the launch arguments and those given to
 * handle_args. The accepted link is kept in current_ under mutex_, and pages read it back with
 * get_current. register_schemes stands apart from that path: it writes a desktop entry, then names
 * the entry in the user's mimeapps.list.
 */
#include "zuvo/webview/plugins/deep_link.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core.hpp"
#include "text.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/file_io.hpp"
#include "zuvo/runtime/thread.hpp"

namespace zuvo::webview {

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// A desktop-entry string value: backslash, newline, tab and carriage return escaped.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  // A reader of the file trims blanks at the start of a value, so a leading space is written as
  // \s. Spaces further in survive as they are.
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// One argument of an Exec line: quoted when it holds a reserved character, with '"', '`', '$'
// and '\' escaped inside the quotes, and '%' doubled.
std::string quote_exec_argument(std::string_view arg) {
  std::string out;
  // An empty argument is quoted as well, or it would vanish from the line. For example /opt/my
  // app/run holds a space and gets quotes, while /usr/bin/run stays bare.
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    // A percent sign starts a field code in an Exec line, inside quotes too, so /opt/50%/run has
    // to become /opt/50%%/run.
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// GLib writes a temporary file and renames it over `path`, so a reader finds the old text or the
// new one, not a half-written file.
Result<void> write_text_file(const std::string& path, const std::string& text) {
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    std::string message = error != nullptr ? error->message : "cannot write " + path;
    if (error != nullptr) g_error_free(error);
    return Err{message};
  }
  return ok;
}

constexpr std::size_t kMaxMimeAppsBytes = std::size_t{16} << 20;

// Makes `desktop_id` the default handler of `mime` in the user's mimeapps.list.
Result<void> set_default_handler(const std::string& desktop_id, const std::vector<std::string>& mimes) {
  const std::string dir = g_get_user_config_dir();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return Err{"cannot create " + dir};
  const std::string path = dir + "/mimeapps.list";
  // Read on the window thread at every start: only a regular file (a user may keep it elsewhere by
  // a link), never waiting on a FIFO, and of a sane size.
  std::string text;
  // A missing list is no failure: with `text` empty the load below is skipped and the key file
  // starts out blank.
  if (const int e = runtime::read_file_at(AT_FDCWD, path.c_str(), kMaxMimeAppsBytes, text, runtime::FileLink::Follow);
      e != 0 && e != ENOENT) {
    return Err{path + ": " + runtime::os_error_text(e)};
  }
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  // Comments are kept because the whole file is written back later. A list that does not parse
  // ends the call here, before the save, so the user's file stays as it was.
  if (!text.empty() && !g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
    std::string message = error->message;
    g_error_free(error);
    g_key_file_unref(file);
    return Err{path + ": " + message};
  }
  for (const auto& mime : mimes) {
    g_key_file_set_string(file, "Default Applications", mime.c_str(), desktop_id.c_str());
    std::vector<std::string> added;
    gsize count = 0;
    // A missing group or key gives null, which simply leaves `added` empty.
    if (gchar** list = g_key_file_get_string_list(file, "Added Associations", mime.c_str(), &count, nullptr)) {
      for (gsize i = 0; i < count; ++i) added.emplace_back(list[i]);
      g_strfreev(list);
    }
    // An id already listed keeps its place, so repeated starts do not grow the list. A new one
    // goes to the front: a.desktop;b.desktop; becomes new.desktop;a.desktop;b.desktop;
    if (std::find(added.begin(), added.end(), desktop_id) == added.end()) added.insert(added.begin(), desktop_id);
    std::vector<const gchar*> raw;
    // These pointers borrow from the strings in `added`, which must not change until the list has
    // been set.
    for (auto& a : added) raw.push_back(a.c_str());
    g_key_file_set_string_list(file, "Added Associations", mime.c_str(), raw.data(), raw.size());
  }
  error = nullptr;
  const gboolean saved = g_key_file_save_to_file(file, path.c_str(), &error);
  g_key_file_unref(file);
  if (!saved) {
    std::string message = error != nullptr ? error->message : "cannot write " + path;
    if (error != nullptr) g_error_free(error);
    return Err{message};
  }
  return ok;
}

}  // namespace

// Quoting comes before string escaping because a reader undoes the two in the opposite order. One
// backslash in the path therefore ends up as four: quoting makes it two, escaping doubles those.
// The %u stays outside the quotes so that the launcher replaces it with the link.
std::string desktop_exec_line(std::string_view program) {
  return escape_string_value(quote_exec_argument(program)) + " %u";
}

std::unique_ptr<DeepLink> DeepLink::create(Options options) {
  return std::unique_ptr<DeepLink>(new DeepLink(std::move(options)));
}

Result<void> DeepLink::initialize(App& app) {
  schemes_.clear();
  // Stored in lower case, as link_in compares in lower case. The list must be filled before the
  // call to link_in below, since an empty one turns every link down.
  for (const auto& s : app.context().deep_link_schemes) schemes_.push_back(detail::ascii_lower(s));
  std::lock_guard lock(mutex_);
  current_ = link_in(app.launch().args);
  return ok;
}

std::optional<std::string> DeepLink::link_in(const std::vector<std::string>& args) const {
  // Exactly two arguments, the shape that the program followed by %u gives; a longer or shorter
  // command line is not taken for a link.
  if (args.size() != 2) return std::nullopt;
  GUri* uri = g_uri_parse(args[1].c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  const std::string scheme = detail::ascii_lower(g_uri_get_scheme(uri));
  g_uri_unref(uri);
  if (std::find(schemes_.begin(), schemes_.end(), scheme) == schemes_.end()) return std::nullopt;
  // The text is returned as it came; only the comparison ignored case, so MyApp:x passes for the
  // scheme myapp and keeps its capitals.
  return args[1];
}

void DeepLink::handle_args(const App& app, const std::vector<std::string>& args) {
  auto link = link_in(args);
  if (!link) return;
  {
    std::lock_guard lock(mutex_);
    // Stored before the event goes out, so a page that reacts to it by asking get_current finds
    // this link. The lock ends with the block, so emit runs without it.
    current_ = link;
  }
  if (auto r = app.emit("deep-link://new-url", Json::array({*link})); !r) {
    ZUVO_WARN("zuvo::webview::deep_link", "new_url_not_sent", {"error", r.error()});
  }
}

std::optional<std::string> DeepLink::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

bool DeepLink::invoke(App&, std::string_view command, Invocation& invocation) {
  if (command != "get_current") return false;
  auto link = current();
  invocation.responder.resolve(link ? Json::array({*link}) : Json());
  return true;
}

Result<void> DeepLink::register_schemes(const App& app) const {
  if (schemes_.empty()) return ok;
  std::string program = options_.program_path.value_or("");
  // With no configured path, or an empty one, the entry starts the executable that is running now.
  if (program.empty()) {
    std::error_code ec;
    program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return Err{"cannot find this program's path: " + ec.message()};
  }
  const std::string desktop_id = app.identity().identifier + "-handler.desktop";
  const std::string dir = std::string(g_get_user_data_dir()) + "/applications";
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) return Err{"cannot create " + dir};

  std::vector<std::string> mimes;
  std::string mime_line;
  for (const auto& scheme : schemes_) {
    mimes.push_back("x-scheme-handler/" + scheme);
    mime_line += mimes.back() + ";";
  }
  // Escaping the product name keeps a line break in it from starting a key of its own. NoDisplay
  // hides the entry from menus while it still serves its types.
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" +
                            escape_string_value(app.identity().product_name) + "\nExec=" +
                            desktop_exec_line(program) + "\nTerminal=false\nNoDisplay=true\nMimeType=" + mime_line +
                            "\n";
  // Written first, so that mimeapps.list is not pointed at an entry that could not be saved.
  if (auto r = write_text_file(dir + "/" + desktop_id, entry); !r) return r;
  return set_default_handler(desktop_id, mimes);
}

}  // namespace zuvo::webview
