// The update state, the record the pages and the tray see, and the feed address this build checks.
#include "zuvo/desktop/meeting.hpp"
#include "zuvo/logging/log.hpp"
#include "zuvo/updater/semver.hpp"

namespace zuvo_desktop_lib::updates {
namespace {

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

bool is_update_required(const UpdateRecord& update) {
  if (!update.raw_json.is_object()) return false;
  const auto minimum = update.raw_json.find("minimum");
  if (minimum == update.raw_json.end() || !minimum->is_string()) return false;
  const auto floor = zuvo::updater::parse_semver(minimum->get_ref<const std::string&>());
  const auto running = zuvo::updater::parse_semver(update.current_version);
  return floor && running && zuvo::updater::compare(*running, *floor) < 0;
}

UpdateInfo update_info(const UpdateRecord& update) {
  return UpdateInfo{update.version, update.notes, is_update_required(update)};
}

std::optional<UpdateInfo> ready_update_info(Updates& updates) {
  std::lock_guard lock(updates.mutex);
  if (!updates.ready) return std::nullopt;
  return update_info(updates.ready->update);
}

nlohmann::ordered_json write_update_info(const UpdateInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = info.version;
  out["notes"] = info.notes ? nlohmann::ordered_json(*info.notes) : nlohmann::ordered_json(nullptr);
  out["required"] = info.required;
  return out;
}

std::optional<std::string> update_feed_address(const std::optional<std::string>& base) {
  if (!base || is_blank(*base)) {
    ZUVO_INFO("zuvo_desktop_lib::updates", "updates_off: no ZUVO_UPDATES_BASE in this build");
    return std::nullopt;
  }
  // The white space test only decides whether a base is present; the address keeps it as built.
  return *base + "/desktop/stable/{{target}}-{{arch}}.json";
}

}  // namespace zuvo_desktop_lib::updates
