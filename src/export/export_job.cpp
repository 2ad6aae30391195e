#include "export/export_job.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/app_state.h"
#include "core/events.h"
#include "core/job_threads.h"
#include "export/file_copy.h"
#include "export/file_names.h"

namespace zunavo {

namespace fs = std::filesystem;

namespace {

void emit_progress(EventSink& events, uint64_t done, uint64_t total, const std::string& current) {
    Json p = Json::object();
    p["done"] = done;
    p["total"] = total;
    p["current"] = current;
    events.emit_all("export-progress", p);
}

fs::path temp_name(const fs::path& folder, const std::string& name) {
    return folder / ("." + name + ".partial");
}

// The bytes the copies still need: songs whose equal-sized file is already there need none.
uint64_t space_needed(const ExportRequest& job, const fs::path& folder,
                      const std::vector<std::string>& names) {
    uint64_t needed = 0;
    for (size_t i = 0; i < job.songs.size(); ++i) {
        if (same_file_size(job.songs[i].path, folder / names[i])) continue;
        needed += file_size_of(job.songs[i].path).value_or(0);
    }
    return needed;
}

// The job from its folder to its playlist; an error is the message of "export-error".
Result<ExportSummary> export_songs_into(AppState& state, EventSink& events, const DriveProbe& probe,
                                        const ExportRequest& job, const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        return AppError::msg(fmt::format("Can't create {}: {}", lossy_utf8(folder.string()),
                                         AppError::io(ec ? ec.value() : ENOTDIR).text()));

    const auto names = export_file_names(job.songs);
    const auto volume = volume_label(probe, job.destination);
    const uint64_t needed = space_needed(job, folder, names);
    if (auto free = free_bytes(folder); free && needed > *free) {
        return AppError::msg(fmt::format("Not enough space on {}: needs {}, {} free",
                                         volume.value_or(job.destination), format_size(needed),
                                         format_size(*free)));
    }

    ExportSummary summary;
    summary.folder = lossy_utf8(folder.string());
    summary.volume = volume;
    const uint64_t total = job.songs.size();
    for (size_t i = 0; i < job.songs.size(); ++i) {
        if (state.export_cancel.load() || state.jobs.stop_requested()) {
            summary.cancelled = true;
            break;
        }
        const SongFile& song = job.songs[i];
        emit_progress(events, i, total, song.title);
        const fs::path target = folder / names[i];
        if (same_file_size(song.path, target)) {
            ++summary.skipped;
            continue;
        }
        auto st = copy_file_atomically(song.path, temp_name(folder, names[i]), target,
                                       state.jobs.stop_token());
        if (st) {
            ++summary.copied;
        } else if (is_stopped_error(st.error())) {
            // The program is quitting: the song is abandoned, not failed.
            summary.cancelled = true;
            break;
        } else {
            summary.failed.push_back({names[i], st.error().text()});
        }
    }

    if (!summary.cancelled) {
        // A playlist that already says the same is left alone: a rerun onto a full drive
        // needs no room for it. Another is written through a temporary file, so that a failure
        // (a full drive) leaves the old playlist whole; it is then listed with the songs'
        // failures, and the summary of the songs still reaches the user.
        const std::string playlist = sanitize_file_name(job.name) + ".m3u";
        const std::string text = build_m3u(job.songs, names);
        if (!file_holds(folder / playlist, text))
            if (auto st =
                    write_file_atomically(text, temp_name(folder, playlist), folder / playlist);
                !st)
                summary.failed.push_back({playlist, st.error().text()});
    }
    // The copies' names reach the disk before the user is told to unplug it.
    (void)sync_folder(folder);
    emit_progress(events, total, total, "");
    return summary;
}

}  // namespace

Json export_summary_to_json(const ExportSummary& s) {
    Json failed = Json::array();
    for (const auto& f : s.failed) {
        Json one = Json::object();
        one["file"] = f.file;
        one["error"] = f.error;
        failed.push_back(std::move(one));
    }
    Json j = Json::object();
    j["copied"] = s.copied;
    j["skipped"] = s.skipped;
    j["failed"] = std::move(failed);
    j["cancelled"] = s.cancelled;
    j["folder"] = s.folder;
    j["volume"] = s.volume ? Json(*s.volume) : Json(nullptr);
    return j;
}

fs::path export_folder_for(const std::string& destination, const std::string& name) {
    return fs::path(destination) / sanitize_file_name(name);
}

Status start_export(AppState& state, EventSink& events, const DriveProbe& probe,
                    ExportRequest request) {
    if (request.songs.empty()) return AppError::msg("Nothing to export");
    // A relative path would land wherever the program happens to run from. A folder that does
    // not exist yet is made by the job, with its missing parents.
    if (!fs::path(request.destination).is_absolute())
        return AppError::msg("Choose a folder to export to");
    if (state.exporting.exchange(true)) return AppError::msg("An export is already running");
    state.export_cancel.store(false);
    auto job = std::make_shared<const ExportRequest>(std::move(request));
    const bool started = state.jobs.start(
        "export", [&state, &events, probe, job] { run_export(state, events, probe, *job); });
    if (!started) {
        state.exporting.store(false);
        state.jobs.wake_waiters();
        return AppError::io(EAGAIN);
    }
    return {};
}

void run_export(AppState& state, EventSink& events, const DriveProbe& probe,
                const ExportRequest& job) {
    const fs::path folder = export_folder_for(job.destination, job.name);
    auto result = export_songs_into(state, events, probe, job, folder);
    state.exporting.store(false);
    if (!result) {
        events.emit_all("export-error", Json(result.error().text()));
        return;
    }
    *state.last_export.lock() = folder;
    events.emit_all("export-finished", export_summary_to_json(*result));
}

}  // namespace zunavo
