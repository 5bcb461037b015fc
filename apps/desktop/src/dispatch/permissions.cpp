/*
 * Answers the permission commands and the location command with fixed values, without asking the
 * system. The permission commands share read_permission_kind, which checks the `kind` argument;
 * its error, if there is one, is the answer.
 */
#include "permissions.hpp"

#include <array>

#include "../command_args.hpp"

namespace zuvo_desktop_lib::permissions {

namespace {

// The order matters: the index found here is cast to PermissionKind, so "screen" becomes the
// enumerator with value 1.
constexpr std::array<std::string_view, 3> kKinds = {"microphone", "screen", "notifications"};

commands::Answer granted_if_read(const commands::Json& args, std::string_view command) {
  auto kind = read_permission_kind(args, command);
  if (!kind) return zuvo::Err{std::move(kind).error()};
  return nlohmann::ordered_json("granted");
}

}  // namespace

zuvo::Result<PermissionKind> read_permission_kind(const commands::Json& args, std::string_view command) {
  auto index = command_args::enumeration(args, "kind", command, kKinds);
  if (!index) return zuvo::Err{std::move(index).error()};
  return static_cast<PermissionKind>(*index);
}

zuvo::runtime::Task<commands::Answer> permission_request(AppHandle, commands::Json args) {
  co_return granted_if_read(args, "permission_request");
}

zuvo::runtime::Task<commands::Answer> permission_status(AppHandle, commands::Json args) {
  co_return granted_if_read(args, "permission_status");
}

// Success is JSON null, so a caller learns only that the kind was readable.
commands::Answer permission_settings(const AppHandle&, const commands::Json& args) {
  auto kind = read_permission_kind(args, "permission_settings");
  if (!kind) return zuvo::Err{std::move(kind).error()};
  return nlohmann::ordered_json(nullptr);
}

}  // namespace zuvo_desktop_lib::permissions

namespace zuvo_desktop_lib::location {

// Arguments are ignored. The object is a successful answer holding an `error` field, not an Err,
// so it reaches the caller as a value.
zuvo::runtime::Task<commands::Answer> location_now(AppHandle, commands::Json) {
  co_return nlohmann::ordered_json{{"error", "unsupported"}};
}

}  // namespace zuvo_desktop_lib::location
