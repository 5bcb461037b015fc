/*
 * Claims the app's identifier on the session bus through a GApplication, so that a later launch
 * finds the running one. The process that gets the name carries on, and `on_command_line` passes
 * the arguments and folder of later launches to the callback. A process that finds the name taken
 * sends its own command line across and exits inside `initialize_before_display`. `release_name`
 * gives the name back with a direct bus call.
 */
#include "zuvo/webview/plugins/single_instance.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo::webview {

namespace {
constexpr std::string_view kTarget = "zuvo::webview::single_instance";
}

struct SingleInstance::Impl {
  Callback callback;
  GApplication* application = nullptr;
  std::weak_ptr<detail::AppCore> app;

  ~Impl() {
    if (application != nullptr) g_object_unref(application);
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    detail::guarded("command-line", [&] { static_cast<Impl*>(data)->second_launch(command_line); });
    // GApplication hands this value to the launch that sent the command line, which exits with it.
    return 0;
  }

  void second_launch(GApplicationCommandLine* command_line) {
    // A command line from this very process is not a second launch.
    if (!g_application_command_line_get_is_remote(command_line)) return;
    std::vector<std::string> args;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    // The folder belongs to `command_line`, unlike `argv`, so it is not freed; when it is null the
    // callback gets an empty string.
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    auto core = app.lock();
    if (!core || !callback) return;
    App handle = detail::AppCore::handle(core);
    callback(handle, args, cwd != nullptr ? cwd : "");
  }
};

std::unique_ptr<SingleInstance> SingleInstance::create(Callback callback) {
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(callback)));
}

SingleInstance::SingleInstance(Callback callback) : impl_(std::make_unique<Impl>()) {
  impl_->callback = std::move(callback);
}

SingleInstance::~SingleInstance() = default;

Result<void> SingleInstance::initialize_before_display(App& app) {
  const std::string& id = app.identity().identifier;
  // Checked first because g_application_new accepts only a valid id or null.
  if (!g_application_id_is_valid(id.c_str())) return Err{"single instance: `" + id + "` is not a valid bus name"};
  impl_->app = detail::AppCore::of(app);
  impl_->application = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(impl_->application, "command-line", G_CALLBACK(&Impl::on_command_line), impl_.get());
  GError* error = nullptr;
  // Without a session bus the registration succeeds as a lone instance.
  if (!g_application_register(impl_->application, nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "registration failed";
    if (error != nullptr) g_error_free(error);
    return Err{"single instance: " + text};
  }
  // The first instance returns here and keeps the registered application, whose signal reports
  // later launches.
  if (!g_application_get_is_remote(impl_->application)) return ok;

  // Another instance runs: hand it this launch's command line and folder, then end.
  std::vector<std::string> args = app.launch().args;
  // The first argument is the program name, so the id fills in when the launch recorded none.
  if (args.empty()) args.emplace_back(id);
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change until the run ends.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = g_application_run(impl_->application, static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  // Start-up never continues past this point in a second instance.
  std::exit(status);
}

void SingleInstance::release_name() {
  if (impl_->application == nullptr) return;
  GDBusConnection* connection = g_application_get_dbus_connection(impl_->application);
  const char* id = g_application_get_application_id(impl_->application);
  if (connection == nullptr || id == nullptr) return;
  GError* error = nullptr;
  // Blocks for at most 2000 ms; a failure is only logged.
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) {
    ZUVO_WARN(kTarget, "release_name_failed", {"error", error->message});
    g_error_free(error);
  }
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

}  // namespace zuvo::webview
