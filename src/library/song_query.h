#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/db_rows.h"
#include "core/json.h"

struct sqlite3_stmt;

namespace zunavo {

struct AppState;

// One song as every catalogue answer gives it (22 fields, in answer order).
struct Song {
    int64_t id = 0;
    std::string path;
    std::string title;
    std::string artist;
    std::optional<std::string> album_artist;
    std::optional<int64_t> album_id;
    std::optional<std::string> album;
    std::optional<std::string> genre;
    std::optional<int64_t> year;
    std::optional<int64_t> track_number;
    std::optional<int64_t> disc_number;
    double duration = 0;
    std::optional<std::string> artwork_path;
    bool favorite = false;
    int64_t play_count = 0;
    int64_t date_added = 0;
    bool missing = false;
    int64_t rating = 0;
    std::optional<std::string> composer;
    std::optional<double> loudness;
    std::optional<double> peak;
    std::optional<double> album_loudness;
};

// What export and clipboard copying need of a song.
struct SongFile {
    std::string path;
    std::string title;
    std::string artist;
    double duration = 0;
};

// The shared song SELECT; callers append a tail written against the aliases s, al and g.
extern const std::string_view kSongSelect;

// Runs the shared SELECT, one blank, then `tail`, binding `values` to ?1, ?2, ...
// The number of values must equal the statement's parameter count.
Result<std::vector<Song>> query_songs(db::Connection& conn, std::string_view tail,
                                      const std::vector<db::Value>& values);

// Runs the shared SELECT, one blank, then `tail` as query_songs does, and hands each song to
// `each` in the statement's order, without keeping them; the first failure ends the run.
Status each_song(db::Connection& conn, std::string_view tail, const std::vector<db::Value>& values,
                 const std::function<Status(Song&)>& each);

// Reads the 22 song columns starting at `first_column`, strictly by type.
Result<Song> song_from_row(const db::Statement& row, int first_column);

Json song_to_json(const Song& song);
Json songs_to_json(const std::vector<Song>& songs);
// Appends the text of song_to_json(song) as dump_json writes it, without building the record.
void append_song_json(std::string& out, const Song& song);

// The songs with these ids in the order given (repeats repeated, unknown ids skipped),
// missing songs included. The caller holds the db lock.
Result<std::vector<Song>> songs_by_ids(db::Connection& conn, const std::vector<int64_t>& ids);

// The stored path of the song with this id, nothing when no song has it. The caller holds the
// db lock.
Result<std::optional<std::string>> song_path(db::Connection& conn, int64_t song_id);

// Takes the db lock itself, only while the songs are read.
Result<std::vector<SongFile>> song_files_by_ids(AppState& state, const std::vector<int64_t>& ids);

// The text of a JSON array of integers, for json_each.
std::string ids_json_text(const std::vector<int64_t>& ids);

}  // namespace zunavo
