#include "scanner/import.h"

#include <algorithm>
#include <filesystem>

#include "core/app_state.h"
#include "core/job_threads.h"
#include "core/parallel.h"
#include "library/catalogue_changes.h"
#include "library/catalogue_edits.h"
#include "library/library_folders.h"
#include "scanner/read_ahead.h"
#include "scanner/statement_cache.h"
#include "scanner/upsert.h"

namespace zunavo::scanner {

namespace fs = std::filesystem;

std::optional<ImportItem> classify_known_file(const std::string& path, const KnownSong& song) {
    if (song.missing) return ImportItem{path, song.id};
    const auto stamp = file_stamp(path);
    if (!stamp || stamp->mtime != song.file_mtime || stamp->size != song.file_size)
        return ImportItem{path, song.id};
    return std::nullopt;
}

std::optional<ImportItem> classify_scanned_file(const std::string& path, const KnownSongs& known) {
    auto it = known.find(path);
    if (it == known.end()) return ImportItem{path, std::nullopt};
    return classify_known_file(path, it->second);
}

std::string music_root(const std::string& path, const std::vector<std::string>& folders) {
    for (const auto& f : folders)
        if (is_within(path, f)) return f;
    const fs::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : path;
}

std::vector<ScannedSong> read_scanned_files(const std::vector<ImportItem>& items,
                                            const std::vector<std::string>& folders,
                                            ArtworkContext& ctx, const std::stop_token& stop) {
    std::vector<ScannedSong> out(items.size());
    parallel_each(items.size(), [&](size_t i) {
        if (stop.stop_requested()) return;
        out[i] = read_song_file(items[i].path, music_root(items[i].path, folders), ctx);
    });
    return out;
}

Result<db::Connection> open_import_db(AppState& state) {
    ZN_TRY(auto conn, open_job_db(state));
    // A large import lets the log grow (defer_checkpoints); once it is checkpointed, the
    // next write cuts its file back to this size.
    ZN_TRY_STATUS(conn.exec("PRAGMA temp_store = MEMORY; PRAGMA journal_size_limit = 16777216;"));
    // A scan or a watcher batch reads the whole catalogue's paths, sizes and times once, and its
    // connection closes when it ends: mapped, those reads cost no system call each, and the
    // mapped pages leave the program with the connection.
    ZN_TRY_STATUS(conn.exec("PRAGMA mmap_size = 268435456;"));
    // Pages it writes go through its page cache. A cache of 8 MiB is reused within a chunk's
    // pages; the library connection's larger one would be filled with fresh memory, a heap
    // allocation and a page fault for each page of the whole library a first import writes.
    ZN_TRY_STATUS(conn.exec("PRAGMA cache_size = -8192;"));
    return conn;
}

Status import_batch(db::Connection& conn, const std::vector<std::string>& folders,
                    ArtworkContext& ctx, const std::vector<ImportItem>& items,
                    ImportCounters& counters, const ProgressFn& progress,
                    const std::stop_token& stop, WriteTurns* turns) {
    const uint64_t total = items.size();
    progress("reading", 0, total);
    StatementCache sc(conn);
    // Songs added by the hundred are beyond what kept catalogue data brings in one by one: their
    // chunks leave the record of edits a gap instead of an entry per row.
    const auto added = static_cast<size_t>(std::count_if(
        items.begin(), items.end(), [](const ImportItem& item) { return !item.song_id; }));
    const bool unrecorded = added > kMostPatchedSongs;
    ZN_TRY(const CatalogueFacts facts, read_catalogue_facts(conn));
    // Leaving early (a failure, a stop) waits here for the reads under way.
    ReadAhead reader(items, folders, ctx, kImportChunk, kReadAheadChunks, stop);
    // A chunk's full-text rows (in its songs), and whether each may have a row to replace.
    std::vector<std::pair<const FullTextRow*, bool>> full_text;
    std::optional<WriteTurns::ChunkWriter> writing;
    if (turns != nullptr) writing.emplace(*turns);
    for (size_t c = 0; c < reader.chunks(); ++c) {
        if (c > 0 && turns != nullptr) turns->between_chunks(stop);
        if (stop.stop_requested()) return stopped_error();
        const size_t start = c * kImportChunk;
        const size_t end = std::min(items.size(), start + kImportChunk);
        auto songs = reader.take(c);

        ZN_TRY(auto tx, db::Transaction::begin(conn));
        if (unrecorded) ZN_TRY_STATUS(pause_edit_recording(conn));
        const auto write_text = [&](ReadSong& read, int64_t id, bool inserted) {
            read.keys.full_text.song_id = id;
            full_text.emplace_back(&read.keys.full_text, !(inserted && facts.no_full_text_rows));
            ++(inserted ? counters.added : counters.updated);
        };
        const bool all_new = std::none_of(items.begin() + static_cast<ptrdiff_t>(start),
                                          items.begin() + static_cast<ptrdiff_t>(end),
                                          [](const ImportItem& item) { return item.song_id; });
        if (facts.no_songs && all_new) {
            // Into a catalogue that was empty: several rows to a statement.
            std::vector<NewSong> fresh;
            fresh.reserve(songs.size());
            for (size_t i = 0; i < songs.size(); ++i)
                fresh.push_back({&items[start + i].path, &songs[i].song, &songs[i].keys});
            ZN_TRY(const auto ids, insert_new_songs(sc, fresh));
            for (size_t i = 0; i < songs.size(); ++i) write_text(songs[i], ids[i], true);
        } else {
            for (size_t i = 0; i < songs.size(); ++i) {
                // Leaving here drops the transaction, which rolls the chunk back.
                if (stop.stop_requested()) return stopped_error();
                const ImportItem& item = items[start + i];
                ZN_TRY(auto r, upsert_song_rows(sc, item.path, songs[i].song, songs[i].keys,
                                                item.song_id, facts));
                write_text(songs[i], r.song_id, r.inserted);
            }
        }
        for (const auto& [row, replace] : full_text)
            ZN_TRY_STATUS(write_full_text_row(sc, *row, replace));
        full_text.clear();  // it points into the chunk's songs
        if (unrecorded) ZN_TRY_STATUS(resume_edit_recording(conn));
        // Files not begun once a stop was asked for are left unread: their chunk rolls back.
        if (stop.stop_requested()) return stopped_error();
        ZN_TRY_STATUS(tx.commit());
        reader.discard(std::move(songs));
        progress("reading", end, total);
    }
    return {};
}

}  // namespace zunavo::scanner
