// The tag writer with its undo batches, and the undo that walks them back.
#include "tags/tag_writer.h"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <set>

#include "core/app_state.h"
#include "core/events.h"
#include "core/log.h"
#include "core/write_lock.h"
#include "tags/backup.h"
#include "tags/tag_file.h"

namespace zunavo {

namespace {

std::string ids_json(const std::vector<int64_t>& ids) {
    return Json(ids).dump();
}

int64_t now_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : secs;
}

// A backup row's `pending` text: the identity of the file about to replace its song.
std::string identity_json(const platform::FileIdentity& id) {
    return Json{
        {"device", id.device}, {"inode", id.inode}, {"size", id.size}, {"mtime_ns", id.mtime_ns}}
        .dump();
}

std::optional<platform::FileIdentity> identity_from_json(const std::string& text) {
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    platform::FileIdentity id;
    try {
        id = {j.at("device").get<uint64_t>(), j.at("inode").get<uint64_t>(),
              j.at("size").get<int64_t>(), j.at("mtime_ns").get<int64_t>()};
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return id;
}

// Why a song was not written while another program held the library's write lock for longer
// than a write waits: told to the user in place of SQLite's "database is locked".
const std::string kLibraryBusy(db::kLibraryBusyText);

// Whether an error is another connection's write lock outlasting the wait for it.
bool is_locked(const AppError& error) {
    return db::is_locked_error(error);
}

constexpr std::string_view kInsertBackup =
    "INSERT INTO tag_backups (batch_id, song_id, path, tags_json, cover, taken_at, pending) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// One statement of the writer's, in a write transaction of its own on the shared connection.
// While another program writes, the writer waits for it without holding the connection
// (with_db_write), so the page's reads go on; the library write lock it holds keeps this
// process's other long writers out meanwhile.
Status write_statement(AppState& state, std::string_view sql, const std::vector<db::Value>& params,
                       db::Commit commit = db::Commit::usual) {
    return with_db_write(state, commit,
                         [&](db::Connection& c) -> Status { return c.execute(sql, params); });
}

// Backs up and writes one item. The backup row is stored, committed and marked pending with the
// identity of the changed copy, just before the copy takes the song's place, and marked done
// once it has: whenever the process ends, the song holds either its old tags and no usable
// step, or its new tags and a row that settle_pending keeps. A write that fails leaves no row,
// so that an undo step holds nothing but songs it can put back. The files are read and written
// without the shared connection; it is taken for each statement only.
Status write_one(AppState& state, int64_t batch, const WorkItem& item) {
    auto current = read_file_tags(item.path);
    if (!current) return std::move(current).error();
    const bool touched = item.patch.touches_cover();
    const std::string json = backup_to_json_text({current->fields, touched});
    db::Value cover = nullptr;
    if (touched && current->cover)
        cover = std::vector<uint8_t>(current->cover->begin(), current->cover->end());
    const std::vector<db::Value> row{batch, item.song_id, item.path,
                                     json,  cover,        now_unix_seconds()};
    std::optional<int64_t> stored;
    const auto store_pending = [&](const platform::FileIdentity& replacement) -> Status {
        std::vector<db::Value> pending = row;
        pending.emplace_back(identity_json(replacement));
        // On the disk before the song's file is replaced: a commit of the library's usual
        // synchronisation survives the process but not a power cut, which could then leave the
        // new file without its backup.
        ZN_TRY(const int64_t id,
               with_db_write(state, db::Commit::durable, [&](db::Connection& c) -> Result<int64_t> {
                   ZN_TRY_STATUS(c.execute(kInsertBackup, pending));
                   return c.last_insert_rowid();
               }));
        stored = id;
        return {};
    };
    if (Status st =
            write_file_tags(item.path, item.patch, CoverInstruction::follow_patch(), store_pending);
        !st) {
        // The song was left as it was. A row that cannot be taken back now stays pending, and
        // the next settling drops it: the song's file is not the copy it names.
        if (stored)
            (void)write_statement(state, "DELETE FROM tag_backups WHERE id = ?1", {*stored});
        return st;
    }
    if (!stored) {  // the file needed no change: nothing to tell apart after a crash
        std::vector<db::Value> done = row;
        done.emplace_back(nullptr);
        return write_statement(state, kInsertBackup, done);
    }
    // The song holds the edit whatever this answers: a row left pending is settled later.
    if (Status st = write_statement(state, "UPDATE tag_backups SET pending = NULL WHERE id = ?1",
                                    {*stored});
        !st)
        log::warning("tags", "a backup row stays pending: " + st.error().text());
    return {};
}

// Whether the song of a pending row took the replacement the row names: its file is that very
// file. When the process ended before the rename, the song's file is still the old one (the copy,
// if a scan has not removed it yet, lies beside it under another name).
bool replaced_as_recorded(const std::string& path, const std::string& pending) {
    const auto recorded = identity_from_json(pending);
    return recorded && platform::identity_at(path) == *recorded;
}

// Settles the rows left pending by a process that ended during a tag write: a song that was
// replaced keeps its step (the row is marked done) and is answered, to be read back into the
// catalogue; any other row is dropped. Only a holder of the library write lock may settle: a
// row is pending while its writer runs.
Result<std::vector<SongPath>> settle_pending(db::Connection& conn) {
    struct Pending {
        int64_t id;
        SongPath song;
        std::string identity;
    };
    std::vector<Pending> rows;
    {
        ZN_TRY(auto st, conn.prepare("SELECT id, song_id, path, pending FROM tag_backups "
                                     "WHERE pending IS NOT NULL ORDER BY id"));
        while (true) {
            ZN_TRY(const bool more, st.step());
            if (!more) break;
            rows.push_back({st.get_int(0), {st.get_int(1), st.get_text(2)}, st.get_text(3)});
        }
    }
    std::vector<SongPath> replaced;
    for (const Pending& row : rows) {
        if (replaced_as_recorded(row.song.path, row.identity)) {
            ZN_TRY_STATUS(
                conn.execute("UPDATE tag_backups SET pending = NULL WHERE id = ?1", {row.id}));
            replaced.push_back(row.song);
        } else {
            ZN_TRY_STATUS(conn.execute("DELETE FROM tag_backups WHERE id = ?1", {row.id}));
        }
    }
    return replaced;
}

struct BackupRow {
    int64_t id = 0;
    int64_t song_id = 0;
    std::string path;
    std::string tags_json;
    std::optional<std::string> cover;
};

// Only what differs from the file as it is now: a full rewrite would turn full dates into
// years, drop extra values and reset lyrics frames the edit never touched.
TagPatch undo_patch(const TagFields& now, const TagFields& before) {
    const TagPatch full = restore_patch(before);
    TagPatch p;
    for (const auto& ref : kTagTextFields)
        if (now.*ref.fields != before.*ref.fields) p.*ref.patch = full.*ref.patch;
    if (now.year != before.year) p.year = full.year;
    if (now.track != before.track) p.track = full.track;
    if (now.disc != before.disc) p.disc = full.disc;
    if (now.lyrics != before.lyrics) p.lyrics = full.lyrics;
    return p;
}

}  // namespace

Status restore_file_tags(const std::string& path, const Backup& backup,
                         const std::optional<std::string>& cover_bytes) {
    CoverInstruction cover = CoverInstruction::follow_patch();
    if (backup.cover_touched)
        cover = cover_bytes ? CoverInstruction::set_bytes(*cover_bytes)
                            : CoverInstruction::remove_front();
    ZN_TRY(const FileTags now, read_file_tags(path));
    return write_file_tags(path, undo_patch(now.fields, backup.fields), cover);
}

namespace {

Status restore_one(AppState& state, const BackupRow& row) {
    ZN_TRY(const Backup backup, backup_from_json_text(row.tags_json));
    // The file may since have been moved away and another song's file put at its path.
    ZN_TRY(const auto owner, with_db(state, [&](db::Connection& c) {
               return c.query_value(
                   "SELECT id FROM songs WHERE path = ?1 UNION ALL SELECT NULL LIMIT 1",
                   {row.path});
           }));
    if (const auto* id = std::get_if<int64_t>(&owner); id && *id != row.song_id)
        return AppError::msg("That file now belongs to another song");
    return restore_file_tags(row.path, backup, row.cover);
}

// The batch's rows in the order they were written.
Result<std::vector<BackupRow>> load_batch(db::Connection& conn, int64_t batch) {
    ZN_TRY(auto st, conn.prepare("SELECT id, song_id, path, tags_json, cover FROM tag_backups "
                                 "WHERE batch_id = ?1 AND pending IS NULL ORDER BY id"));
    ZN_TRY_STATUS(st.bind(1, batch));
    std::vector<BackupRow> rows;
    while (true) {
        ZN_TRY(const bool more, st.step());
        if (!more) break;
        const auto row_id = st.get_value(0);
        const auto id = st.get_value(1);
        const auto path = st.get_value(2);
        const auto json = st.get_value(3);
        const auto cover = st.get_value(4);
        if (!std::holds_alternative<int64_t>(row_id) || !std::holds_alternative<int64_t>(id) ||
            !std::holds_alternative<std::string>(path) ||
            !std::holds_alternative<std::string>(json) ||
            !(std::holds_alternative<std::nullptr_t>(cover) ||
              std::holds_alternative<std::vector<uint8_t>>(cover)))
            return AppError::sql("Invalid column type in tag_backups");
        BackupRow row{std::get<int64_t>(row_id),
                      std::get<int64_t>(id),
                      std::get<std::string>(path),
                      std::get<std::string>(json),
                      {}};
        if (const auto* b = std::get_if<std::vector<uint8_t>>(&cover))
            row.cover = std::string(b->begin(), b->end());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string songs_text(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " song" : " songs");
}

// What an undo did, when it did not put back every song of its step or the library could not be
// brought up to date with the songs it did.
struct UndoOutcome {
    uint64_t restored = 0;
    // The first song that could not be put back, and why.
    std::optional<std::pair<std::string, AppError>> failure;
    // The songs not tried once the step could no longer be changed, and why: another program
    // held the library (busy), or the error.
    uint64_t left = 0;
    // The step stays although every song was dealt with: the last one's row could not go.
    bool unfinished = false;
    bool busy = false;
    std::string left_error;
    // Why the songs put back do not show in the library yet; empty when they do.
    std::string note;
};

// A failed undo says which songs it put back, the first it could not and why, those it left for
// a later undo and why, and whether the library shows what it did.
AppError undo_failure(const UndoOutcome& o) {
    std::string text;
    if (o.restored > 0) text = "Restored the original tags of " + songs_text(o.restored);
    if (o.failure) {
        const auto& [path, error] = *o.failure;
        text = o.restored > 0 ? text + ", but not of " + path + ": " + error.text() : error.text();
    }
    if (o.left > 0 || o.unfinished) {
        // Within a sentence, the busy text starts in lower case.
        std::string why = o.busy ? kLibraryBusy : o.left_error;
        if (o.busy) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        if (text.empty())
            text = o.busy ? kLibraryBusy : o.left_error;
        else if (o.left == 0)
            text += ", but could not finish the undo: " + why;
        else if (o.failure)
            text += o.left == 1 ? ". 1 more song was left as it was: " + why
                                : ". " + std::to_string(o.left) +
                                      " more songs were left as they were: " + why;
        else
            text += ", but not of the other " + std::to_string(o.left) + ": " + why;
    }
    if (!o.note.empty()) text += (text.empty() ? "" : ". ") + o.note;
    return AppError::msg(text);
}

// The songs that still have a row: a deleted song is not read back in.
Result<std::vector<SongPath>> still_known(AppState& state, std::vector<SongPath> songs) {
    std::vector<int64_t> ids;
    for (const auto& s : songs) ids.push_back(s.id);
    ZN_TRY(const auto known, load_song_paths(state, ids));
    std::set<int64_t> present;
    for (const auto& s : known) present.insert(s.id);
    std::erase_if(songs, [&](const SongPath& s) { return !present.contains(s.id); });
    return songs;
}

}  // namespace

Result<std::vector<SongPath>> load_song_paths(AppState& state, const std::vector<int64_t>& ids) {
    auto db = state.lock_db();
    ZN_TRY(auto st,
           db->prepare("SELECT id, path FROM songs WHERE id IN (SELECT value FROM json_each(?1)) "
                       "ORDER BY path"));
    ZN_TRY_STATUS(st.bind(1, ids_json(ids)));
    std::vector<SongPath> out;
    while (true) {
        ZN_TRY(const bool more, st.step());
        if (!more) break;
        out.push_back({st.get_int(0), st.get_text(1)});
    }
    return out;
}

Result<WriteReport> apply_tag_patch(AppState& state, EventSink& events, std::vector<WorkItem> work,
                                    const ReimportSongs& reimport) {
    LibraryWriteLock write_lock(state);
    int64_t batch = 0;
    std::vector<SongPath> settled;
    WriteReport report;
    const Status begun = with_db_write(state, [&](db::Connection& c) -> Status {
        ZN_TRY(settled, settle_pending(c));
        ZN_TRY(batch, c.query_int("SELECT COALESCE(MAX(batch_id), 0) + 1 FROM tag_backups"));
        return {};
    });
    if (!begun && !is_locked(begun.error())) return begun.error();
    // Once another program has held the library past one write's wait, the songs after are
    // not tried: each would wait as long again, for an answer that says the same.
    bool busy = !begun;
    std::vector<SongPath> written;
    for (const WorkItem& item : work) {
        if (busy) {
            report.failed.push_back({item.path, kLibraryBusy});
            continue;
        }
        if (const Status st = write_one(state, batch, item); st) {
            written.push_back({item.song_id, item.path});
            report.written_paths.push_back(item.path);
        } else if (is_locked(st.error())) {
            busy = true;
            report.failed.push_back({item.path, kLibraryBusy});
        } else {
            report.failed.push_back({item.path, st.error().text()});
        }
    }
    report.written = written.size();
    if (!begun) return report;
    // The songs written are in their files, each with its undo step, whatever follows: a
    // failure to read them back into the catalogue is told beside what was written, never in
    // its place (the next scan reads them back).
    auto songs = still_known(state, std::move(settled));
    Status reread = songs ? Status{} : Status{songs.error()};
    if (songs) {
        songs->insert(songs->end(), written.begin(), written.end());
        reread = reimport(state, *songs);
    }
    if (!reread && written.empty() && !is_locked(reread.error())) return reread.error();
    if (!reread)
        report.note =
            is_locked(reread.error())
                ? "The library does not show the new tags yet: another program is changing it. "
                  "They show after the next scan, or after another edit."
                : "The library does not show the new tags yet (" + reread.error().text() +
                      "). They show after the next scan.";
    events.emit_all("library-changed", Json(nullptr));
    return report;
}

Result<bool> tag_undo_available(AppState& state) {
    auto db = state.lock_db();
    ZN_TRY(const int64_t done,
           db->query_int("SELECT EXISTS (SELECT 1 FROM tag_backups WHERE pending IS NULL)"));
    if (done != 0) return true;
    // Rows left pending are settled by the next write or undo; one whose song was replaced will
    // be its step.
    ZN_TRY(auto st, db->prepare("SELECT path, pending FROM tag_backups WHERE pending IS NOT NULL"));
    while (true) {
        ZN_TRY(const bool more, st.step());
        if (!more) return false;
        if (replaced_as_recorded(st.get_text(0), st.get_text(1))) return true;
    }
}

Result<uint64_t> undo_tag_edit(AppState& state, EventSink& events, const ReimportSongs& reimport) {
    LibraryWriteLock write_lock(state);
    std::vector<SongPath> settled;
    std::vector<BackupRow> rows;
    const Status begun = with_db_write(state, [&](db::Connection& c) -> Status {
        ZN_TRY(settled, settle_pending(c));
        ZN_TRY(const db::Value newest,
               c.query_value("SELECT MAX(batch_id) FROM tag_backups WHERE pending IS NULL"));
        if (const auto* id = std::get_if<int64_t>(&newest)) {
            ZN_TRY(rows, load_batch(c, *id));
        }
        return {};
    });
    if (!begun) return is_locked(begun.error()) ? AppError::msg(kLibraryBusy) : begun.error();
    UndoOutcome outcome;
    std::vector<SongPath> restored;
    for (size_t i = 0; i < rows.size(); ++i) {
        const BackupRow& row = rows[i];
        // A song that cannot be put back (its file gone, no longer writable) is reported, and
        // its row is used up all the same: kept, the step would stay the newest for ever and
        // hide every older step behind it.
        if (Status st = restore_one(state, row)) {
            restored.push_back({row.song_id, row.path});
        } else if (is_locked(st.error())) {
            outcome.busy = true;
            outcome.left = rows.size() - i;
            break;
        } else if (!outcome.failure) {
            outcome.failure.emplace(row.path, st.error());
        }
        // Each row goes once its song is dealt with, so that where the step cannot be finished
        // (another program holds the library for longer than a write waits), a later undo
        // finishes it with the rows left. Once one cannot go, the songs after are not tried:
        // each would wait as long again. A song put back whose row stays is put back again by
        // that undo: its file then already holds the tags it is given.
        if (Status gone = write_statement(state, "DELETE FROM tag_backups WHERE id = ?1", {row.id});
            !gone) {
            outcome.busy = is_locked(gone.error());
            if (!outcome.busy) outcome.left_error = gone.error().text();
            outcome.left = rows.size() - i - 1;
            outcome.unfinished = true;
            break;
        }
    }
    outcome.restored = restored.size();
    // The songs put back are in their files whatever follows: a failure to read them back into
    // the catalogue is told beside what was done, never in its place (the next scan reads them).
    settled.insert(settled.end(), restored.begin(), restored.end());
    auto known = still_known(state, std::move(settled));
    const Status reread = known ? reimport(state, *known) : Status{known.error()};
    events.emit_all("library-changed", Json(nullptr));
    if (!reread && outcome.restored > 0) {
        if (!is_locked(reread.error()))
            outcome.note = "The library does not show the restored tags yet (" +
                           reread.error().text() + "). They show after the next scan.";
        else if (outcome.busy)  // the text already says that another program holds the library
            outcome.note =
                "The library does not show the restored tags yet; they show after the next scan.";
        else
            outcome.note =
                "The library does not show the restored tags yet: another program is changing "
                "it. They show after the next scan.";
    } else if (!reread && !outcome.failure && outcome.left == 0) {
        return is_locked(reread.error()) ? AppError::msg(kLibraryBusy) : reread.error();
    }
    if (outcome.failure || outcome.left > 0 || outcome.unfinished || !outcome.note.empty())
        return undo_failure(outcome);
    return outcome.restored;
}

}  // namespace zunavo
