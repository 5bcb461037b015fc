// Which applications record from an audio source right now, asked of the PulseAudio server (or
// PipeWire's PulseAudio interface) over a short-lived connection of its own.
//
// list_mic_apps blocks the calling thread for at most about 4 s (2 s to become ready, 2 s to
// enumerate), never inside the PulseAudio library: it iterates a plain main loop without
// blocking and sleeps 10 ms when nothing happened. It keeps no state between calls; calls on
// different threads do not interact. Call it on a thread that runs no PulseAudio main loop of
// its own (the detector thread, a blocking-pool job).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "zuvo/recording/records.hpp"
#include "zuvo/runtime/result.hpp"

namespace zuvo_detect {

// An application seen recording: `id` its executable's name (else its application name), `name`
// its application name (else the executable's name).
using InstalledApp = zuvo_desktop_lib::recording::InstalledApp;

// Why a listing failed. Its debug form (debug_text) names the variant and, for PulseOperation,
// the message: PulseOperation("timed out waiting for context readiness").
struct DetectError {
  enum class Kind { PulseMainloop, PulseContext, PulseConnect, PulseOperation };
  Kind kind = Kind::PulseOperation;
  std::string message;  // PulseOperation only
  bool operator==(const DetectError&) const = default;
};
std::string debug_text(const DetectError& error);

// `text` with control characters (U+0000..U+001F, U+007F, U+0080..U+009F) written as \n, \r,
// \t or \u{…}: names come from other programs, and a log line must not be split or steer the
// terminal because of them.
std::string escape_controls(std::string_view text);

// The debug form of an application, quotes and backslashes escaped and control characters as
// escape_controls writes them: InstalledApp { id: "…", name: "…" }.
std::string debug_text(const InstalledApp& app);

}  // namespace zuvo_detect

namespace zuvo_detect::list::linux {

using zuvo_detect::DetectError;
using zuvo_detect::InstalledApp;

// The applications whose record streams are live (not corked), this process's own streams left
// out, one entry per id (the first stream the server listed wins), ordered by name byte by byte.
// A stream counts when its "application.name" (else "application.process.binary") gives a
// non-empty name and its "application.process.binary" (else "application.name") a non-empty id;
// a property that is present but empty is not replaced by the other.
// Errors: PulseMainloop, PulseContext, PulseConnect; PulseOperation with "context failed before
// becoming ready", "timed out waiting for context readiness", "source-output introspection
// failed", "timed out waiting for source-output introspection", or "mainloop quit while <step>:
// <value>" / "mainloop failed while <step>: <error code>".
zuvo::Result<std::vector<InstalledApp>, DetectError> list_mic_apps();

// The application of one live stream from its "application.name" and
// "application.process.binary" (none: absent): the name stands in for a missing binary and the
// binary for a missing name, never for an empty one; none when either result is empty.
std::optional<InstalledApp> app_from_properties(std::optional<std::string> name, std::optional<std::string> binary);

// The entries of `apps` whose id is not in `ids`, in order.
std::vector<InstalledApp> apps_not_in(const std::vector<InstalledApp>& apps, const std::unordered_set<std::string>& ids);

}  // namespace zuvo_detect::list::linux
