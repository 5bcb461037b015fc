// The generated application context (apps/context) turned into the framework's AppContext.
#include <memory>
#include <string>
#include <vector>

#include "zuvo/context/assets.hpp"
#include "zuvo/context/context.hpp"
#include "zuvo/desktop/run.hpp"

namespace zuvo_desktop_lib {

namespace {

namespace wv = zuvo::webview;

// The embedded web application, served from the context's table.
class ContextAssets final : public wv::AssetProvider {
 public:
  std::optional<wv::Bytes> get(std::string_view path) const override { return zuvo::context::get(path); }

  std::string mime_type(std::string_view path) const override {
    // The context's own table decides first. The type derived from the path is used only for what
    // the table doesn't know.
    if (auto known = zuvo::context::mime_type(path)) return std::string(*known);
    return wv::mime_type_for_path(path);
  }

  wv::CspPolicy csp() const override {
    const auto& policy = zuvo::context::csp();
    // Built from the range of entries, which turns the context's container into the framework's
    // policy type.
    return wv::CspPolicy(policy.begin(), policy.end());
  }

  std::vector<std::string> global_script_hashes() const override { return zuvo::context::global_script_hashes(); }

  std::vector<std::string> page_script_hashes(std::string_view page) const override {
    return zuvo::context::page_script_hashes(page);
  }
};

// Copies one generated window entry into the framework's description, field by field. A new field
// reaches the window only if it is added here too, as nothing else in build_context carries it
// over.
wv::WindowDescription describe(const zuvo::context::WindowEntry& entry) {
  wv::WindowDescription d;
  d.label = entry.label;
  d.url = entry.url;
  d.title = entry.title;
  d.width = entry.width;
  d.height = entry.height;
  d.min_width = entry.min_width;
  d.min_height = entry.min_height;
  d.max_width = entry.max_width;
  d.max_height = entry.max_height;
  d.x = entry.x;
  d.y = entry.y;
  d.center = entry.center;
  d.resizable = entry.resizable;
  d.decorations = entry.decorations;
  d.transparent = entry.transparent;
  d.always_on_top = entry.always_on_top;
  d.skip_taskbar = entry.skip_taskbar;
  d.visible = entry.visible;
  d.focus = entry.focus;
  d.focusable = entry.focusable;
  d.maximized = entry.maximized;
  // The two colour types are separate, so the components are handed over one by one, alpha last.
  d.background_color =
      wv::Rgba{entry.background_color.r, entry.background_color.g, entry.background_color.b, entry.background_color.a};
  d.background_throttling = entry.background_throttling;
  d.create = entry.create;
  return d;
}

}  // namespace

// Gathers everything the framework needs from the generated context in one value. Nothing here can
// report a failure: the only part that may be left out is the icon.
wv::AppContext build_context() {
  wv::AppContext context;
  const auto& package = zuvo::context::package();
  context.identity = wv::Identity{package.product_name, package.version, package.identifier};
  // The descriptions keep the order of the generated entries.
  for (const auto& entry : zuvo::context::windows()) context.windows.push_back(describe(entry));
  context.assets = std::make_shared<ContextAssets>();
  // Each entry allows one command to one window label within its URL scope, so a label with three
  // commands takes three entries.
  for (const auto& grant : zuvo::context::grants()) context.grants.grant(grant.label, grant.command, grant.url_scope);
  const auto icon = zuvo::context::default_window_icon();
  // The icon is set only with a real size and pixels. A 0 by 0 entry or one without pixel data
  // leaves the field at its default.
  if (icon.width > 0 && icon.height > 0 && !icon.rgba.empty()) {
    // The pixels are copied into bytes that the icon owns.
    context.default_window_icon = wv::Icon{icon.width, icon.height, wv::Bytes(icon.rgba.begin(), icon.rgba.end())};
  }
  context.deep_link_schemes = zuvo::context::deep_link_schemes();
  return context;
}

}  // namespace zuvo_desktop_lib
