/*
 * Serialises microphone work through one process-wide mutex that a thread may take again: a
 * thread-local flag marks the holder, so only the outermost guard locks and unlocks.
 */
#include <mutex>

#include "zuvo/audio_actual/mic.hpp"

namespace zuvo_audio_actual::mic {
namespace {

std::mutex& mic_mutex() {
  static std::mutex mutex;
  return mutex;
}

thread_local bool t_holds_mic_lock = false;

}  // namespace

MicLockGuard::MicLockGuard() : owns_(!t_holds_mic_lock) {
  if (owns_) {
    mic_mutex().lock();
    t_holds_mic_lock = true;
  }
}

MicLockGuard::~MicLockGuard() {
  if (owns_) {
    t_holds_mic_lock = false;
    mic_mutex().unlock();
  }
}

bool MicLockGuard::held_by_this_thread() noexcept { return t_holds_mic_lock; }

}  // namespace zuvo_audio_actual::mic
