// The program's start: logging, the application builder, the context thread and the event loop.
#include "zuvo/desktop/run.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zuvo/audio_actual/pulse_client.hpp"
#include "zuvo/context/context.hpp"
#include "zuvo/desktop/app.hpp"
#include "zuvo/desktop/exit_signals.hpp"
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/desktop/recording.hpp"
#include "zuvo/desktop/shell.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/runtime/runtime.hpp"
#include "zuvo/runtime/thread.hpp"
#include "zuvo/webview/assets.hpp"
#include "zuvo/webview/plugins/deep_link.hpp"
#include "zuvo/webview/plugins/keyring.hpp"
#include "zuvo/webview/plugins/opener.hpp"
#include "zuvo/webview/plugins/single_instance.hpp"

namespace zuvo_desktop_lib {

namespace {

namespace wv = zuvo::webview;
namespace log = zuvo::logging;

constexpr std::string_view kTarget = "zuvo_desktop_lib";
// The start-up's steps, timed by the log's timestamps (ZUVO_LOG=zuvo_desktop_lib::start_up=debug).
constexpr std::string_view kStartTarget = "zuvo_desktop_lib::start_up";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Start-up stops: the text on standard error, status 101, nothing logged.
[[noreturn]] void stop_start_up(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(101);
}

// GLib's structured log records (GLib, GTK, WebKit, ...) go to the same output under the same
// filter, with their log domain as the target.
GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  log::Level level = log::Level::Info;
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
    level = log::Level::Error;
  } else if ((flags & G_LOG_LEVEL_WARNING) != 0) {
    level = log::Level::Warn;
  } else if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
    level = log::Level::Info;
  } else if ((flags & G_LOG_LEVEL_DEBUG) != 0) {
    level = log::Level::Debug;
  }
  // Views into GLib's fields: nothing is allocated (and nothing can throw into GLib) for a record
  // the filter drops.
  std::string_view target = "glib";
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const GLogField& f = fields[i];
    if (f.value == nullptr) continue;
    const char* text = static_cast<const char*>(f.value);
    const std::size_t length = f.length < 0 ? std::strlen(text) : static_cast<std::size_t>(f.length);
    if (std::strcmp(f.key, "GLIB_DOMAIN") == 0 && length > 0) {
      target = std::string_view(text, length);
    } else if (std::strcmp(f.key, "MESSAGE") == 0) {
      message = std::string_view(text, length);
    }
  }
  if (log::enabled(level, target)) log::write(level, target, message);
  return G_LOG_WRITER_HANDLED;
}

gboolean glib_writer_installed = FALSE;

// Builds the context on a thread with an 8 MiB stack and waits for it.
// The context's assets with more sources in connect-src (a test's stand-in service).
class WithConnectSources final : public wv::AssetProvider {
 public:
  WithConnectSources(std::shared_ptr<const wv::AssetProvider> inner, std::vector<std::string> sources)
      : inner_(std::move(inner)), sources_(std::move(sources)) {}
  std::optional<wv::Bytes> get(std::string_view path) const override { return inner_->get(path); }
  std::string mime_type(std::string_view path) const override { return inner_->mime_type(path); }
  wv::CspPolicy csp() const override {
    wv::CspPolicy policy = inner_->csp();
    std::string& connect = policy["connect-src"];
    for (const std::string& source : sources_) connect += (connect.empty() ? "" : " ") + source;
    return policy;
  }
  std::vector<std::string> global_script_hashes() const override { return inner_->global_script_hashes(); }
  std::vector<std::string> page_script_hashes(std::string_view page) const override {
    return inner_->page_script_hashes(page);
  }

 private:
  std::shared_ptr<const wv::AssetProvider> inner_;
  std::vector<std::string> sources_;
};

wv::AppContext build_context_on_thread() {
  std::optional<wv::AppContext> context;
  std::string fault;
  auto thread = zuvo::runtime::spawn_thread(
      "build-context",
      [&context, &fault] {
        try {
          context = build_context();
        } catch (const std::exception& e) {
          fault = e.what();
        } catch (...) {
          fault = "unknown fault";
        }
      },
      kContextStack);
  if (!thread) stop_start_up("unable to create thread with 8MiB stack: " + thread.error());
  thread->join();
  if (!context) stop_start_up("creating the generated application context failed: " + fault);
  return std::move(*context);
}

