/*
 * Moves closures from the posting threads to the thread that runs the main context. post queues a
 * closure and attaches an idle source if none is pending; the source calls drain once per turn
 * until the queue is empty or closed. mutex_ guards the items and both flags but is not held while
 * a closure runs, so a closure may itself post or close.
 */
#include "main_queue.hpp"

#include <exception>

#include "zuvo/logging/log.hpp"

namespace zuvo::webview::detail {

std::shared_ptr<MainQueue> MainQueue::create(GMainContext* context) {
  return std::shared_ptr<MainQueue>(new MainQueue(context));
}

Result<void> MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_) return Err{"the event loop is not running"};
  items_.push_back(std::move(fn));
  // One source serves all waiting closures. drain clears the flag under this same lock when it
  // finds nothing left, so an item cannot be queued behind a source that is about to go.
  if (!scheduled_) {
    scheduled_ = true;
    schedule();
  }
  return ok;
}

void MainQueue::close() {
  // Declared outside the locked block so that it is emptied after the unlock: a captured object's
  // destructor may call post, and the mutex is not recursive.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(items_);
  }
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void MainQueue::schedule() {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The source holds its own shared_ptr, which keeps the queue alive until the source is
  // destroyed, even if every other owner has gone.
  g_source_set_callback(source, &MainQueue::on_idle, new std::shared_ptr<MainQueue>(shared_from_this()),
                        [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

gboolean MainQueue::on_idle(gpointer data) {
  return (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool MainQueue::drain() {
  // Runs the closures waiting when this wave began; later ones wait for the next wave, so that a
  // closure that posts again cannot starve the rest of the loop.
  std::size_t wave;
  {
    std::lock_guard lock(mutex_);
    // With three items waiting and the first one posting a fourth, the wave stays at three and the
    // fourth runs on the next turn.
    wave = items_.size();
  }
  for (std::size_t i = 0; i < wave; ++i) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      // close may have emptied the queue since the wave was counted, from another thread or from a
      // closure of this wave.
      if (items_.empty()) break;
      fn = std::move(items_.front());
      items_.pop_front();
    }
    try {
      fn();
    } catch (const std::exception& e) {
      ZUVO_ERROR("zuvo::webview", "posted_closure_failed", {"error", e.what()});
    } catch (...) {
      ZUVO_ERROR("zuvo::webview", "posted_closure_failed", {"error", "unknown exception"});
    }
  }
  std::lock_guard lock(mutex_);
  if (items_.empty() || closed_) {
    scheduled_ = false;
    return false;
  }
  return true;
}

}  // namespace zuvo::webview::detail
