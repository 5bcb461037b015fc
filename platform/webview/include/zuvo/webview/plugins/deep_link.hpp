// Links of the program's own schemes (the context's deep_link_schemes, e.g. zuvo://...).
//
// register_schemes() makes this executable the desktop's handler of each scheme: a desktop entry
// "<identifier>-handler.desktop" in the user's applications folder (its Exec line quotes the
// program's path by the desktop-entry rules; the desktop runs it without a shell) and the
// default-application entry in the user's mimeapps.list.
//
// A launch whose only argument is an absolute link of one of the schemes makes it the current
// link: this launch's own arguments at start, and a second launch's through handle_args(), which
// also sends "deep-link://new-url" with [link] to every window. The page reads it with
// plugin:deep-link|get_current ([link] or null).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/runtime/result.hpp"
#include "zuvo/webview/plugin.hpp"

namespace zuvo::webview {

class DeepLink final : public Plugin {
 public:
  struct Options {
    // The program the desktop starts for a link; default: this executable.
    std::optional<std::string> program_path;
  };
  static std::unique_ptr<DeepLink> create(Options options = {});

  std::string_view name() const override { return "deep-link"; }
  Result<void> initialize(App& app) override;
  bool invoke(App& app, std::string_view command, Invocation& invocation) override;

  // Registers every scheme with the desktop; the first failure ends it with its text.
  Result<void> register_schemes(const App& app) const;
  // A second launch's command line (program path first). Main thread.
  void handle_args(const App& app, const std::vector<std::string>& args);
  std::optional<std::string> current() const;

 private:
  explicit DeepLink(Options options) : options_(std::move(options)) {}
  std::optional<std::string> link_in(const std::vector<std::string>& args) const;

  Options options_;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::string> current_;
};

// The Exec value of a desktop entry that starts `program` with one link: the path quoted by the
// desktop-entry rules, then " %u".
std::string desktop_exec_line(std::string_view program);

}  // namespace zuvo::webview
