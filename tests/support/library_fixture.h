#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace zunavo::testing {

// What a fixture song is made of; unset fields stay NULL (or the column default).
struct SongSpec {
    std::string path{};
    std::string title = "Untitled";
    std::string artist = "Someone";
    std::optional<std::string> album_artist{};
    std::optional<int64_t> album_id{};
    std::optional<int64_t> genre_id{};
    std::optional<int64_t> year{};
    std::optional<int64_t> track{};
    std::optional<int64_t> disc{};
    double duration = 180;
    std::optional<std::string> artwork{};
    int64_t date_added = 1'000'000;
    bool favorite = false;
    int64_t play_count = 0;
    std::optional<int64_t> last_played{};
    bool missing = false;
    int64_t rating = 0;
    std::optional<std::string> composer{};
    std::optional<double> loudness{};
    std::optional<double> peak{};
    // Credited artists (song_artists rows); empty means none.
    std::vector<int64_t> artist_ids{};
};

struct AlbumSpec {
    std::string name{};
    std::optional<int64_t> artist_id{};
    std::optional<std::string> display_artist{};
    std::optional<int64_t> year{};
    std::optional<std::string> artwork{};
};

// Writes catalogue rows straight into a library database at the current schema, the way the
// scanner would, including the full-text row of every song. Each call asserts success.
class LibraryBuilder {
  public:
    // Brings the database to the current schema and, when `empty`, removes the seeded
    // playlists so that counts start at zero.
    explicit LibraryBuilder(db::Connection& conn, bool empty = true);

    int64_t artist(const std::string& name);
    int64_t genre(const std::string& name);
    int64_t composer(const std::string& name);
    int64_t album(const AlbumSpec& spec);
    int64_t song(const SongSpec& spec);
    void credit_composer(int64_t song_id, int64_t composer_id, const std::string& source);
    void play(int64_t song_id, int64_t at);
    int64_t playlist(const std::string& name, const std::string& kind = "normal",
                     std::optional<std::string> rules = std::nullopt,
                     std::optional<std::string> meta = std::nullopt);
    void entry(int64_t playlist_id, int64_t song_id, const std::string& side = "A");
    void set_missing(int64_t song_id, bool missing);
    void exec(const std::string& sql);

    db::Connection& conn() { return conn_; }

  private:
    int64_t name_row(const std::string& table, const std::string& name);
    db::Connection& conn_;
    int64_t next_position_ = 0;
};

// Fills the library with `songs` songs drawn from a fixed seed, rich in ties and absent values:
// artists and album names that differ only in letter case, albums sharing a name, songs without
// album, year, disc or track, equal durations and times, never-played songs, missing songs,
// credits through song artists, album artists and composers of both sources, and plays spread
// over two years before `now` (some at local midnight boundaries). Answers the song ids.
std::vector<int64_t> fill_varied_library(LibraryBuilder& b, int songs, uint32_t seed, int64_t now);

// The column `v` of every row of `sql`, as SQLite's quote() writes it.
std::vector<std::string> quoted_rows(db::Connection& conn, const std::string& sql,
                                     const std::vector<db::Value>& values = {});

}  // namespace zunavo::testing
