/*
 * Chooses the sink to record by asking the PulseAudio server for its sinks, the streams playing
 * into them and its default sink, one request after another. Each request is issued under the
 * main-loop lock with a pointer to a sender on the caller's stack. Callbacks on the loop's thread
 * turn the replies into channel messages, while the caller waits with the lock released. A request
 * has to be finished before its sender goes out of scope, or a late reply would use a dangling
 * pointer.
 */
#include "speaker/linux/sink_target.hpp"

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "speaker/linux/blocking_channel.hpp"
#include "speaker/linux/pulse_handles.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_audio_actual::speaker::linux {
namespace {

constexpr const char* kTarget = "zuvo_audio_actual::speaker::linux";
constexpr auto kListBudget = std::chrono::seconds(2);
constexpr auto kListSlice = std::chrono::milliseconds(50);
constexpr auto kDefaultSinkBudget = std::chrono::seconds(2);
constexpr auto kContextPoll = std::chrono::milliseconds(10);

// A message of a list: an item, or none for the end marker.
template <class T>
using ListChannel = BlockingChannel<std::optional<T>>;

struct SinkInputQuery {
  ListChannel<std::uint32_t>::Sender sender;
  std::string own_process_id;
};

// Cancels a request under the lock once the caller stops waiting, so that its callback can no
// longer run and the userdata it points to may go away.
void finish_operation(pa_threaded_mainloop* loop, PaOperationPtr& operation) noexcept {
  if (!operation) return;
  PaLoopLock lock(loop);
  if (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) {
    pa_operation_cancel(operation.get());
  }
  operation.reset();
}

// Collects list items until the end marker, a closed channel or the 2 s budget.
template <class T>
std::vector<T> collect(typename ListChannel<T>::Receiver& receiver) {
  std::vector<T> items;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < kListBudget) {
    auto received = receiver.receive_for(kListSlice);
    using Status = typename ListChannel<T>::Status;
    if (received.status == Status::TimedOut) continue;
    // The value is an optional within an optional: the outer one is the received message, the
    // inner one is empty for the end marker. Items received before the budget runs out are still
    // returned, so the list may be partial.
    if (received.status == Status::Closed || !*received.value) break;
    items.push_back(std::move(**received.value));
  }
  return items;
}

}  // namespace

// libpulse calls this once per sink with eol 0, then once with a nonzero eol, negative on failure.
// Both endings send the end marker, so a failed listing looks like a short or empty one.
void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) noexcept {
  auto* sender = static_cast<ListChannel<SinkCandidate>::Sender*>(userdata);
  try {
    if (eol != 0 || info == nullptr) {
      sender->send(std::nullopt);
      return;
    }
    if (info->name == nullptr) return;
    SinkCandidate candidate;
    candidate.name = info->name;
    candidate.monitor_source = info->monitor_source_name != nullptr
                                   ? std::string(info->monitor_source_name)
                                   : candidate.name + ".monitor";
    candidate.index = info->index;
    sender->send(std::move(candidate));
  } catch (...) {
    // Out of memory in a libpulse callback: the item is lost, the list goes on.
  }
}

// Sends the index of the sink that a counted stream plays to. A stream without a process id
// property counts as another application's; corked (paused) streams do not count. Two streams on
// one sink send its index twice.
void on_sink_input_info(pa_context*, const pa_sink_input_info* info, int eol,
                        void* userdata) noexcept {
  auto* query = static_cast<SinkInputQuery*>(userdata);
  try {
    if (eol != 0 || info == nullptr) {
      query->sender.send(std::nullopt);
      return;
    }
    const char* pid = pa_proplist_gets(info->proplist, "application.process.id");
    if (pid != nullptr && query->own_process_id == pid) return;
    if (info->corked != 0) return;
    query->sender.send(info->sink);
  } catch (...) {
  }
}

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) noexcept {
  auto* sender = static_cast<BlockingChannel<std::optional<std::string>>::Sender*>(userdata);
  try {
    if (info != nullptr && info->default_sink_name != nullptr) {
      sender->send(std::string(info->default_sink_name));
    } else {
      // Sent even without a default sink, so that the caller need not wait out its 2 s.
      sender->send(std::nullopt);
    }
  } catch (...) {
  }
}

