// Capturing events in tests.
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

#include "zuvo/logging/log.hpp"

namespace zuvo::logging::testing {

// While alive, every event that passes `filter` (default: everything, trace included) is kept
// in memory as well as going wherever it would go otherwise (the installed filter does not
// apply to it). Sinks nest; each sees all events. Thread safe.
class CaptureSink {
 public:
  CaptureSink();
  explicit CaptureSink(Filter filter);
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;
  // Records with this message (and, if given, this target).
  std::vector<Record> find(std::string_view message, std::string_view target = {}) const;
  void clear();
  const Filter& filter() const noexcept { return filter_; }

 private:
  friend void deliver(const Record&) noexcept;
  Filter filter_;
  std::vector<Record> records_;  // guarded by the lock of the sink registry
};

}  // namespace zuvo::logging::testing
