#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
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

// Binds `values` to ?1, ?2, ... and fails unless they are exactly the statement's parameters.
Status bind_exactly(db::Statement& st, const std::vector<db::Value>& values);

// The shared song SELECT; callers append a tail written against the aliases s, al and g.
extern const std::string_view kSongSelect;

// Runs the shared SELECT, one blank, then `tail`, binding `values` to ?1, ?2, ...
// The number of values must equal the statement's parameter count.
Result<std::vector<Song>> query_songs(db::Connection& conn, std::string_view tail,
                                      const std::vector<db::Value>& values);

// Reads the 22 song columns starting at `first_column`, strictly by type.
Result<Song> song_from_row(const db::Statement& row, int first_column);

Json song_to_json(const Song& song);
Json songs_to_json(const std::vector<Song>& songs);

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

// A float for an answer: non-finite values become null.
Json finite_or_null(double v);
Json finite_or_null(const std::optional<double>& v);

// An optional value for an answer: absent becomes null.
template <typename T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Runs `row` (returning Status) once for each row as the statement steps to its end.
template <typename Row>
Status each_row(db::Statement& st, Row&& row) {
    while (true) {
        ZN_TRY(bool more, st.step());
        if (!more) return {};
        ZN_TRY_STATUS(row());
    }
}

// Every row of the statement, each read by `read` (returning Result<T> for the statement).
template <typename T, typename Read>
Result<std::vector<T>> read_rows(db::Statement& st, Read&& read) {
    std::vector<T> out;
    ZN_TRY_STATUS(each_row(st, [&]() -> Status {
        ZN_TRY(T value, read(st));
        out.push_back(std::move(value));
        return {};
    }));
    return out;
}

// The first column of every row of a query, read as a strict integer (an id list).
Result<std::vector<int64_t>> query_ids(db::Connection& conn, std::string_view sql,
                                       const std::vector<db::Value>& params);

// Strict column readers shared by the catalogue's row readers; a stored value of another
// kind is an Sql error naming the column.
namespace column {
// The same rules for a text column of a row read straight from SQLite, without a copy: the view
// lasts until the statement steps again.
Result<std::string_view> text_view(sqlite3_stmt* row, int col);
Result<double> real(sqlite3_stmt* row, int col);

Result<int64_t> integer(const db::Statement& row, int col);
Result<std::optional<int64_t>> opt_integer(const db::Statement& row, int col);
Result<std::string> text(const db::Statement& row, int col);
Result<std::optional<std::string>> opt_text(const db::Statement& row, int col);
Result<double> real(const db::Statement& row, int col);
Result<std::optional<double>> opt_real(const db::Statement& row, int col);
}  // namespace column

}  // namespace zunavo
