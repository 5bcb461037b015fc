/*
 * Answers both commands at once with a fixed error text, reading none of their arguments; the
 * coroutine delivers its refusal to whoever awaits it.
 */
#include "zuvo/desktop/commands.hpp"

namespace zuvo_desktop_lib::commands {

Answer save_download(const AppHandle&, const std::vector<std::uint8_t>*, const std::optional<std::string>&) {
  return zuvo::Err{std::string("save_download is not available in this build yet")};
}
zuvo::runtime::Task<Answer> list_input_devices(AppHandle, Json) {
  co_return zuvo::Err{std::string("list_input_devices is not available in this build yet")};
}

}  // namespace zuvo_desktop_lib::commands
