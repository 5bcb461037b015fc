// The update state and the feed address this build checks.
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_desktop_lib::updates {
namespace {

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> update_feed_address(const std::optional<std::string>& base) {
  if (!base || is_blank(*base)) {
    ZUVO_INFO("zuvo_desktop_lib::updates", "updates_off: no ZUVO_UPDATES_BASE in this build");
    return std::nullopt;
  }
  // The white space test only decides whether a base is present; the address keeps it as built.
  return *base + "/desktop/stable/{{target}}-{{arch}}.json";
}

}  // namespace zuvo_desktop_lib::updates
