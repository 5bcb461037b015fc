// on_recorder_event: what a run's recorder and piece writer report, turned into events for the
// web application, with the once-per-run silence rule and the end of a run that ended by itself.
#include <mutex>
#include <utility>

#include "zuvo/desktop/prompt.hpp"
#include "zuvo/desktop/recording.hpp"
#include "zuvo/logging/log.hpp"

namespace zuvo_desktop_lib::recording {

namespace {

constexpr const char* kTarget = "zuvo_desktop_lib::recording";
// Ten seconds, measured by the level events' own elapsed time and not by a clock read here.
constexpr std::uint64_t kSilenceCheckMs = 10'000;

// The callback's per-run state.
struct EventContext {
  AppHandle app;
  std::filesystem::path dir;
  // Guards the three flags below. `app` and `dir` are set before the sink is handed out and only
  // read afterwards.
  std::mutex mutex;
  bool mic_heard = false;
  bool system_heard = false;
  bool silence_decided = false;
};

void emit_or_warn(const AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload) {
  // A failed send costs only this event: it is logged, and the recorder that reported it goes on.
  if (auto r = app->shell->emit(event, payload); !r) {
    ZUVO_WARN(kTarget, "recorder_event_not_sent", {"error", r.error()});
  }
}

// Emits `text` (compact JSON written by the records' writers) as the payload of `event`.
void emit_json_text(const AppHandle& app, std::string_view event, const zuvo::Result<std::string>& text) {
  if (!text) {
    ZUVO_WARN(kTarget, "recorder_event_not_sent", {"error", text.error()});
    return;
  }
  nlohmann::ordered_json payload;
  try {
    // parse throws on malformed text. It is caught here, so the warning carries the parser's
    // message and nothing is sent.
    payload = nlohmann::ordered_json::parse(*text);
  } catch (const std::exception& e) {
    ZUVO_WARN(kTarget, "recorder_event_not_sent", {"error", e.what()});
    return;
  }
  emit_or_warn(app, event, payload);
}

void write_recorder_status(const AppHandle& app, const zuvo_recorder::RecorderEvent& event) {
  emit_json_text(app, "recorder:status", zuvo_recorder::recorder_event_json(event));
}

// The flags are updated and the verdict is reached under the mutex, while the events and the card
// go out after it is released, so that no shell call runs with it held.
void on_level(EventContext& ctx, const zuvo_recorder::Level& level) {
  bool silent_mic = false;
  bool silent_system = false;
  {
    std::lock_guard lock(ctx.mutex);
    // The flags only ever go from false to true: one level above zero marks a side as heard for
    // the rest of the run.
    ctx.mic_heard |= level.mic > 0.0f;
    ctx.system_heard |= level.system && *level.system > 0.0f;
    // The first level at or past the limit decides, once per run, with its own values already
    // counted. A level at 9,900 ms decides nothing, one at 10,040 ms does, and a side that falls
    // quiet later is not reported.
    if (!ctx.silence_decided && level.elapsed_ms >= kSilenceCheckMs) {
      ctx.silence_decided = true;
      silent_mic = !ctx.mic_heard;
      // A level without a system value comes from a run without that side, which must not be
      // reported as silent.
      silent_system = level.system && !ctx.system_heard;
    }
  }
  if (silent_mic) {
    ZUVO_WARN(kTarget, "recording_side_silent", {"channel", "Mic"});
    (void)ctx.app->shell->emit("recorder:silent", "mic");
    prompt::present_prompt(ctx.app, prompt::Silent{recording::RecordingChannel::Mic});
  }
  if (silent_system) {
    ZUVO_WARN(kTarget, "recording_side_silent", {"channel", "System"});
    (void)ctx.app->shell->emit("recorder:silent", "system");
  }
  emit_json_text(ctx.app, "recorder:level", zuvo_recorder::level_json(level));
}

void on_recorder_event(EventContext& ctx, zuvo_recorder::RecorderEvent event) {
  if (const auto* level = std::get_if<zuvo_recorder::Level>(&event)) {
    on_level(ctx, *level);
  } else if (const auto* piece = std::get_if<zuvo_recorder::PieceFinished>(&event)) {
    std::string text;
    auto written = write_summary_piece(text, piece->piece);
    emit_json_text(ctx.app, "recorder:piece",
                   written ? zuvo::Result<std::string>(std::move(text)) : zuvo::Err{std::move(written).error()});
  } else if (const auto* audio = std::get_if<zuvo_recorder::SideAudio>(&event)) {
    emit_or_warn(ctx.app, "recorder:audio", audio->pcm);
  } else if (std::holds_alternative<zuvo_recorder::Ended>(event)) {
    // Spawned and not awaited: ending the run joins the recorder, and this callback may be running
    // on that very task. The folder keeps the end from hitting a newer run.
    spawn_stop_when_capture_ends(ctx.app, ctx.dir);
    write_recorder_status(ctx.app, event);
  } else {
    write_recorder_status(ctx.app, event);  // channelReady, channelFailed
  }
}

}  // namespace

zuvo_recorder::EventSink recorder_event_sink(AppHandle app, std::filesystem::path dir) {
  // Shared, because the sink is copied: the piece writer and the recorder each hold one, and both
  // must see the same flags for the silence rule to fire once.
  auto ctx = std::make_shared<EventContext>();
  ctx->app = std::move(app);
  ctx->dir = std::move(dir);
  return [ctx](zuvo_recorder::RecorderEvent event) {
    // Called from the recorder task and the writer thread: nothing may escape.
    try {
      on_recorder_event(*ctx, std::move(event));
    } catch (const std::exception& e) {
      ZUVO_WARN(kTarget, "recorder_event_not_sent", {"error", e.what()});
    } catch (...) {
      ZUVO_WARN(kTarget, "recorder_event_not_sent", {"error", "unknown exception"});
    }
  };
}

}  // namespace zuvo_desktop_lib::recording
