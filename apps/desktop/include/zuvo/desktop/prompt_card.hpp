// The prompt window's cards and the managed state `Prompt` that holds the current one.
//
// A card is a value: every holder keeps its own copy. Every store of a card (clearing included)
// advances the sequence number by one inside the same hold of the card's lock, so a higher number
// always belongs to a later state; the first card after start carries 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zuvo/recording/records.hpp"

namespace zuvo_desktop_lib::prompt {

using recording::InstalledApp;
using recording::RecordingChannel;

struct Ask {
  std::vector<InstalledApp> apps;
  bool operator==(const Ask&) const = default;
};
struct Starting {
  std::vector<InstalledApp> apps;
  bool operator==(const Starting&) const = default;
};
struct Recording {
  std::vector<InstalledApp> apps;
  bool operator==(const Recording&) const = default;
};
struct Failed {
  std::string error;
  bool operator==(const Failed&) const = default;
};
struct Silent {
  RecordingChannel channel = RecordingChannel::Mic;
  bool operator==(const Silent&) const = default;
};
struct Ended {
  std::vector<InstalledApp> apps;
  bool operator==(const Ended&) const = default;
};
struct Saved {
  std::uint64_t duration_ms = 0;
  std::string dir;  // valid UTF-8 (see saved_card)
  bool operator==(const Saved&) const = default;
};

using PromptCard = std::variant<Ask, Starting, Recording, Failed, Silent, Ended, Saved>;

// What the window and its page are told: {"seq":N,"card":…|null}.
struct PromptUpdate {
  std::uint64_t seq = 0;
  std::optional<PromptCard> card;
  bool operator==(const PromptUpdate&) const = default;
};

// The managed state: the current card behind its lock and the sequence number.
class Prompt {
 public:
  Prompt() = default;
  Prompt(const Prompt&) = delete;
  Prompt& operator=(const Prompt&) = delete;

  // Replaces the card (none clears it) and advances seq, under the lock.
  PromptUpdate store(std::optional<PromptCard> card);
  // A copy of the current card.
  std::optional<PromptCard> current() const;
  // The current state, as prompt_state answers it.
  PromptUpdate snapshot() const;
  // The claim of a meeting start: when the card is an ask card, swaps it for a starting card with
  // the same applications without advancing seq and answers them; otherwise none. One lock hold,
  // so two claims never both succeed.
  std::optional<std::vector<InstalledApp>> claim_ask();

 private:
  mutable std::mutex mutex_;
  std::optional<PromptCard> card_;   // under mutex_
  std::atomic<std::uint64_t> seq_{0};  // advanced under mutex_
};

// ---- forms ----------------------------------------------------------------------------------------

// {"kind":"ask","apps":[…]} and so on: kind first, then the variant's fields; compact.
std::string write_prompt_card(const PromptCard& card);
// {"seq":N,"card":…|null}
std::string write_prompt_update(const PromptUpdate& update);
// The log form: Ask { apps: [InstalledApp { id: "…", name: "…" }] }, Silent { channel: Mic },
// Saved { duration_ms: 5, dir: "…" }; strings quoted with quotes, backslashes and control
// characters escaped.
std::string card_log_form(const PromptCard& card);
// "Mic" or "System".
std::string_view channel_label(RecordingChannel channel);
// The card from its JSON form (the recorder hands its silent card over this way).
std::optional<PromptCard> read_prompt_card(const nlohmann::json& value);
// A saved card for a folder: bytes of the path that are not valid UTF-8 become U+FFFD.
Saved saved_card(std::uint64_t duration_ms, const std::filesystem::path& dir);

// ---- what the watcher and the actions decide --------------------------------------------------------

// The ask card present_ask_card shows with the current card `current`: an ask card's list
// extended by the new ids in order; none (leave everything) over a starting card; `apps` over
// anything else.
std::optional<std::vector<InstalledApp>> merged_ask_apps(const std::optional<PromptCard>& current,
                                                         const std::vector<InstalledApp>& apps);
// The entries of `list` whose id is in `ids`, in list order.
std::vector<InstalledApp> apps_in_ids(const std::vector<InstalledApp>& list, const std::vector<std::string>& ids);
bool ids_contain(const std::vector<std::string>& ids, std::string_view id);
// Whether an application id is one of the web browsers (compared exactly).
bool is_browser_id(std::string_view id);

// ---- the window's geometry ------------------------------------------------------------------------

inline constexpr double kPromptWidth = 384;
inline constexpr double kPromptInitialHeight = 168;
inline constexpr double kPromptMargin = 8;
inline constexpr double kPromptMinHeight = 60;
inline constexpr double kPromptMaxHeight = 480;

// The window's top-left corner in logical units for a work area in physical pixels (left edge x,
// top edge y, width w) and the monitor's scale s: (x/s + w/s - 384 - 8, y/s + 8).
std::pair<double, double> prompt_position(double x, double y, double width, double scale);
// The height a fit gives: clamped to [60, 480].
double prompt_fit_height(double height);

}  // namespace zuvo_desktop_lib::prompt