// The program's handle over the application: the run time, the shell port, the folders and the
// recordings. The folders are resolved through the application once it is attached.
AppHandle make_services(const std::shared_ptr<WebviewShellPort>& port,
                        const std::shared_ptr<recording::Recordings>& recordings,
                        const std::shared_ptr<std::optional<wv::App>>& app) {
  auto services = std::make_shared<AppServices>();
  services->runtime = &zuvo::runtime::Runtime::global();
  services->shell = port;
  services->recordings = recordings;
  services->meeting_states = std::make_shared<meeting::MeetingStates>();
  auto folder = [app](zuvo::Result<std::filesystem::path> (wv::App::*which)() const) -> recording::DataFolder {
    return [app, which]() -> zuvo::Result<std::filesystem::path> {
      if (!app->has_value()) return zuvo::Err{std::string("unknown path")};
      return ((**app).*which)();
    };
  };
  services->data_folder = folder(&wv::App::data_dir);
  services->config_folder = folder(&wv::App::config_dir);
  services->download_folder = folder(&wv::App::download_dir);
  return services;
}

// Before any thread or sound-server client exists: every libpulse client of this process, ALSA's
// pulse plugin included, exchanges audio over the socket (see pulse_client.hpp for why).
void use_socket_transport_for_sound_clients() {
  const std::filesystem::path folder =
      std::filesystem::path(g_get_user_runtime_dir()) / zuvo::context::package().identifier;
  if (auto written = zuvo_audio_actual::pulse_client::use_socket_transport(folder); !written) {
    ZUVO_WARN(kTarget, "pulse_client_config_not_written", {"error", written.error()});
  }
}

}  // namespace

void connect_library_logging() {
  if (glib_writer_installed) return;
  glib_writer_installed = TRUE;
  g_log_set_writer_func(&write_glib_record, nullptr, nullptr);
}

void run() { run(RunOptions{}); }

void run(RunOptions options) {
  // Logging: colour, the filter, the global subscriber and the libraries' records.
  const log::Options log_options = log::options_from_environment();
  std::string error;
  if (!log::install(log_options, &error)) stop_start_up("Unable to install global subscriber: " + error);
  connect_library_logging();
  ZUVO_DEBUG(kStartTarget, "main_reached");
  use_socket_transport_for_sound_clients();

  // The floating windows place themselves, which Wayland refuses its clients.
  wv::force_x11_backend();
  wv::choose_frame_transport();

  // The builder: plugins in order, managed state, handlers.
  wv::AppBuilder builder;
  builder.plugin(wv::SingleInstance::create(&focus_main_window));
  builder.plugin(wv::DeepLink::create());
  // The pages may show the recordings and the saved downloads in the file manager, nothing else.
  builder.plugin(wv::Opener::create([](const wv::App& app) {
    std::vector<std::filesystem::path> folders;
    if (auto data = app.data_dir()) folders.push_back(*data / "recordings");
    if (auto downloads = app.download_dir()) folders.push_back(*downloads);
    return folders;
  }));
  builder.plugin(wv::Keyring::create());
  for (auto& plugin : options.extra_plugins) builder.plugin(std::move(plugin));

  auto recordings = std::make_shared<recording::Recordings>();
  auto port = std::make_shared<WebviewShellPort>();
  auto app_slot = std::make_shared<std::optional<wv::App>>();
  AppHandle handle = make_services(port, recordings, app_slot);
  builder.manage(recordings);
  builder.manage(handle->prompt);
  builder.manage(std::make_shared<Services>(Services{handle}));
  if (options.update_source) builder.manage(std::make_shared<updates::UpdateSource>(std::move(*options.update_source)));

  builder.setup(&setup_app);
  builder.on_window_event(&handle_window_event);
  builder.on_command(&handle_command);

  wv::AppContext context = build_context_on_thread();
  ZUVO_DEBUG(kStartTarget, "context_built");
  context.trusted_certificates = std::move(options.trusted_certificates);
  if (!options.extra_connect_sources.empty()) {
    context.assets = std::make_shared<WithConnectSources>(context.assets, std::move(options.extra_connect_sources));
  }
  if (options.wrap_assets) context.assets = options.wrap_assets(std::move(context.assets));

  auto built = builder.build(std::move(context));
  if (!built) stop_start_up("error while building the Zuvo app: " + built.error());
  wv::App app = *built;
  *app_slot = app;
  port->attach(app);

  // SIGTERM and SIGINT save a running recording, then leave through the same exit as the tray.
  std::optional<ExitSignalWatch> signals;
  if (auto watch = watch_exit_signals(handle, [app](int) { app.exit(0); })) {
    signals.emplace(std::move(*watch));
  } else {
    ZUVO_WARN(kTarget, "exit_signals_not_watched", {"error", watch.error()});
  }

  const int code = app.run(&handle_run_event);
  signals.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  // The recording is saved by now; the run time's workers and WebKit's threads are left to the
  // process's end.
  std::_Exit(code);
}

void binary_main() { run(); }

}  // namespace zuvo_desktop_lib
