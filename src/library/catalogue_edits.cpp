#include "library/catalogue_edits.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/db_rows.h"

namespace zunavo {

namespace {

// Every trigger of the record, by name (after "catalogue_edits_") and definition.
struct Trigger {
    std::string_view name;
    std::string_view when;
    std::string_view body;
};

// The record keeps about this many latest entries; every kTrimEvery-th entry trims it.
constexpr int64_t kKept = 4096;
constexpr int64_t kTrimEvery = 256;

constexpr std::string_view kEntry = "INSERT INTO catalogue_edits (song_id, album_id, artist_id) ";

constexpr std::array<Trigger, 14> kTriggers = {{
    {"song_added", "AFTER INSERT ON songs", "VALUES (NEW.id, NEW.album_id, NULL);"},
    {"song_removed", "AFTER DELETE ON songs", "VALUES (OLD.id, OLD.album_id, NULL);"},
    // What the derived data reads of a song; plays, ratings and loudness leave it alone. The
    // album it had is kept: its artist may lose the song.
    {"song_changed",
     "AFTER UPDATE OF id, path, title, artist, album_artist, composer, album_id, genre_id, "
     "duration, missing ON songs",
     "VALUES (OLD.id, OLD.album_id, NULL), (NEW.id, NEW.album_id, NULL);"},
    {"credit_added", "AFTER INSERT ON song_artists", "VALUES (NEW.song_id, NULL, NEW.artist_id);"},
    {"credit_removed", "AFTER DELETE ON song_artists",
     "VALUES (OLD.song_id, NULL, OLD.artist_id);"},
    {"credit_changed", "AFTER UPDATE ON song_artists",
     "VALUES (OLD.song_id, NULL, OLD.artist_id), (NEW.song_id, NULL, NEW.artist_id);"},
    {"composer_added", "AFTER INSERT ON song_composers", "VALUES (NEW.song_id, NULL, NULL);"},
    {"composer_removed", "AFTER DELETE ON song_composers", "VALUES (OLD.song_id, NULL, NULL);"},
    {"composer_changed", "AFTER UPDATE ON song_composers",
     "VALUES (OLD.song_id, NULL, NULL), (NEW.song_id, NULL, NULL);"},
    // A clean-up's pass over every album rewrites most rows with the values they had.
    {"album_changed",
     "AFTER UPDATE OF id, name, artist_id, artwork_path ON albums WHEN OLD.id IS NOT NEW.id OR "
     "OLD.name IS NOT NEW.name OR OLD.artist_id IS NOT NEW.artist_id OR OLD.artwork_path IS NOT "
     "NEW.artwork_path",
     "VALUES (NULL, OLD.id, OLD.artist_id), (NULL, NEW.id, NEW.artist_id);"},
    {"album_removed", "AFTER DELETE ON albums", "VALUES (NULL, OLD.id, OLD.artist_id);"},
    {"artist_changed", "AFTER UPDATE OF id, name ON artists",
     "VALUES (NULL, NULL, OLD.id), (NULL, NULL, NEW.id);"},
    {"artist_removed", "AFTER DELETE ON artists", "VALUES (NULL, NULL, OLD.id);"},
    {"play_removed", "AFTER DELETE ON play_history", "VALUES (OLD.song_id, NULL, NULL);"},
}};

// The trimming trigger, on the record itself; not an entry-making one.
constexpr std::string_view kTrimName = "catalogue_edits_trim";

// Entries are made unless the writing transaction has paused them (see pause_edit_recording).
constexpr std::string_view kRecording = "NOT EXISTS (SELECT 1 FROM catalogue_edits_paused)";

std::string create_sql() {
    std::string sql =
        "CREATE TABLE IF NOT EXISTS catalogue_edits (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
        "song_id INTEGER, album_id INTEGER, artist_id INTEGER);"
        "CREATE TABLE IF NOT EXISTS catalogue_edits_paused (id INTEGER PRIMARY KEY);";
    for (const Trigger& t : kTriggers) {
        const bool has_when = t.when.find(" WHEN ") != std::string_view::npos;
        sql.append("CREATE TRIGGER catalogue_edits_")
            .append(t.name)
            .append(" ")
            .append(t.when)
            .append(has_when ? " AND " : " WHEN ")
            .append(kRecording)
            .append(" BEGIN ")
            .append(kEntry)
            .append(t.body)
            .append(" END;");
    }
    sql.append("CREATE TRIGGER ")
        .append(kTrimName)
        .append(" AFTER INSERT ON catalogue_edits WHEN NEW.seq % ")
        .append(std::to_string(kTrimEvery))
        .append(" = 0 BEGIN DELETE FROM catalogue_edits WHERE seq <= NEW.seq - ")
        .append(std::to_string(kKept))
        .append("; END;");
    return sql;
}

// Triggers named as the record's; all of them when the record is complete.
constexpr int64_t kAllTriggers = static_cast<int64_t>(kTriggers.size()) + 1;
// The record's triggers, and whether the table of pauses is there.
constexpr std::string_view kLookUp =
    "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name GLOB "
    "'catalogue_edits_*'), (SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = "
    "'catalogue_edits_paused')";

struct Present {
    int64_t triggers = 0;
    bool pauses = false;
};

Result<Present> look_up(db::Connection& conn) {
    ZN_TRY(auto st, conn.prepare(kLookUp));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::sql("Query returned no rows");
    return Present{st.get_int(0), st.get_int(1) != 0};
}

// A number given and its entry gone: a reader from before it cannot tell what changed.
Status leave_gap(db::Connection& conn) {
    ZN_TRY_STATUS(conn.execute("INSERT INTO catalogue_edits (song_id) VALUES (NULL)"));
    return conn.execute("DELETE FROM catalogue_edits WHERE seq = ?1", {conn.last_insert_rowid()});
}

void add_unique(std::vector<int64_t>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

Status ensure_catalogue_edits(db::Connection& conn) {
    const auto complete = [](const Present& p) { return p.triggers == kAllTriggers && p.pauses; };
    ZN_TRY(const Present present, look_up(conn));
    if (complete(present)) return {};
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    // Another program starting on the same file may have made the record meanwhile.
    ZN_TRY(const Present now, look_up(conn));
    if (complete(now)) return {};
    // Triggers of another make are replaced whole.
    std::vector<std::string> old;
    {
        ZN_TRY(auto st, conn.prepare("SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                                     "name GLOB 'catalogue_edits_*'"));
        ZN_TRY_STATUS(each_row(st, [&]() -> Status {
            old.push_back(st.get_text(0));
            return {};
        }));
    }
    for (const auto& name : old) ZN_TRY_STATUS(conn.exec("DROP TRIGGER \"" + name + "\""));
    ZN_TRY_STATUS(conn.exec(create_sql()));
    // What changed before the triggers were in place is unknown: a gap in the numbers.
    ZN_TRY_STATUS(leave_gap(conn));
    return tx.commit();
}

std::optional<int64_t> catalogue_edits_position(db::Connection& conn) {
    const auto present = look_up(conn);
    if (!present || present->triggers != kAllTriggers || !present->pauses) return std::nullopt;
    // AUTOINCREMENT keeps the last number given in sqlite_sequence, trimmed entries or not. A
    // pause seen here was committed by mistake: nothing is recorded while it stands.
    const auto seq = conn.query_int(
        "SELECT CASE WHEN EXISTS (SELECT 1 FROM catalogue_edits_paused) THEN -1 ELSE "
        "IFNULL((SELECT seq FROM sqlite_sequence WHERE name = 'catalogue_edits'), 0) END");
    if (!seq || *seq < 0) return std::nullopt;
    return *seq;
}

Status pause_edit_recording(db::Connection& conn) {
    return conn.execute("INSERT OR IGNORE INTO catalogue_edits_paused (id) VALUES (1)");
}

Status resume_edit_recording(db::Connection& conn) {
    ZN_TRY_STATUS(conn.execute("DELETE FROM catalogue_edits_paused"));
    return leave_gap(conn);
}

Result<std::optional<CatalogueEdits>> catalogue_edits_between(db::Connection& conn, int64_t since,
                                                              int64_t upto, size_t most_songs) {
    CatalogueEdits out;
    if (upto == since) return std::optional<CatalogueEdits>(std::move(out));
    if (upto < since) return std::optional<CatalogueEdits>();
    // The entry right after `since` must still be there: nothing after it was trimmed (the
    // numbers of committed entries have no gaps).
    ZN_TRY(const int64_t first, conn.query_int("SELECT IFNULL((SELECT MIN(seq) FROM "
                                               "catalogue_edits WHERE seq > ?1), 0)",
                                               {since}));
    if (first != since + 1) return std::optional<CatalogueEdits>();
    ZN_TRY(auto st, conn.prepare("SELECT song_id, album_id, artist_id FROM catalogue_edits WHERE "
                                 "seq > ?1 AND seq <= ?2 ORDER BY seq"));
    ZN_TRY_STATUS(st.bind_all({since, upto}));
    // A song makes a few entries per change; far more entries than that mean too many songs.
    const size_t most_entries = most_songs * 16 + 64;
    size_t entries = 0;
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        if (++entries > most_entries) return std::optional<CatalogueEdits>();
        if (!st.is_null(0)) out.songs.push_back(st.get_int(0));
        if (!st.is_null(1)) out.albums.push_back(st.get_int(1));
        if (!st.is_null(2)) out.artists.push_back(st.get_int(2));
    }
    add_unique(out.songs);
    add_unique(out.albums);
    add_unique(out.artists);
    if (out.songs.size() > most_songs) return std::optional<CatalogueEdits>();
    return std::optional<CatalogueEdits>(std::move(out));
}

}  // namespace zunavo
