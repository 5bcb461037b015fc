// Which framework commands each window may call. A framework command is named
// "plugin:<group>|<command>" (for example "plugin:window|close"); a call of one that the calling
// window has no grant for is refused. The application's own commands stand outside the table.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::webview {

class GrantTable {
 public:
  // Grants `command` to the window labelled `label`. `url_scope` lists the URL patterns a command
  // that takes a URL may open ('*' matches any run of characters, e.g. "https://*"); a command
  // that takes a URL and was granted without a scope opens nothing.
  GrantTable& grant(std::string label, std::string command, std::vector<std::string> url_scope = {});

  bool allows(std::string_view label, std::string_view command) const;
  // Whether `url` matches a pattern of the scope of `label`'s grant of `command`.
  bool url_allowed(std::string_view label, std::string_view command, std::string_view url) const;

 private:
  std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>, std::less<>> grants_;
};

// Glob match where '*' matches any run of characters (also none) and every other character
// matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zuvo::webview
