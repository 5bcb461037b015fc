// The listing of recording applications over a plain PulseAudio main loop.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "zuvo/detect/list.hpp"
#include "zuvo/recording/json_out.hpp"

namespace zuvo_detect {

// Turns the streams now recording from the PulseAudio server into a sorted list of applications,
// one per id, and renders such applications and listing errors as log text. list_mic_apps opens a
// connection of its own, waits until it is ready, then requests the source outputs; the replies
// reach collect_source_output while the same thread iterates the main loop. That callback fills a
// SourceOutputListing, whose done flag ends the wait. The first failure ends the call with a
// DetectError, and the Connection destructor releases what was opened. apps_not_in compares two
// such listings by id.
std::string debug_text(const DetectError& error) {
  switch (error.kind) {
    case DetectError::Kind::PulseMainloop: return "PulseMainloop";
    case DetectError::Kind::PulseContext: return "PulseContext";
    case DetectError::Kind::PulseConnect: return "PulseConnect";
    case DetectError::Kind::PulseOperation: break;
  }
  return "PulseOperation(\"" + error.message + "\")";
}

// Works on bytes, so multi-byte UTF-8 text passes through unchanged, except the two-byte control
// characters handled below. Backslashes already in the text are left alone; quote_text escapes
// those itself.
std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto code = [](std::string& out, unsigned value) {
    out += "\\u{";
    if (value >= 0x10) out += kHex[(value >> 4) & 0xf];
    out += kHex[value & 0xf];
    out += '}';
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (text[i]) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      code(out, byte);
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F: terminals act on some of them (CSI) as on escape sequences.
      code(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

// A quoted text with quotes, backslashes and control characters escaped.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  // Control characters are escaped after the quotes and backslashes; the other way round, the
  // backslash of a fresh \n would be doubled.
  return escape_controls(out) + '"';
}

}  // namespace

// Ids and names come from properties that other programs set, so both are quoted: a line break in
// a name cannot split a log line.
std::string debug_text(const InstalledApp& app) {
  return "InstalledApp { id: " + quote_text(app.id) + ", name: " + quote_text(app.name) + " }";
}

}  // namespace zuvo_detect

namespace zuvo_detect::list::linux {
namespace {

using Clock = std::chrono::steady_clock;
// Applies separately to the wait for readiness and to the enumeration, so one listing can take
// about 4 s.
constexpr auto kDeadline = std::chrono::seconds(2);
constexpr auto kIdleSleep = std::chrono::milliseconds(10);
constexpr const char* kClientName = "zuvo-detect";

DetectError operation_error(std::string message) { return {DetectError::Kind::PulseOperation, std::move(message)}; }

// What one call shares with its enumeration callback.
struct SourceOutputListing {
  bool done = false;
  // Has a meaning only once done is set.
  bool failed = false;
  std::vector<InstalledApp> apps;
  std::string own_pid;
};

std::optional<std::string> property(const pa_proplist* props, const char* key) {
  const char* value = pa_proplist_gets(props, key);
  if (value == nullptr) return std::nullopt;
  return zuvo_desktop_lib::recording::json::lossy_utf8(value);
}

void collect_source_output(pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
  auto& listing = *static_cast<SourceOutputListing*>(userdata);
  // A non-zero eol closes the list, negative on an error. It must be tested before info is read,
  // because the closing call carries no entry.
  if (eol != 0) {
    listing.done = true;
    if (eol < 0) listing.failed = true;
    return;
  }
  // A corked stream is paused, so it does not count as recording.
  if (info == nullptr || info->corked) return;
  const pa_proplist* props = info->proplist;
  // Leaves out this process's own streams. A stream that states no process id is kept.
  if (const char* pid = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID); pid != nullptr && listing.own_pid == pid) {
    return;
  }
  auto app = app_from_properties(property(props, PA_PROP_APPLICATION_NAME), property(props, PA_PROP_APPLICATION_PROCESS_BINARY));
  if (app) listing.apps.push_back(std::move(*app));
}

// One non-blocking iteration; a 10 ms sleep when nothing was dispatched.
zuvo::Result<void, DetectError> iterate_until(pa_mainloop* loop, std::string_view phrase) {
  int quit_value = 0;
  // Does not block, so that the caller gets back to its deadline check even when the server stays
  // silent.
  const int dispatched = pa_mainloop_iterate(loop, 0, &quit_value);
  // Must come before the general test for negative results, which would also catch -2 and lose the
  // quit value.
  if (dispatched == -2) {
    return zuvo::Err{operation_error("mainloop quit while " + std::string(phrase) + ": " + std::to_string(quit_value))};
  }
  if (dispatched < 0) {
    return zuvo::Err{operation_error("mainloop failed while " + std::string(phrase) + ": " + std::to_string(dispatched))};
  }
  if (dispatched == 0) std::this_thread::sleep_for(kIdleSleep);
  return zuvo::ok;
}

// Owns the connection of one call; disconnects and releases in order on every path.
struct Connection {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool connected = false;
  // The context uses the loop's API, so it is released before the loop is freed. A context whose
  // connect call failed is only unreferenced.
  ~Connection() {
    if (context != nullptr) {
      if (connected) pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop != nullptr) pa_mainloop_free(loop);
  }
};

zuvo::Result<void, DetectError> wait_until_ready(Connection& c) {
  const auto deadline = Clock::now() + kDeadline;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(c.context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      return zuvo::Err{operation_error("context failed before becoming ready")};
    }
    // Tested before the deadline, so a connection that became ready in the last iteration still
    // counts.
    if (state == PA_CONTEXT_READY) return zuvo::ok;
    if (Clock::now() >= deadline) return zuvo::Err{operation_error("timed out waiting for context readiness")};
    if (auto step = iterate_until(c.loop, "waiting for context readiness"); !step) return step;
  }
}

