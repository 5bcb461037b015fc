// The end-to-end tests' control of a running program: a plugin that listens on the Unix socket
// named by ZUVO_E2E_CONTROL and answers one JSON request per line with one JSON line. It exists
// only in the test build of the program (zuvo-desktop-e2e), never in the shipped executable.
//
// Requests ({"op": ...}):
//   eval {window, body}          the body of an async function, run in the window's page
//   wait {window, condition}     until the expression is true in the page
//   load_foreign {window, uri}   loads a page of another origin in the window (once)
//   snapshot {window, path}      the window's visible web view as PNG
//   tooltip                      the text of the tooltip shown now, or null
//   windows                      [{label, visible, decorated, minimized, position, size}]
//   geometry {window}            {x, y, width, height}: outer position and inner size, logical
//   build_window {label, url, width, height}
//   window {window, action}      hide | show | minimize | close | destroy
//   tray {id}                    chooses the item of tray `main`'s menu
//   has_tray                     whether tray `main` exists
//   meeting_state                {settings, detectEnabled, island: {placement}, updates} as registered
//   open_main_window
//   tray_model                   the menu build_tray_menu makes now: [{id, kind, text, enabled, checked}]
//   pend_app {id, name}          adds a detected application to the pending ones, then refresh_tray
//   ready_update {version, minimum?}  puts an update into the ready slot, then refresh_tray
//   late_prompt_hide             on the main thread: a card shown after a hide was decided, then
//                                that hide; whether window prompt is visible afterwards
//   heap                         glibc's allocator totals, bytes: {inUse, free, mapped, arenas}
// Answers: {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "control.hpp"
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/desktop/prompt.hpp"
#include "zuvo/desktop/shell.hpp"
#include "zuvo/webview/testing.hpp"

