#include "audio/loudness_worker.h"

#include <thread>

#include "core/app_state.h"
#include "core/events.h"

namespace zunavo {

void start_loudness_worker(AppState& state, EventSink& events) {
    if (state.loudness_running.exchange(true)) return;
    std::thread([&state, &events] { run_loudness_analysis(state, events); }).detach();
}

// Measurement is not built yet: the worker only ends its run so that later scans can start it.
void run_loudness_analysis(AppState& state, EventSink& events) {
    state.loudness_running.store(false);
    events.emit_all("loudness-finished", nullptr);
}

}  // namespace zunavo
