// Semantic versions (semver.org 2.0.0): three numbers without leading zeros, then optional
// pre-release and build identifiers. Pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

// None when `text` is not a semantic version (no "v" prefix, no white space).
std::optional<SemVer> parse_semver(std::string_view text);
// Order: major, minor, patch, then pre-release (a release above its pre-releases; numeric
// identifiers by value, below alphanumeric ones; a shorter prefix list lower), then build
// metadata by the same identifier rules (none lowest).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace zuvo::updater
