#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/song_reader.h"
#include "scanner/statement_cache.h"

namespace zunavo::scanner {

// Cuts an artist text into the names it credits (";", "/", ",", " & ", " feat. ", ...),
// first written form of each name kept; never empty ("Unknown Artist").
std::vector<std::string> split_artists(std::string_view text);

// Which name table get_or_create_named works on.
enum class NameTable { Artists, Genres, Composers };

// The id of the row whose key is the name's lower-cased trim, created when missing.
Result<int64_t> get_or_create_named(StatementCache& sc, NameTable table, std::string_view name);

struct UpsertResult {
    int64_t song_id = 0;
    bool inserted = false;
};

// A song's row of the full-text index.
struct FullTextRow {
    int64_t song_id = 0;
    std::string title;
    // The artist, then the album artist and the composer when present, one space apart.
    std::string credits;
    std::string album;
    std::string genre;  // empty when the song has none
};
FullTextRow full_text_row(int64_t song_id, const ScannedSong& song);

// A name as a song credits it (trimmed) and the key its row is found under (lower-cased).
struct NamedKey {
    std::string name;
    std::string key;
};

// What writing a song works out from its tags alone, before any SQL: the names it credits with
// their keys, its album's key and its full-text texts. Made on the threads that read the files,
// so that the one writer does little besides its statements.
struct SongKeys {
    std::string album_key;
    std::optional<NamedKey> album_artist;
    std::optional<NamedKey> genre;
    std::vector<NamedKey> artists;  // never empty
    // From the composer tag, else from the album artist.
    std::vector<NamedKey> composers;
    bool composers_from_tag = false;
    FullTextRow full_text;  // its song_id is 0
};
SongKeys song_keys(const ScannedSong& song);

// Writes the song's full-text row inside the caller's transaction, replacing the one it has
// unless `replace` is false (the song can have none).
Status write_full_text_row(StatementCache& sc, const FullTextRow& row, bool replace = true);

// Writes one scanned song inside the caller's transaction: album, album artist and genre rows,
// the song row (rewriting `existing_id`, or a missing song the file was moved from, or a new
// row), its artist and composer credits and its full-text row.
Result<UpsertResult> upsert_song(StatementCache& sc, const std::string& path,
                                 const ScannedSong& song, std::optional<int64_t> existing_id);

// What a writer of many songs knows of the catalogue before its first write, so that each song
// skips the lookups that can find nothing. The defaults know nothing.
struct CatalogueFacts {
    // No song is flagged missing, so no file is one moved from a missing song. Stays true while
    // songs are only written: a write clears a song's flag, never sets it.
    bool no_missing_songs = false;
    // The song table was empty: a new song's id belonged to no earlier song and has no credit
    // rows to clear.
    bool no_songs = false;
    // The full-text index was empty: a song added since has no row in it to replace.
    bool no_full_text_rows = false;
};
// The facts of the catalogue as the connection sees it now.
Result<CatalogueFacts> read_catalogue_facts(db::Connection& conn);

// upsert_song without the full-text row, which the caller writes with write_full_text_row
// before its transaction ends. A batch writes its full-text rows after all its other rows:
// the full-text index keeps the rows it is given in memory until the transaction ends, unless
// a statement that may need undoing part-way (such as a write that fires a trigger) comes
// between them, which makes it write out each row on its own. `keys` are the song's
// (song_keys); `facts` must hold for the catalogue as it was before the caller's first write.
Result<UpsertResult> upsert_song_rows(StatementCache& sc, const std::string& path,
                                      const ScannedSong& song, const SongKeys& keys,
                                      std::optional<int64_t> existing_id,
                                      const CatalogueFacts& facts = {});

// A new song to write, as insert_new_songs takes it; what it points at outlives the call.
struct NewSong {
    const std::string* path = nullptr;
    const ScannedSong* song = nullptr;
    const SongKeys* keys = nullptr;  // the song's (song_keys)
};

// Writes the rows of songs new to a catalogue that held no songs before the caller's first
// write (CatalogueFacts::no_songs), inside the caller's transaction: the same rows, ids and
// credits as upsert_song_rows would write for each in turn, without full-text rows, with
// several rows to a statement. The songs' ids, in order.
Result<std::vector<int64_t>> insert_new_songs(StatementCache& sc, std::span<const NewSong> songs);

}  // namespace zunavo::scanner
