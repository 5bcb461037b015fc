// The recordings folder and the upload bookkeeping of its run folders.
//
// Every run of a recording has one folder directly under recordings/ in the application data
// folder, holding recording.json, the sealed pieces and, once the web application has written
// one, upload.json (the upload state). The native half only reads the state's `outcome`: a
// folder whose state is an object with a string `outcome` is settled (sent, or given up) and
// stays on the device as a local backup until it is forgotten.
//
// Paths that come from a page are resolved (links, "." and "..") and must name a direct
// subfolder of the resolved recordings folder ("Not a recording folder."). A run folder is then
// opened without following a link and worked in through its descriptor; its files are read
// only as lone regular files within their size caps (recording/file_io.hpp), so a planted link,
// hard link, FIFO or huge file is unreadable, never followed, waited on or read whole. Listings
// skip links to folders. Deleting a folder never follows a link, neither one that was inside it
// nor one swapped in meanwhile.
//
// Threads: all functions may be called from any thread; they block on file work. The listing
// and deleting jobs are meant for the run time's blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/desktop/app.hpp"
#include "zuvo/runtime/result.hpp"

namespace zuvo_desktop_lib::upload {

inline constexpr std::string_view UPLOAD_STATE_FILE = "upload.json";
// Bounds of a stored upload state: the web application's state is three levels deep and, with
// a long recording's transcript, a few megabytes.
inline constexpr std::size_t UPLOAD_STATE_MAX_DEPTH = 32;
inline constexpr std::size_t UPLOAD_STATE_MAX_BYTES = std::size_t{16} << 20;

// The application data folder joined with "recordings" (not created here), or the path
// resolver's error text.
zuvo::Result<std::filesystem::path> recordings_folder(const AppHandle& app);

// The canonical path of the run folder that `dir` names, or an error text: the I/O error of
// resolving the recordings folder or `dir` (a relative `dir` resolves against the working
// folder), or "Not a recording folder." unless `dir` resolves to a direct child of the
// resolved recordings folder.
zuvo::Result<std::filesystem::path> recording_folder(const AppHandle& app, std::string_view dir);

// The folder's upload.json as a JSON value; null when it is missing, unreadable, not JSON, or
// beyond the bounds above.
nlohmann::ordered_json read_upload_state(const std::filesystem::path& folder);
nlohmann::ordered_json read_upload_state_at(int folder_fd);
// An object with a string `outcome`.
bool is_settled(const nlohmann::ordered_json& state);

// The sum of the sizes of the regular files directly inside `folder` (links, subfolders and
// unreadable entries count nothing; an unlistable folder gives 0).
std::uint64_t folder_size(const std::filesystem::path& folder);

// upload.json's text: two-space indented, the members of every object in ascending byte order
// of their keys, integers as read, other numbers in their shortest exact form, no final line
// break. A state nested deeper than UPLOAD_STATE_MAX_DEPTH is refused with "The upload state is
// nested too deeply.", one whose text would pass UPLOAD_STATE_MAX_BYTES with "The upload state
// is too large." (found before the text is made, or as soon as it passes the bound).
zuvo::Result<std::string> upload_state_text(const nlohmann::json& state);
// Writes upload.json in that form through "upload.json.partial" (made anew, never through a
// link) and a rename; no sync. On failure the earlier upload.json stays as it was; a refused
// state writes nothing.
zuvo::Result<void> write_upload_state(const std::filesystem::path& folder, const nlohmann::json& state);

// The `upload_waiting` answer as JSON text in parts that join in order (a list of rows), or the
// error of listing the recordings folder. Each folder's state is copied compactly from its file as
// it is read, with the checks of read_upload_state_at; no tree of it is built, so the memory it
// takes stays about the size of the states' text. File work: meant for the blocking pool.
zuvo::Result<std::vector<std::string>> waiting_uploads(const AppHandle& app);
// The file work of `upload_kept`: the settled folders with their sizes.
zuvo::Result<nlohmann::ordered_json> upload_kept_job(const AppHandle& app);
// The file work of `upload_forget`: deletes the settled folder `dir` unless it belongs to the
// recording being made. Refusals: "Not settled: it still waits to be sent.", "Being recorded.".
zuvo::Result<void> upload_forget_job(const AppHandle& app, const std::string& dir);

// Deletes `name` (a folder) inside the folder `parent` with everything in it, through
// directory descriptors: links are removed as links, never followed. The first failure ends
// the work with its system text; what was deleted before stays deleted.
zuvo::Result<void> remove_folder_tree(const std::filesystem::path& parent, const std::string& name);

}  // namespace zuvo_desktop_lib::upload
