// The tray icon and its menu, through the desktop's StatusNotifierItem host (libayatana-
// appindicator3, or libappindicator3, loaded at run time). Without a tray host the item is still
// registered on the session bus and nothing is shown.
//
// Main thread only, like windows; a Tray handle outliving its tray answers an error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/runtime/result.hpp"
#include "zuvo/webview/ipc.hpp"

namespace zuvo::webview {

class App;

namespace detail {
struct TrayCore;
}

// An RGBA image, row by row, 4 bytes per pixel.
struct Icon {
  int width = 0;
  int height = 0;
  Bytes rgba;
};

struct MenuItem {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;  // Kind::Check

  static MenuItem item(std::string id, std::string text, bool enabled = true) {
    return {Kind::Item, std::move(id), std::move(text), enabled, false};
  }
  static MenuItem check(std::string id, std::string text, bool checked, bool enabled = true) {
    return {Kind::Check, std::move(id), std::move(text), enabled, checked};
  }
  static MenuItem separator() { return {Kind::Separator, {}, {}, true, false}; }
};

struct TrayOptions {
  std::string id;  // unique among the program's trays
  // Shown by hosts that show the item's title as its tooltip (AppIndicator has no tooltip of
  // its own); used as the title when no title is given.
  std::string tooltip;
  std::optional<std::string> title;
  std::optional<Icon> icon;
  std::vector<MenuItem> menu;
  // Called on the main thread with the id of the chosen item.
  std::function<void(App&, const std::string& item_id)> on_menu;
};

class Tray {
 public:
  const std::string& id() const noexcept { return id_; }
  // Replaces the whole menu.
  Result<void> set_menu(std::vector<MenuItem> items) const;
  Result<void> set_icon(const Icon& icon) const;
  Result<void> set_title(const std::string& title) const;
  Result<void> set_visible(bool visible) const;

 private:
  friend struct detail::TrayCore;
  Tray(std::weak_ptr<detail::TrayCore> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}
  Result<std::shared_ptr<detail::TrayCore>> lock() const;

  std::weak_ptr<detail::TrayCore> core_;
  std::string id_;
};

}  // namespace zuvo::webview