// Needs a fresh listing: a done flag left set would end the wait before any reply arrived.
zuvo::Result<void, DetectError> enumerate(Connection& c, SourceOutputListing& listing) {
  pa_operation* op = pa_context_get_source_output_info_list(c.context, &collect_source_output, &listing);
  if (op == nullptr) return zuvo::Err{operation_error("source-output introspection failed")};
  struct Release {
    pa_operation* op;
    ~Release() { pa_operation_unref(op); }
  } release{op};
  const auto deadline = Clock::now() + kDeadline;
  for (;;) {
    if (listing.done) {
      if (listing.failed) return zuvo::Err{operation_error("source-output introspection failed")};
      return zuvo::ok;
    }
    if (Clock::now() >= deadline) return zuvo::Err{operation_error("timed out waiting for source-output introspection")};
    if (auto step = iterate_until(c.loop, "enumerating source outputs"); !step) return step;
  }
}

}  // namespace

zuvo::Result<std::vector<InstalledApp>, DetectError> list_mic_apps() {
  Connection c;
  c.loop = pa_mainloop_new();
  if (c.loop == nullptr) return zuvo::Err{DetectError{DetectError::Kind::PulseMainloop, {}}};
  c.context = pa_context_new(pa_mainloop_get_api(c.loop), kClientName);
  if (c.context == nullptr) return zuvo::Err{DetectError{DetectError::Kind::PulseContext, {}}};
  // Success here only means that the attempt has begun; wait_until_ready finds out how it ends.
  if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    return zuvo::Err{DetectError{DetectError::Kind::PulseConnect, {}}};
  }
  c.connected = true;
  if (auto ready = wait_until_ready(c); !ready) return zuvo::Err{std::move(ready).error()};

  // The callback runs only inside pa_mainloop_iterate on this thread, which stops with
  // enumerate(); the disconnect then drops the request with its callback unrun.
  SourceOutputListing listing;
  listing.own_pid = std::to_string(::getpid());
  if (auto listed = enumerate(c, listing); !listed) return zuvo::Err{std::move(listed).error()};

  std::vector<InstalledApp> apps = std::move(listing.apps);
  // Sorting by id brings the streams of one application together, as unique drops only neighbours.
  // Being stable, it keeps the entry the server sent first: (b, Zed), (a, Mic), (b, Alt) becomes
  // (a, Mic), (b, Zed). The last sort orders by name, with equal names left in id order.
  std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  apps.erase(std::unique(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.id == b.id; }), apps.end());
  std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return apps;
}

// The id prefers the binary and the label prefers the name, each falling back to the other: name
// "Rec" with binary "recd" gives id "recd", name "Rec"; without a binary both are "Rec".
std::optional<InstalledApp> app_from_properties(std::optional<std::string> name, std::optional<std::string> binary) {
  const auto& label = name ? name : binary;
  const auto& ident = binary ? binary : name;
  // Only an absent property falls back. An empty one is still chosen and rejects the stream here.
  if (!label || !ident || label->empty() || ident->empty()) return std::nullopt;
  return InstalledApp{*ident, *label};
}

// Keeps the order of apps and compares ids alone, so a changed name is no difference. The detector
// calls it both ways: from a, b to b, c it finds c started and a stopped.
std::vector<InstalledApp> apps_not_in(const std::vector<InstalledApp>& apps, const std::unordered_set<std::string>& ids) {
  std::vector<InstalledApp> out;
  out.reserve(4);
  for (const auto& app : apps) {
    if (!ids.contains(app.id)) out.push_back(app);
  }
  return out;
}

}  // namespace zuvo_detect::list::linux
