// One running instance per user, through the session bus (the application identifier is the
// bus name). A second launch hands its command line and working folder to the first instance,
// whose callback runs on its main thread, and then ends with exit status 0 inside build().
// Without a session bus every launch runs on its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zuvo/webview/plugin.hpp"

namespace zuvo::webview {

namespace detail {
struct AppCore;
}

class SingleInstance final : public Plugin {
 public:
  // args: the second launch's command line, its program path first.
  using Callback = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

  static std::unique_ptr<SingleInstance> create(Callback callback);
  ~SingleInstance() override;

  std::string_view name() const override { return "single-instance"; }
  // Registers on the session bus before the display is opened; a second launch hands over and
  // ends here, display or not.
  Result<void> initialize_before_display(App& app) override;

 private:
  friend struct detail::AppCore;
  explicit SingleInstance(Callback callback);
  // Gives up the bus name before a restart, so that the new start becomes the instance.
  void release_name();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvo::webview
