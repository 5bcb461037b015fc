#include "zuvo/desktop/commands.hpp"

namespace zuvo_desktop_lib::commands {

namespace {
std::string not_built(const char* name) { return std::string(name) + " is not available in this build yet"; }
}  // namespace

Answer recordings_dir(const AppHandle&, const Json&) { return zuvo::Err{not_built("recordings_dir")}; }
BytesAnswer upload_piece(const AppHandle&, const Json&) { return zuvo::Err{not_built("upload_piece")}; }
Answer upload_mark(const AppHandle&, const Json&) { return zuvo::Err{not_built("upload_mark")}; }
Answer upload_waiting(const AppHandle&, const Json&) { return zuvo::Err{not_built("upload_waiting")}; }
zuvo::runtime::Task<Answer> upload_kept(AppHandle, Json) { co_return zuvo::Err{not_built("upload_kept")}; }
zuvo::runtime::Task<Answer> upload_forget(AppHandle, Json) { co_return zuvo::Err{not_built("upload_forget")}; }
Answer seal_recording_key(const AppHandle&, const Json&) { return zuvo::Err{not_built("seal_recording_key")}; }

}  // namespace zuvo_desktop_lib::commands
