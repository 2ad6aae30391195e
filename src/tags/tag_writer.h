#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "tags/backup.h"
#include "tags/tag_records.h"

namespace zunavo {

struct AppState;
class EventSink;

// Reads written files back into the catalogue under their song ids and prunes. Supplied by the
// scanner, which owns reading a file into a catalogue row; takes the db lock itself, and waits
// for another program's write without holding it.
using ReimportSongs = std::function<Status(AppState&, const std::vector<SongPath>&)>;

// The songs of these ids, each once, ordered by path (byte order). Takes the db lock itself.
Result<std::vector<SongPath>> load_song_paths(AppState& state, const std::vector<int64_t>& ids);

// One song to write.
struct WorkItem {
    int64_t song_id = 0;
    std::string path;
    TagPatch patch;
};

// Writes every item as one undo batch: under the library write lock it reads each file's tags,
// stores them as a backup row and writes the file, taking the db lock for each statement only
// (a wait for another program's write holds no read up, AppState::lock_db_for_write); the row is
// committed, marked pending, just before the new file takes the song's place, and marked done
// after, and a write that fails leaves none, so a batch that wrote nothing leaves no undo step.
// Rows a crash left pending are settled first: a song that was replaced keeps its step and is
// read back in, any other row is dropped. A song that fails is one failure of the report. Then
// re-imports the written songs and sends "library-changed". Fails only when the pending rows or
// the batch number cannot be read, or the re-import fails.
Result<WriteReport> apply_tag_patch(AppState& state, EventSink& events, std::vector<WorkItem> work,
                                    const ReimportSongs& reimport);

// Whether any undo batch is stored (a pending row counts when its song was replaced).
Result<bool> tag_undo_available(AppState& state);

// Puts a backup's fields back into the file at `path`: only those that differ from the file as
// it is now, and its cover (`cover_bytes`, none for no cover) when the edit touched it. A file
// that cannot be read or written safely is refused in words and left as it was.
Status restore_file_tags(const std::string& path, const Backup& backup,
                         const std::optional<std::string>& cover_bytes);

// Settles the pending rows as apply_tag_patch does, then writes the newest batch back into its
// files (only the fields that differ from the backup), deleting each row once its song is dealt
// with, re-imports the songs and sends "library-changed". Answers the rows restored. A song that
// cannot be put back is reported with its reason after the others were restored, and its row is
// used up all the same, so that the older batches stay reachable. Where another program holds
// the library for longer than a write waits, the songs after the row that could not go are not
// tried and keep their rows for a later undo. Anything short of every song put back and shown
// in the library fails the undo with a text that says what was put back, what was not and why,
// and whether the library shows it yet, in words (never SQLite's "database is locked").
Result<uint64_t> undo_tag_edit(AppState& state, EventSink& events, const ReimportSongs& reimport);

}  // namespace zunavo
