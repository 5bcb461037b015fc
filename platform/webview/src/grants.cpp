/*
 * Records which commands each window label may use and, for each command, the URL patterns it may
 * be used with. What was not granted is refused. A command granted without patterns passes allows,
 * yet url_allowed refuses it every URL.
 */
#include "zuvo/webview/grants.hpp"

namespace zuvo::webview {

GrantTable& GrantTable::grant(std::string label, std::string command, std::vector<std::string> url_scope) {
  // Indexing creates missing entries, so a grant with an empty scope still records the command.
  // Granting again adds patterns and removes none.
  auto& scope = grants_[std::move(label)][std::move(command)];
  scope.insert(scope.end(), url_scope.begin(), url_scope.end());
  return *this;
}

bool GrantTable::allows(std::string_view label, std::string_view command) const {
  auto window = grants_.find(label);
  return window != grants_.end() && window->second.find(command) != window->second.end();
}

bool GrantTable::url_allowed(std::string_view label, std::string_view command, std::string_view url) const {
  auto window = grants_.find(label);
  if (window == grants_.end()) return false;
  auto grant = window->second.find(command);
  if (grant == window->second.end()) return false;
  for (const auto& pattern : grant->second) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

// A star stands for any run of characters, slashes and the empty run included; all else matches
// literally, and the whole text must match.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character. With a*c and abc, c fails against b,
      // the star takes b, and c then matches c.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace zuvo::webview
