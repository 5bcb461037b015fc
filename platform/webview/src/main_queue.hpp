// The one way onto the main thread: closures posted from any thread run on the main context one
// at a time, in posting order, each wave from an idle source of default priority.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "zuvo/runtime/result.hpp"

namespace zuvo::webview::detail {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // `context` (not owned, must outlive the queue): where the closures run; nullptr: the global
  // default context.
  static std::shared_ptr<MainQueue> create(GMainContext* context = nullptr);

  // Any thread. Fails with "the event loop is not running" once closed.
  Result<void> post(std::function<void()> fn);
  // Refuses later posts and drops the waiting closures (they are destroyed on the calling
  // thread, outside the lock).
  void close();
  bool closed() const;

 private:
  explicit MainQueue(GMainContext* context) : context_(context) {}
  void schedule();
  static gboolean on_idle(gpointer data);
  bool drain();

  GMainContext* context_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace zuvo::webview::detail
