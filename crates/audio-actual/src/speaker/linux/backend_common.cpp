/*
 * Formats an error number as text: 2 gives "No such file or directory (os error 2)".
 */
#include "speaker/linux/backend_common.hpp"

#include <system_error>

namespace zuvo_audio_actual::speaker::linux {

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

}  // namespace zuvo_audio_actual::speaker::linux
