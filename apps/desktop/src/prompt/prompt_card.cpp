// Cards, their forms, the prompt state and the window's geometry: no windows, no run time.
#include "zuvo/desktop/prompt_card.hpp"

#include <algorithm>
#include <array>

#include "zuvo/detect/list.hpp"
#include "zuvo/recording/json_out.hpp"

namespace zuvo_desktop_lib::prompt {

namespace json = recording::json;

// ---- state ----------------------------------------------------------------------------------------

PromptUpdate Prompt::store(std::optional<PromptCard> card) {
  // The card and its number change under one lock, so a higher number belongs to a later store.
  std::lock_guard lock(mutex_);
  card_ = card;
  // fetch_add returns the old value, so the + 1 gives the number now in force: from 4, this update
  // carries 5, and a snapshot taken next reports 5 as well.
  const std::uint64_t seq = seq_.fetch_add(1) + 1;
  return PromptUpdate{seq, std::move(card)};
}

std::optional<PromptCard> Prompt::current() const {
  std::lock_guard lock(mutex_);
  return card_;
}

// Both parts are read under the lock store() uses, so a number is not paired with the card of a
// later store.
PromptUpdate Prompt::snapshot() const {
  std::lock_guard lock(mutex_);
  return PromptUpdate{seq_.load(), card_};
}

// Check and change happen under one lock, so of several callers just one gets the apps; the others
// see Starting and get none. The number does not move here: the caller is expected to store the
// card again before sending it.
std::optional<std::vector<InstalledApp>> Prompt::claim_ask() {
  std::lock_guard lock(mutex_);
  auto* ask = card_ ? std::get_if<Ask>(&*card_) : nullptr;
  if (ask == nullptr) return std::nullopt;
  std::vector<InstalledApp> apps = ask->apps;
  card_ = Starting{apps};
  return apps;
}

// ---- forms ----------------------------------------------------------------------------------------

namespace {

// Indexed by the variant's index(), so the entries here and in kNames must follow the order of
// PromptCard's alternatives. A reordered variant would still compile and write wrong kinds.
// read_prompt_card compares against the same words.
constexpr std::array<std::string_view, 7> kKinds = {"ask", "starting", "recording", "failed",
                                                     "silent", "ended", "saved"};
constexpr std::array<std::string_view, 7> kNames = {"Ask", "Starting", "Recording", "Failed",
                                                    "Silent", "Ended", "Saved"};

// Appends one object: the kind, then the members of that alternative. Failed{"x"} gives kind
// "failed" and error "x".
void put_card(std::string& out, const PromptCard& card) {
  out += "{";
  json::put_key(out, "kind");
  json::put_string(out, kKinds[card.index()]);
  out += ",";
  std::visit(
      [&out](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Failed>) {
          json::put_key(out, "error");
          json::put_string(out, c.error);
        } else if constexpr (std::is_same_v<T, Silent>) {
          json::put_key(out, "channel");
          recording::write_channel(out, c.channel);
        } else if constexpr (std::is_same_v<T, Saved>) {
          json::put_key(out, "durationMs");
          json::put_u64(out, c.duration_ms);
          out += ",";
          json::put_key(out, "dir");
          json::put_string(out, c.dir);
        } else {
          // Taken by every alternative without a branch of its own, all of which carry `apps`. A
          // new card type without that member fails to compile here until it gets its own branch.
          json::put_key(out, "apps");
          recording::write_apps_list(out, c.apps);
        }
      },
      card);
  out += "}";
}

// Quotes the text for the log, with a backslash before each inner quote: say "hi" becomes "say
// \"hi\"".
std::string debug_string(std::string_view text) {
  std::string out = "\"";
  for (char c : zuvo_detect::escape_controls(text)) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string write_prompt_card(const PromptCard& card) {
  std::string out;
  put_card(out, card);
  return out;
}

// A cleared prompt is written with a null card, not with the key left out, so both keys are
// present in each update.
std::string write_prompt_update(const PromptUpdate& update) {
  std::string out = "{";
  json::put_key(out, "seq");
  json::put_u64(out, update.seq);
  out += ",";
  json::put_key(out, "card");
  if (update.card) {
    put_card(out, *update.card);
  } else {
    out += "null";
  }
  return out + "}";
}

std::string_view channel_label(RecordingChannel channel) {
  return channel == RecordingChannel::Mic ? "Mic" : "System";
}

// A one-line form for the log, not meant to be read back: a silent microphone gives Silent {
// channel: Mic }.
std::string card_log_form(const PromptCard& card) {
  std::string out(kNames[card.index()]);
  out += " { ";
  std::visit(
      [&out](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Failed>) {
          out += "error: " + debug_string(c.error);
        } else if constexpr (std::is_same_v<T, Silent>) {
          out += "channel: " + std::string(channel_label(c.channel));
        } else if constexpr (std::is_same_v<T, Saved>) {
          out += "duration_ms: " + std::to_string(c.duration_ms) + ", dir: " + debug_string(c.dir);
        } else {
          out += "apps: [";
          for (std::size_t i = 0; i < c.apps.size(); ++i) {
            if (i > 0) out += ", ";
            out += zuvo_detect::debug_text(c.apps[i]);
          }
          out += "]";
        }
      },
      card);
  return out + " }";
}

// Reads the form put_card writes. Any missing or mistyped member gives none, never a partly filled
// card, while extra members are ignored. The object check comes first because the lookups below
// throw on other JSON types.
std::optional<PromptCard> read_prompt_card(const nlohmann::json& value) {
  if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string()) return std::nullopt;
  const std::string kind = value["kind"];
  // One malformed entry refuses the whole list; an empty list is accepted.
  auto apps = [&]() -> std::optional<std::vector<InstalledApp>> {
    if (!value.contains("apps") || !value["apps"].is_array()) return std::nullopt;
    std::vector<InstalledApp> out;
    for (const auto& a : value["apps"]) {
      if (!a.is_object() || !a.contains("id") || !a.contains("name") || !a["id"].is_string() ||
          !a["name"].is_string()) {
        return std::nullopt;
      }
      out.push_back(InstalledApp{a["id"], a["name"]});
    }
    return out;
  };
  if (kind == "silent") {
    // A missing channel is passed on as null, leaving the channel reader to refuse it like any
    // other unsuitable value.
    auto channel = recording::read_recording_channel(value.value("channel", nlohmann::json()));
    if (!channel) return std::nullopt;
    return Silent{*channel};
  }
  if (kind == "failed") {
    if (!value.contains("error") || !value["error"].is_string()) return std::nullopt;
    return Failed{value["error"]};
  }
  if (kind == "saved") {
    // Only an unsigned integer will do: -1 and 1500.0 are both refused, so the conversion to 64
    // bits below can't wrap or cut off a fraction.
    if (!value.contains("durationMs") || !value["durationMs"].is_number_unsigned() || !value.contains("dir") ||
        !value["dir"].is_string()) {
      return std::nullopt;
    }
    return Saved{value["durationMs"].get<std::uint64_t>(), json::lossy_utf8(value["dir"].get<std::string>())};
  }
  // The remaining kinds all need a list, so it is read before the kind is compared. An unknown
  // kind ends as none either way.
  auto list = apps();
  if (!list) return std::nullopt;
  if (kind == "ask") return Ask{std::move(*list)};
  if (kind == "starting") return Starting{std::move(*list)};
  if (kind == "recording") return Recording{std::move(*list)};
  if (kind == "ended") return Ended{std::move(*list)};
  return std::nullopt;
}

