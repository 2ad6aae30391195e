#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "export/drives.h"
#include "library/song_query.h"

namespace zunavo {

struct AppState;
class EventSink;

// One export as the page asked for it: the songs in order, the folder the user picked and the
// export's name (a playlist's or album's, say).
struct ExportRequest {
    std::vector<SongFile> songs;
    std::string destination;
    std::string name;
};

struct ExportFailure {
    std::string file;
    std::string error;
};

// What an export that ran to its end (or was stopped) did; the payload of "export-finished".
struct ExportSummary {
    uint64_t copied = 0;
    uint64_t skipped = 0;
    std::vector<ExportFailure> failed;
    bool cancelled = false;
    std::string folder;
    std::optional<std::string> volume;
};

Json export_summary_to_json(const ExportSummary& s);

// The folder an export writes into: the destination joined with the export's safe name.
std::filesystem::path export_folder_for(const std::string& destination, const std::string& name);

// Starts the export on a job thread of the state and answers at once. Refuses a request with
// no songs ("Nothing to export"), a destination that is not an absolute path, and a second
// export while one runs ("An export is already running"). The job makes the export folder
// with any missing parents and reports through "export-progress", then "export-finished" or
// "export-error".
Status start_export(AppState& state, EventSink& events, const DriveProbe& probe,
                    ExportRequest request);

// The job itself, on the calling thread (start_export runs it on a thread of its own). Stops
// before its next song when the export is cancelled; when the program quits, also amid a
// song's copy (that song is left out, its temporary file removed).
void run_export(AppState& state, EventSink& events, const DriveProbe& probe,
                const ExportRequest& request);

}  // namespace zunavo
