// The registry of live capture sinks, shared by the writer and testing::CaptureSink.
#pragma once

#include <string_view>

#include "zuvo/logging/log.hpp"

namespace zuvo::logging::testing {

// Hands the record to every live CaptureSink whose filter lets it through.
void deliver(const Record& record) noexcept;

namespace detail {
// Whether some live sink's filter lets an event at `level` for `target` through.
bool any_sink_wants(Level level, std::string_view target) noexcept;
}  // namespace detail

}  // namespace zuvo::logging::testing
