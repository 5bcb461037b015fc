/*
 * Keeps the live capture sinks in one list and copies matching events into them. A sink is in the
 * list from its constructor to its destructor, and the logger reaches it through any_sink_wants()
 * and deliver().
 */
#include "zuvo/logging/testing.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "sinks.hpp"

namespace zuvo::logging::testing {
namespace {

// One lock for the registry and every sink's records: a logging call never holds two locks, so
// it cannot take part in a lock-order cycle with the caller's own locks.
std::mutex g_sinks_mutex;
std::vector<CaptureSink*> g_sinks;
// Changed under the lock but read without it, so that logging with no sink alive skips the mutex.
std::atomic<int> g_sink_count{0};

}  // namespace

namespace detail {
bool any_sink_wants(Level level, std::string_view target) noexcept {
  if (g_sink_count.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(g_sinks_mutex);
  for (CaptureSink* sink : g_sinks) {
    if (sink->filter().allows(level, target)) return true;
  }
  return false;
}
}  // namespace detail

void deliver(const Record& record) noexcept {
  if (g_sink_count.load(std::memory_order_acquire) == 0) return;
  try {
    std::lock_guard lock(g_sinks_mutex);
    for (CaptureSink* sink : g_sinks) {
      // Filters again here: enabled() may have said yes on behalf of a different sink.
      if (sink->filter_.allows(record.level, record.target)) sink->records_.push_back(record);
    }
  } catch (...) {
  }
}

CaptureSink::CaptureSink() : CaptureSink(Filter::all()) {}

CaptureSink::CaptureSink(Filter filter) : filter_(std::move(filter)) {
  // filter_ is set before this pointer is published, as another thread may deliver from then on.
  std::lock_guard lock(g_sinks_mutex);
  g_sinks.push_back(this);
  g_sink_count.fetch_add(1, std::memory_order_release);
}

CaptureSink::~CaptureSink() {
  // Waits for a running deliver(), so the registry no longer leads any thread here once the
  // members go.
  std::lock_guard lock(g_sinks_mutex);
  g_sinks.erase(std::remove(g_sinks.begin(), g_sinks.end(), this), g_sinks.end());
  g_sink_count.fetch_sub(1, std::memory_order_release);
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(g_sinks_mutex);
  return records_;
}

std::vector<Record> CaptureSink::find(std::string_view message, std::string_view target) const {
  std::lock_guard lock(g_sinks_mutex);
  std::vector<Record> out;
  for (const auto& r : records_) {
    if (r.message == message && (target.empty() || r.target == target)) out.push_back(r);
  }
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(g_sinks_mutex);
  records_.clear();
}

}  // namespace zuvo::logging::testing
