// Opening links with the desktop's handlers and showing files in the file manager.
//
// Commands: plugin:opener|open_url {url, with?} (the URL must match the grant's URL scope; `with`
// must be absent or null) and plugin:opener|reveal_item_in_dir {paths} (absolute paths of
// existing files inside the folders of the opener's reveal scope; a path outside them is refused
// whether it exists or not, and without a scope nothing is revealed). While registered, a primary-button click on a link that leaves the
// application origin, whether it opens a new window (target "_blank", Ctrl or Shift) or not, is
// handed to the desktop's handler when its scheme is http, https, mailto or tel; the web view
// itself never leaves the origin.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zuvo/runtime/result.hpp"
#include "zuvo/webview/plugin.hpp"

namespace zuvo::webview {

class Opener final : public Plugin {
 public:
  // The folders whose files (and subfolders) the pages may reveal, asked at each reveal.
  using RevealScope = std::function<std::vector<std::filesystem::path>(const App&)>;

  static std::unique_ptr<Opener> create(RevealScope scope = nullptr);

  std::string_view name() const override { return "opener"; }
  bool invoke(App& app, std::string_view command, Invocation& invocation) override;

  // Main thread. `done` gets nothing or the launcher's error text, on the main thread.
  void open_url(const std::string& url, std::function<void(Result<void>)> done) const;
  void reveal(const std::vector<std::filesystem::path>& paths, std::function<void(Result<void>)> done) const;

  // Whether a link click to `url` goes to the desktop (http, https, mailto, tel).
  static bool opens_externally(std::string_view url);

 private:
  explicit Opener(RevealScope scope) : scope_(std::move(scope)) {}

  RevealScope scope_;
};

}  // namespace zuvo::webview
