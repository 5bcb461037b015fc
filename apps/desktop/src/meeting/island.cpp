// The island's saved placement (island.json) and its managed state.
#include <array>

#include "json_read.hpp"
#include "zuvo/desktop/meeting.hpp"

namespace zuvo_desktop_lib::island {
namespace {

using meeting::detail::Field;
using meeting::detail::Node;

// An explicit null succeeds with an empty optional, so it means the same as an absent monitor; a
// number, list or object is an error.
zuvo::Result<std::optional<std::string>> read_monitor(const Node& node) {
  if (node.kind == Node::Kind::Scalar && node.scalar.is_null()) return std::optional<std::string>();
  auto name = meeting::detail::read_string(node);
  if (!name) return zuvo::Err{std::move(name).error()};
  return std::optional<std::string>(std::move(*name));
}

}  // namespace

// Parses the text to a tree first, then lets one reader per field write into a local Placement.
// Any failure returns the error instead, so a half-filled placement never gets out.
zuvo::Result<Placement> read_placement(std::string_view text) {
  auto parsed = meeting::detail::parse_text(text);
  if (!parsed) return zuvo::Err{std::move(parsed).error()};
  const Node& node = *parsed;
  // A bare scalar must stop here: it has no members, so read_members would report a missing x
  // rather than the wrong type.
  if (node.kind != Node::Kind::Array && node.kind != Node::Kind::Object) {
    return zuvo::Err{meeting::detail::invalid_type(node, "struct Placement")};
  }
  Placement p;
  // The returned reader keeps a reference into p, so the field table must not outlive this call.
  auto number_into = [](double& out) {
    return [&out](const Node& v) -> zuvo::Result<void> {
      auto n = meeting::detail::read_f64(v);
      if (!n) return zuvo::Err{std::move(n).error()};
      out = *n;
      return zuvo::ok;
    };
  };
  auto monitor_into = [&p](const Node& v) -> zuvo::Result<void> {
    auto m = read_monitor(v);
    if (!m) return zuvo::Err{std::move(m).error()};
    p.monitor = std::move(*m);
    return zuvo::ok;
  };
  // x and y are required; an absent monitor means none. The array form holds all three.
  const std::array<Field, 3> fields{Field{"x", number_into(p.x), true}, Field{"y", number_into(p.y), true},
                                    Field{"monitor", monitor_into}};
  // With the least length equal to the field count, [10, 20] is refused as invalid length 2, while
  // {"x": 10, "y": 20} is accepted.
  auto read = node.kind == Node::Kind::Array ? meeting::detail::read_elements(node, fields, fields.size(), "Placement")
                                             : meeting::detail::read_members(node, fields);
  if (!read) return zuvo::Err{std::move(read).error()};
  return p;
}

std::optional<std::filesystem::path> island_placement_path(const AppHandle& app) {
  if (!app || !app->config_folder) return std::nullopt;
  auto folder = app->config_folder();
  if (!folder) return std::nullopt;
  return *folder / "island.json";
}

// A missing folder, an unreadable file and malformed text all end as nullopt; the empty path
// stands for the first and read_config_file turns it away.
std::optional<Placement> load_placement(const AppHandle& app) {
  if (auto text = meeting::detail::read_config_file(island_placement_path(app).value_or(std::filesystem::path()))) {
    if (auto read = read_placement(*text)) return std::move(*read);
  }
  return std::nullopt;
}

// Returns a copy made under the lock, so the caller can use it while another thread sets a new
// one.
std::optional<Placement> Island::placement() const {
  std::lock_guard lock(placement_mutex_);
  return placement_;
}

void Island::set_placement(Placement placement) {
  std::lock_guard lock(placement_mutex_);
  placement_ = std::move(placement);
}

bool Island::hide_pending() const {
  std::lock_guard lock(hide_mutex_);
  return hide_pending_;
}

void Island::set_hide_pending(bool pending) {
  std::lock_guard lock(hide_mutex_);
  hide_pending_ = pending;
}

// Empty until the first stamp_placed.
std::optional<zuvo::runtime::TimePoint> Island::placed_at() const {
  std::lock_guard lock(placed_mutex_);
  return placed_at_;
}

void Island::stamp_placed(zuvo::runtime::TimePoint now) {
  std::lock_guard lock(placed_mutex_);
  placed_at_ = now;
}

// Position and size are copied under one lock, but their setters are separate calls, so the two
// may stem from different moments.
Island::Asked Island::asked() const {
  std::lock_guard lock(placed_mutex_);
  return asked_;
}

void Island::set_asked_position(double x, double y) {
  std::lock_guard lock(placed_mutex_);
  asked_.position = std::make_pair(x, y);
}

void Island::set_asked_size(double width, double height) {
  std::lock_guard lock(placed_mutex_);
  asked_.size = std::make_pair(width, height);
}

}  // namespace zuvo_desktop_lib::island