Saved saved_card(std::uint64_t duration_ms, const std::filesystem::path& dir) {
  // A native path is raw bytes on Linux and need not be valid UTF-8, while the card's dir is
  // written into JSON; read_prompt_card puts its dir through the same conversion.
  return Saved{duration_ms, json::lossy_utf8(dir.native())};
}

// ---- decisions ------------------------------------------------------------------------------------

bool ids_contain(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The result follows the order of `list`, not of `ids`, and an id with no app in the list is
// passed over.
std::vector<InstalledApp> apps_in_ids(const std::vector<InstalledApp>& list, const std::vector<std::string>& ids) {
  std::vector<InstalledApp> out;
  for (const auto& app : list) {
    if (ids_contain(ids, app.id)) out.push_back(app);
  }
  return out;
}

// Decides what an Ask card should hold when more apps turn up. None means no card should be asked
// now.
std::optional<std::vector<InstalledApp>> merged_ask_apps(const std::optional<PromptCard>& current,
                                                         const std::vector<InstalledApp>& apps) {
  // A claimed Ask is on its way to a recording, and a new question would replace its Starting
  // card.
  if (current && std::holds_alternative<Starting>(*current)) return std::nullopt;
  const auto* ask = current ? std::get_if<Ask>(&*current) : nullptr;
  // With no Ask to extend, whether there is no card or another kind, the new apps are taken as
  // given.
  if (ask == nullptr) return apps;
  std::vector<InstalledApp> merged = ask->apps;
  for (const auto& app : apps) {
    // Matches by id alone, and the entry already on the card wins, name included: a and b joined
    // by b and c give a, b, c.
    const bool known = std::any_of(merged.begin(), merged.end(), [&](const InstalledApp& a) { return a.id == app.id; });
    if (!known) merged.push_back(app);
  }
  return merged;
}

// Exact, case-sensitive comparison with no prefix matching, which is why beta and nightly variants
// have entries of their own. The declared size must grow with the list: too small fails to
// compile, too large pads it with empty entries.
bool is_browser_id(std::string_view id) {
  static constexpr std::array<std::string_view, 51> kBrowsers = {
      "at.studio.AsideBrowser", "app.zen-browser.zen", "ai.perplexity.comet", "com.apple.Safari",
      "com.apple.SafariTechnologyPreview", "com.browseros.BrowserOS", "com.brave.Browser", "com.brave.Browser.beta",
      "com.brave.Browser.nightly", "com.brave.Browser.origin", "com.duckduckgo.macos.browser", "chrome", "comet",
      "chromium", "chromium-browser", "com.google.Chrome", "com.google.Chrome.canary", "firefox", "google-chrome",
      "google-chrome-beta", "google-chrome-stable", "microsoft-edge", "msedge", "helium", "com.kagi.kagimacOS",
      "com.kagi.kagimacOS.RC", "com.microsoft.edgemac", "com.microsoft.edgemac.Beta", "com.microsoft.edgemac.Canary",
      "com.microsoft.edgemac.Dev", "com.operasoftware.Opera", "com.operasoftware.OperaDeveloper",
      "com.operasoftware.OperaGX", "com.operasoftware.OperaNext", "opera", "com.nousresearch.hermes",
      "com.sigmaos.sigmaos.macos", "com.vivaldi.Vivaldi", "vivaldi", "company.thebrowser.Browser",
      "company.thebrowser.dia", "net.imput.helium", "net.mullvad.mullvadbrowser", "net.waterfox.waterfox",
      "org.chromium.Chromium", "org.mozilla.firefox", "org.mozilla.firefoxdeveloperedition", "org.mozilla.librewolf",
      "org.mozilla.nightly", "org.torproject.torbrowser", "zen"};
  return std::find(kBrowsers.begin(), kBrowsers.end(), id) != kBrowsers.end();
}

// ---- geometry -------------------------------------------------------------------------------------

std::pair<double, double> prompt_position(double x, double y, double width, double scale) {
  // Turns physical pixels into logical units, then sets the card at the top right, one margin in
  // from both edges. The prompt constants are already logical and are not divided. With x 0, width
  // 3840 and scale 2, the right edge is at 1920, and the left side of the card lies kPromptWidth
  // plus kPromptMargin before it. The scale must not be zero.
  return {x / scale + width / scale - kPromptWidth - kPromptMargin, y / scale + kPromptMargin};
}

// Raises a height below the minimum to it and cuts one above the maximum; anything between passes
// unchanged.
double prompt_fit_height(double height) { return std::min(std::max(height, kPromptMinHeight), kPromptMaxHeight); }

}  // namespace zuvo_desktop_lib::prompt
