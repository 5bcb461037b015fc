// Window `prompt`: built hidden when a hold begins (or, should that have failed, for the first
// card) and then kept, hidden between cards, placed at the top right of the work area of the
// pointer's monitor. Main thread only, except the shell port's hand-overs at the end.
#include "zuvo/desktop/prompt.hpp"
#include "zuvo/desktop/shell.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_desktop_lib {

namespace wv = zuvo::webview;

namespace {

constexpr std::string_view kTarget = "zuvo_desktop_lib::prompt";
constexpr std::string_view kLabel = "prompt";

}  // namespace

void with_product_title(wv::WindowDescription& description) { description.title = std::string(kProductName); }

wv::WindowDescription prompt_window_description() {
  wv::WindowDescription d;
  d.label = std::string(kLabel);
  d.url = "prompt.html";
  with_product_title(d);
  d.width = prompt::kPromptWidth;
  d.height = prompt::kPromptInitialHeight;
  wv::apply_floating_flags(d);
  return d;
}

void place_prompt_window(const wv::Window& window) {
  auto monitor = window.pointer_monitor();
  if (!monitor) return;
  const auto [x, y] = prompt::prompt_position(monitor->x, monitor->y, monitor->width, monitor->scale);
  (void)window.set_position(x, y);
}

namespace {

// Window `prompt`, built (hidden) when missing; none when building fails.
std::optional<wv::Window> prompt_window(const wv::App& app) {
  if (auto window = app.window(kLabel)) return window;
  auto built = app.build_window(prompt_window_description());
  if (!built) {
    ZUVO_ERROR(kTarget, "prompt_window_failed", {"error", built.error()});
    return std::nullopt;
  }
  return *built;
}

}  // namespace

void prepare_prompt_window(const wv::App& app) { (void)prompt_window(app); }

void show_prompt_window(const wv::App& app, const std::string& update) {
  std::optional<wv::Window> window = prompt_window(app);
  if (!window) return;
  (void)window->emit("prompt:update", wv::Json::parse(update));
  place_prompt_window(*window);
  (void)window->show();
}

void fit_prompt_window(const wv::App& app, double height) {
  std::optional<wv::Window> window = app.window(kLabel);
  if (!window) return;
  (void)window->set_size(prompt::kPromptWidth, prompt::prompt_fit_height(height));
  place_prompt_window(*window);
}

void hide_prompt_window(const wv::App& app) {
  // A card presented after the hide was decided may be current by now: it stays shown.
  AppHandle handle = services_of(app);
  if (handle && handle->prompt->current()) return;
  if (auto window = app.window(kLabel)) (void)window->hide();
}

// ---- the shell port's hand-overs ------------------------------------------------------------------

zuvo::Result<void> WebviewShellPort::show_prompt(const std::string& update) {
  auto a = app();
  if (!a) return zuvo::Err{std::string("the event loop is not running")};
  return a->post([app = *a, update] { show_prompt_window(app, update); });
}

void WebviewShellPort::prepare_prompt() {
  if (auto a = app()) (void)a->post([app = *a] { prepare_prompt_window(app); });
}

void WebviewShellPort::hide_prompt() {
  if (auto a = app()) (void)a->post([app = *a] { hide_prompt_window(app); });
}

void WebviewShellPort::fit_prompt(double height) {
  if (auto a = app()) (void)a->post([app = *a, height] { fit_prompt_window(app, height); });
}

void WebviewShellPort::open_main_window() {
  if (auto a = app()) zuvo_desktop_lib::open_main_window(*a);
}

}  // namespace zuvo_desktop_lib