std::optional<std::string> wait_for_context_ready(pa_threaded_mainloop* loop,
                                                  pa_context* context,
                                                  std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    if (std::chrono::steady_clock::now() - start > limit) {
      return std::string("Timeout waiting for PulseAudio context");
    }
    pa_context_state_t state;
    {
      // The lock covers only the state read: held during the sleep, it would keep the loop's
      // thread from advancing the connection.
      PaLoopLock lock(loop);
      state = pa_context_get_state(context);
    }
    switch (state) {
      case PA_CONTEXT_READY:
        return std::nullopt;
      case PA_CONTEXT_FAILED:
        return std::string("PulseAudio context entered Failed state");
      case PA_CONTEXT_TERMINATED:
        return std::string("PulseAudio context entered Terminated state");
      default:
        std::this_thread::sleep_for(kContextPoll);
    }
  }
}

std::optional<std::string> query_default_sink(pa_threaded_mainloop* loop, pa_context* context) {
  auto [sender, receiver] = BlockingChannel<std::optional<std::string>>::make();
  PaOperationPtr operation;
  {
    PaLoopLock lock(loop);
    operation.reset(pa_context_get_server_info(context, on_server_info, &sender));
  }
  std::optional<std::string> result;
  if (operation) {
    auto received = receiver.receive_for(kDefaultSinkBudget);
    if (received.status == BlockingChannel<std::optional<std::string>>::Status::Value) {
      result = std::move(*received.value);
    }
  }
  // Needed after a timeout too: a late reply would otherwise use the sender of a frame that has
  // returned.
  finish_operation(loop, operation);
  return result;
}

// Keeps the sinks that have a counted stream and returns the default one if it is among them, else
// the first in the order received. With sinks A (index 0) and B (index 3), active indexes 3 and 3
// and default A, only B is kept and returned.
std::optional<SinkCandidate> find_active_sink(pa_threaded_mainloop* loop, pa_context* context) {
  std::vector<SinkCandidate> candidates;
  {
    auto [sender, receiver] = ListChannel<SinkCandidate>::make();
    PaOperationPtr operation;
    {
      PaLoopLock lock(loop);
      operation.reset(pa_context_get_sink_info_list(context, on_sink_info, &sender));
    }
    if (operation) candidates = collect<SinkCandidate>(receiver);
    finish_operation(loop, operation);
  }

  std::vector<std::uint32_t> active;
  {
    auto [sender, receiver] = ListChannel<std::uint32_t>::make();
    SinkInputQuery query{std::move(sender), std::to_string(::getpid())};
    PaOperationPtr operation;
    {
      PaLoopLock lock(loop);
      operation.reset(pa_context_get_sink_input_info_list(context, on_sink_input_info, &query));
    }
    if (operation) active = collect<std::uint32_t>(receiver);
    finish_operation(loop, operation);
  }

  const std::optional<std::string> default_sink = query_default_sink(loop, context);

  // Pointers into candidates, which must not change from here on; the result is returned as a
  // copy.
  std::vector<const SinkCandidate*> kept;
  for (const auto& candidate : candidates) {
    if (std::find(active.begin(), active.end(), candidate.index) != active.end()) {
      kept.push_back(&candidate);
    }
  }
  if (kept.empty()) return std::nullopt;
  if (default_sink) {
    for (const auto* candidate : kept) {
      if (candidate->name == *default_sink) return *candidate;
    }
  }
  ZUVO_INFO(kTarget, "speaker_capture_following_active_sink",
            {"zuvo.audio.device", kept.front()->name});
  return *kept.front();
}

}  // namespace zuvo_audio_actual::speaker::linux
