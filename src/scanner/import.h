#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/db.h"
#include "scanner/artwork.h"
#include "scanner/discovery.h"
#include "scanner/song_reader.h"

namespace zunavo {
struct AppState;
class WriteTurns;
}  // namespace zunavo

namespace zunavo::scanner {

// A song of the catalogue as change detection sees it.
struct KnownSong {
    int64_t id = 0;
    int64_t file_size = 0;
    int64_t file_mtime = 0;
    bool missing = false;
};
using KnownSongs = std::unordered_map<std::string, KnownSong>;

// A file to read and write: a new one (no id) or the song whose row it rewrites.
struct ImportItem {
    std::string path;
    std::optional<int64_t> song_id;
};

struct ImportCounters {
    uint64_t added = 0;
    uint64_t updated = 0;
};

// Called with ("reading", processed, total).
using ProgressFn = std::function<void(const char* phase, uint64_t processed, uint64_t total)>;

inline constexpr size_t kImportChunk = 250;

// Nothing when the file matches its catalogue row (same size and modification second, not
// missing); otherwise the item to import.
std::optional<ImportItem> classify_known_file(const std::string& path, const KnownSong& song);
// As classify_known_file, against the row of `known` with this path; a new file without one.
std::optional<ImportItem> classify_scanned_file(const std::string& path, const KnownSongs& known);

// The first music folder of the list that holds the path, else the path's own folder: what a
// file's album folder and cover are looked for under.
std::string music_root(const std::string& path, const std::vector<std::string>& folders);

// Reads every item in parallel, each against the first music folder it lies in. Once a stop
// is requested the files not begun are left unread (default songs): the caller drops them.
std::vector<ScannedSong> read_scanned_files(const std::vector<ImportItem>& items,
                                            const std::vector<std::string>& folders,
                                            ArtworkContext& ctx, const std::stop_token& stop = {});

// Files read ahead of the chunk being written, in chunks.
inline constexpr size_t kReadAheadChunks = 8;

// A job connection (open_job_db) for a long writer of songs, a scan or a watcher batch, with
// its temporary files in memory (a song write that fires triggers keeps a journal for undoing
// the statement part-way; kept in a file, that is a file write for every song), a size limit
// of 16 MiB for its log file and a page cache of 8 MiB.
Result<db::Connection> open_import_db(AppState& state);

// Reads and writes the list in chunks of kImportChunk, one transaction each, in list order: the
// files of the next chunks are read on every core while this thread writes. The connection
// must not be inside a transaction. Chunks committed before a failure stay. A stop request
// ends the import with stopped_error() at the next chunk, or within the chunk being written,
// whose transaction then rolls back. With `turns`, the page's writes that wait for the write
// lock go in between two chunks (WriteTurns).
Status import_batch(db::Connection& conn, const std::vector<std::string>& folders,
                    ArtworkContext& ctx, const std::vector<ImportItem>& items,
                    ImportCounters& counters, const ProgressFn& progress,
                    const std::stop_token& stop = {}, WriteTurns* turns = nullptr);

}  // namespace zunavo::scanner