namespace zuvo_desktop_lib::e2e {

namespace {

namespace wv = zuvo::webview;
using wv::Json;
using std::chrono::milliseconds;

Json failure(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }
Json success(Json value = nullptr) { return Json{{"ok", true}, {"value", std::move(value)}}; }

// Runs `fn` on the main thread and waits for its answer.
template <class F>
Json on_main(const wv::App& app, F fn) {
  auto promise = std::make_shared<std::promise<Json>>();
  auto future = promise->get_future();
  auto posted = app.post([promise, fn] {
    try {
      promise->set_value(fn());
    } catch (const std::exception& e) {
      promise->set_value(failure(e.what()));
    }
  });
  if (!posted) return failure(posted.error());
  if (future.wait_for(milliseconds(15000)) != std::future_status::ready) return failure("main thread timed out");
  return future.get();
}

milliseconds timeout_of(const Json& request) {
  return milliseconds(request.value("timeout_ms", 15000));
}

Json handle(const wv::App& app, const Json& request) {
  const std::string op = request.value("op", "");
  const std::string label = request.value("window", "main");
  if (op == "eval") {
    auto value = wv::testing::evaluate(app, label, request.value("body", ""), timeout_of(request));
    return value ? success(*value) : failure(value.error());
  }
  if (op == "wait") {
    auto done = wv::testing::wait_until(app, label, request.value("condition", "false"), timeout_of(request));
    return done ? success() : failure(done.error());
  }
  if (op == "load_foreign") {
    auto done = wv::testing::load_foreign_uri(app, label, request.value("uri", ""));
    return done ? success() : failure(done.error());
  }
  if (op == "snapshot") {
    auto done = wv::testing::snapshot_png(app, label, request.value("path", ""));
    return done ? success() : failure(done.error());
  }
  if (op == "tooltip") {
    auto text = wv::testing::shown_tooltip(app);
    if (!text) return failure(text.error());
    return success(*text ? Json(**text) : Json());
  }
  if (op == "windows") {
    return on_main(app, [app] {
      Json list = Json::array();
      for (const auto& w : app.windows()) {
        Json entry{{"label", w.label()}};
        entry["visible"] = w.is_visible().value_or(false);
        entry["decorated"] = w.is_decorated().value_or(true);
        entry["minimized"] = w.is_minimized().value_or(false);
        if (auto at = w.position()) entry["position"] = {at->first, at->second};
        if (auto size = w.size()) entry["size"] = {size->first, size->second};
        list.push_back(entry);
      }
      return success(list);
    });
  }
  if (op == "build_window") {
    wv::WindowDescription d;
    d.label = request.value("label", "");
    d.url = request.value("url", "index.html");
    d.width = request.value("width", 400.0);
    d.height = request.value("height", 300.0);
    return on_main(app, [app, d] {
      auto built = app.build_window(d);
      return built ? success() : failure(built.error());
    });
  }
  if (op == "window") {
    const std::string action = request.value("action", "");
    return on_main(app, [app, label, action] {
      auto w = app.window(label);
      if (!w) return failure("no window " + label);
      zuvo::Result<void> done = zuvo::ok;
      if (action == "hide") {
        done = w->hide();
      } else if (action == "show") {
        done = w->show();
      } else if (action == "minimize") {
        done = w->minimize();
      } else if (action == "close") {
        done = w->close();
      } else if (action == "destroy") {
        done = w->destroy();
      } else {
        return failure("unknown action " + action);
      }
      return done ? success() : failure(done.error());
    });
  }
  if (op == "tray") {
    const std::string id = request.value("id", "");
    return on_main(app, [app, id] {
      wv::App a = app;
      handle_tray_menu(a, id);
      return success();
    });
  }
  if (op == "has_tray") {
    return on_main(app, [app] { return success(app.tray("main").has_value()); });
  }
  if (op == "meeting_state") {
    // The states the setup step registered, as the program holds them.
    Json out = Json::object();
    auto meeting = app.state<meeting::Meeting>();
    out["settings"] = meeting ? Json(meeting::settings_json(meeting::meeting_settings_snapshot(*meeting))) : Json();
    out["detectEnabled"] = meeting ? Json(meeting->detect_enabled->load()) : Json();
    auto island = app.state<island::Island>();
    Json placement;
    if (island) {
      if (auto p = island->placement()) {
        placement = Json{{"x", p->x}, {"y", p->y}, {"monitor", p->monitor ? Json(*p->monitor) : Json()}};
      }
    }
    out["island"] = island ? Json{{"registered", true}, {"placement", placement}} : Json();
    out["updates"] = app.state<updates::Updates>() != nullptr;
    return success(out);
  }
  if (op == "tray_model") {
    return on_main(app, [app] {
      Json rows = Json::array();
      for (const auto& item : build_tray_menu(app)) {
        const char* kind = item.kind == wv::MenuItem::Kind::Separator ? "separator"
                           : item.kind == wv::MenuItem::Kind::Check   ? "check"
                                                                      : "item";
        rows.push_back(Json{{"id", item.id}, {"kind", kind}, {"text", item.text}, {"enabled", item.enabled},
                            {"checked", item.checked}});
      }
      return success(rows);
    });
  }
  if (op == "pend_app") {
    auto meeting = app.state<meeting::Meeting>();
    if (!meeting) return failure("Meeting is not registered");
    {
      std::lock_guard lock(meeting->watcher_mutex);
      meeting->watcher.pending_apps.push_back({request.value("id", ""), request.value("name", "")});
    }
    refresh_tray(app);
    return success();
  }
  if (op == "ready_update") {
    auto state = app.state<updates::Updates>();
    if (!state) return failure("Updates is not registered");
    updates::UpdateRecord record;
    record.version = request.value("version", "");
    record.current_version = app.identity().version;
    record.raw_json = nlohmann::json{{"version", record.version}};
    if (request.contains("minimum")) record.raw_json["minimum"] = nlohmann::json::parse(request["minimum"].dump());
    {
      std::lock_guard lock(state->mutex);
      state->ready = updates::ReadyUpdate{std::move(record), recording::UniqueFd()};
    }
    refresh_tray(app);
    return success();
  }
  if (op == "geometry") {
    return on_main(app, [app, label] {
      auto w = app.window(label);
      if (!w) return failure("no window " + label);
      auto position = w->position();
      auto size = w->size();
      if (!position || !size) return failure(position ? size.error() : position.error());
      return success(Json{{"x", position->first}, {"y", position->second}, {"width", size->first},
                          {"height", size->second}});
    });
  }
  if (op == "late_prompt_hide") {
    return on_main(app, [app] {
      AppHandle handle = services_of(app);
      if (!handle) return failure("no services");
      const auto update = handle->prompt->store(prompt::Silent{});
      show_prompt_window(app, prompt::write_prompt_update(update));
      hide_prompt_window(app);
      auto window = app.window("prompt");
      return success(window && window->is_visible().value_or(false));
    });
  }
  if (op == "heap") {
    const struct mallinfo2 info = ::mallinfo2();
    return success(Json{{"inUse", info.uordblks + info.hblkhd},
                        {"free", info.fordblks},
                        {"mapped", info.hblkhd},
                        {"arenas", info.arena}});
  }
  if (op == "open_main_window") {
    open_main_window(app);
    return success();
  }
  return failure("unknown op " + op);
}

void serve(wv::App app, int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      Json answer;
      try {
        answer = handle(app, Json::parse(line));
      } catch (const std::exception& e) {
        answer = failure(e.what());
      }
      // Text from a page that is not valid UTF-8 is sent with replacement characters rather than
      // thrown out of this thread.
      const std::string out = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
      std::size_t written = 0;
      while (written < out.size()) {
        const ssize_t w = ::write(fd, out.data() + written, out.size() - written);
        if (w <= 0) break;
        written += static_cast<std::size_t>(w);
      }
    }
  }
  ::close(fd);
}

class Control final : public wv::Plugin {
 public:
  std::string_view name() const override { return "e2e-control"; }

  zuvo::Result<void> initialize(wv::App& app) override {
    const char* path = std::getenv("ZUVO_E2E_CONTROL");
    if (path == nullptr || *path == '\0') return zuvo::ok;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return zuvo::Err{std::string("control socket: ") + std::strerror(errno)};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    ::unlink(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
      const std::string text = std::strerror(errno);
      ::close(fd);
      return zuvo::Err{"control socket: " + text};
    }
    std::thread([app, fd] {
      for (;;) {
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
          if (errno == EINTR) continue;
          return;
        }
        std::thread(serve, app, client).detach();
      }
    }).detach();
    return zuvo::ok;
  }
};

}  // namespace

std::unique_ptr<zuvo::webview::Plugin> make_control() { return std::make_unique<Control>(); }

}  // namespace zuvo_desktop_lib::e2e
