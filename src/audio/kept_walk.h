#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio/format_findings.h"
#include "core/db.h"
#include "core/result.h"

namespace zunavo {

// What the scan's walk of a file found, kept in the library beside its song so that a play, a
// preload or the cut question after a restart needs no new walk of the file.
struct WalkFinding {
    std::optional<bool> format_changes;  // MPEG audio only: whether its format changes partway
    std::optional<bool> cut;             // the file holds less than its header tells
    bool operator==(const WalkFinding&) const = default;
};

// The song row's `file_walk` value: the finding and the nanoseconds of the file's modification
// time, for the content whose size and whole seconds the row's file_size and file_mtime hold.
// Nothing for a time before 1970, which the row does not hold.
std::optional<int64_t> encode_walk(const WalkFinding& finding, FileStamp stamp);

// A song's file as the library lists it, with the finding kept for it.
struct SongFileRow {
    std::string path;
    int64_t file_size = 0;
    int64_t file_mtime = 0;
    std::optional<int64_t> file_walk;
};

// The row of the song with this id; none when no song has it. The caller holds the lock.
Result<std::optional<SongFileRow>> song_file_row(db::Connection& conn, int64_t song_id);

// The finding kept for the row, when the file at its path is still the content it was found of
// (same size and modification time to the nanosecond); else nothing.
std::optional<WalkFinding> current_finding(const SongFileRow& row);

// Lets this process's format-change look-up (format_changes_of) know the kept finding of the
// row's file, when it holds for the file as it is now.
void offer_kept_finding(const SongFileRow& row);

// Keeps what a play or a question walked of a song's file (`found`, with what the row already
// keeps for that content), when the file is still the content the row lists: a row scanned
// before findings were kept, or one whose finding lacks an answer, then needs no walk in a
// later run either. Nothing is written when the row changed meanwhile.
Status keep_walked_finding(db::Connection& conn, int64_t song_id, const SongFileRow& row,
                           const WalkFinding& found);

// The format-change finding this process holds for the row's file as it is now, from a walk
// made for a play; nothing when none was made.
std::optional<bool> walked_format_changes(const SongFileRow& row);

}  // namespace zunavo
