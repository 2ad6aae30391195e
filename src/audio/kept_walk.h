#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/format_findings.h"
#include "core/db.h"
#include "core/result.h"

namespace zunavo {

// What the scan's walk of a file found, kept in the library beside its song so that a play, a
// preload or the cut question after a restart needs no new walk of the file.
struct WalkFinding {
    // MPEG audio and Ogg (of the kind the file's name tells, see kept_stream_kind): whether its
    // format changes partway.
    std::optional<bool> format_changes;
    std::optional<bool> cut;  // the file holds less than its header tells
    bool operator==(const WalkFinding&) const = default;
};

// The kind of stream whose format-change finding is kept for a file of this name: MPEG for
// .mp3, Ogg for .ogg, .oga and .opus; none for any other.
std::optional<StreamKind> kept_stream_kind(const std::string& path);

// No more parts than this are kept of a file in the library (30 bytes each, 7.5 KB in all): a file
// of more is walked again when played, as one the scan did not read.
inline constexpr size_t kMostKeptParts = 256;

// The row's `file_parts` value: the parts a walk found of a file whose format changes, or of an
// Ogg chain (none at all for a file played whole). Nothing when there are more than
// kMostKeptParts.
std::optional<std::vector<uint8_t>> encode_parts(const std::vector<StreamPart>& parts);
// The parts of a `file_parts` value; nothing when it is not one encode_parts makes.
std::optional<std::vector<StreamPart>> decode_parts(const std::vector<uint8_t>& kept);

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
    // The parts kept with the finding, for the same content (encode_parts).
    std::optional<std::vector<uint8_t>> file_parts;
};

// The row of the song with this id; none when no song has it. The caller holds the lock.
Result<std::optional<SongFileRow>> song_file_row(db::Connection& conn, int64_t song_id);

// The finding kept for the row, when the file at its path is still the content it was found of
// (same size and modification time to the nanosecond); else nothing.
std::optional<WalkFinding> current_finding(const SongFileRow& row);

// Lets this process's format-change look-ups (format_changes_of, stream_parts_of) know the kept
// finding of the row's file and its kept parts, when they hold for the file as it is now.
void offer_kept_finding(const SongFileRow& row);

// Keeps what a play or a question walked of a song's file (`found` and the `parts` found, with
// what the row already keeps for that content), when the file is still the content the row
// lists: a row scanned before findings were kept, or one whose finding lacks an answer, then
// needs no walk in a later run either. Nothing is written when the row changed meanwhile.
Status keep_walked_finding(db::Connection& conn, int64_t song_id, const SongFileRow& row,
                           const WalkFinding& found,
                           const std::optional<std::vector<StreamPart>>& parts = std::nullopt);

// What this process holds of the row's file as it is now, from a walk made for a play: whether
// its format changes, and its parts when they were found. Nothing when no walk was made.
struct WalkedChanges {
    bool changes = false;
    std::optional<std::vector<StreamPart>> parts;
};
std::optional<WalkedChanges> walked_format_changes(const SongFileRow& row);

}  // namespace zunavo
