#pragma once

#include <functional>
#include <string>

#include "audio/loudness.h"

namespace zunavo {

struct AppState;
class EventSink;

// Starts the background loudness worker on a job thread of its own (AppState::jobs) unless one
// is running (a test-and-set of AppState::loudness_running, which the worker clears when it
// ends) or the program is stopping.
void start_loudness_worker(AppState& state, EventSink& events);

// The worker's body: measures every present song whose loudness is still pending and reports
// "loudness-progress" and "loudness-finished". A stop request of AppState::jobs ends the run
// between files; the batch in hand is not written, and "loudness-finished" is still sent.
void run_loudness_analysis(AppState& state, EventSink& events);

// The same with another analysis of one file, and a call made when a run has found no pending
// song left, just before it clears the flag (tests drive the worker without decoding and reach
// that moment).
using LoudnessAnalyzer = std::function<Result<LoudnessMeasurement>(const std::string& path)>;
void run_loudness_analysis(AppState& state, EventSink& events, const LoudnessAnalyzer& analyze,
                           const std::function<void()>& at_run_end = {});

}  // namespace zunavo
