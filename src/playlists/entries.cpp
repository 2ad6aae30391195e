/*
 * Adds, removes and moves the entries of a playlist, and decides which side of a mixtape a new
 * song goes on. Each of the three edits opens its own transaction and commits as its last step, so
 * an error on the way returns before the commit. Removing and moving share one path:
 * entry_ids_in_order gives the current order and renumber_entries writes it back as positions from
 * 0. Adding only appends after the highest position, using side_capacity and side_duration to
 * choose a side.
 */
#include "playlists/entries.h"

#include <variant>

#include "core/json.h"
#include "core/json_text.h"
#include "library/song_query.h"

namespace zunavo {

namespace {

constexpr double kDefaultSideSeconds = 1800;

// A song's length, or 0 when it cannot be read (no such song, a value that is not a number):
// the insert that follows reports an unknown song.
double song_length(db::Statement& st, int64_t song_id) {
    // Binding comes first, as the same statement serves every song of the loop in
    // add_playlist_entries; the reset below makes it ready for the next one.
    if (!st.bind(1, song_id)) return 0;
    auto row = st.step();
    const db::Value v = row && *row ? st.get_value(0) : db::Value(nullptr);
    (void)st.reset();  // leaves no read in progress on the connection
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
    return 0;
}

}  // namespace

// Entries sort by the song's missing value first, then by side, and only then by position; the
// entry id settles equal positions, so the order is the same on each call. The join leaves out
// entries whose song has no row.
Result<std::vector<int64_t>> entry_ids_in_order(db::Connection& conn, int64_t playlist_id) {
    return query_ids(conn,
                     "SELECT ps.id FROM playlist_songs ps JOIN songs s ON s.id = "
                     "ps.song_id\n"
                     "WHERE ps.playlist_id = ?1 ORDER BY s.missing, ps.side, "
                     "ps.position, ps.id",
                     {playlist_id});
}

// Gives each entry its index in the list as position, counted across both sides: two entries on A
// and one on B get 0, 1 and 2. It opens no transaction, so the caller must hold one to keep a
// half-renumbered list from being stored. An id from another playlist matches no row.
Status renumber_entries(db::Connection& conn, int64_t playlist_id,
                        const std::vector<int64_t>& ids) {
    if (ids.empty()) return {};
    ZN_TRY(auto st, conn.prepare("UPDATE playlist_songs SET position = ?1 WHERE id = ?2 AND "
                                 "playlist_id = ?3"));
    for (size_t i = 0; i < ids.size(); ++i) {
        ZN_TRY_STATUS(st.reset());
        ZN_TRY_STATUS(st.bind_all({static_cast<int64_t>(i), ids[i], playlist_id}));
        ZN_TRY_STATUS(st.step());
    }
    return {};
}

// The total in seconds, the unit of side_capacity. A side without entries gives 0, since SUM over
// no rows is null and COALESCE replaces it.
Result<double> side_duration(db::Connection& conn, int64_t playlist_id, const std::string& side) {
    ZN_TRY(auto st, conn.prepare("SELECT COALESCE(SUM(s.duration), 0) FROM playlist_songs ps "
                                 "JOIN songs s ON s.id = ps.song_id\n"
                                 "WHERE ps.playlist_id = ?1 AND ps.side = ?2"));
    ZN_TRY_STATUS(st.bind_all({playlist_id, side}));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::sql("Query returned no rows");
    return column::real(st, 0);
}

double side_capacity(const std::optional<std::string>& meta) {
    if (!meta) return kDefaultSideSeconds;
    const auto read = read_json_text(*meta);
    if (!read || !read->is_object()) return kDefaultSideSeconds;  // also for unreadable text
    const Json& j = *read;
    auto tape = j.find("tape");
    if (tape == j.end() || !tape->is_number()) return kDefaultSideSeconds;
    // The tape's length is in minutes for both sides together: 90 gives 90 * 0.5 * 60 = 2700
    // seconds a side. The default of 1800 equals a tape of 60.
    return tape->get<double>() * 0.5 * 60;
}

Status add_playlist_entries(db::Connection& conn, int64_t playlist_id,
                            const std::vector<int64_t>& song_ids,
                            const std::optional<std::string>& side) {
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    std::string kind;
    std::optional<std::string> meta;
    {
        // The statement lives only in this block, so it is gone before the inserts start. An
        // unknown playlist fails here, even when there are no songs to add.
        ZN_TRY(auto st, conn.prepare("SELECT kind, meta FROM playlists WHERE id = ?1"));
        ZN_TRY_STATUS(st.bind(1, playlist_id));
        ZN_TRY(bool row, st.step());
        if (!row) return AppError::sql("Query returned no rows");
        ZN_TRY(kind, column::text(st, 0));
        ZN_TRY(meta, column::opt_text(st, 1));
    }
    const double capacity = side_capacity(meta);
    const bool by_length = !side && kind == "mixtape";
    // An empty playlist gives -1, and the position is raised before each insert, so the first
    // entry gets 0; after a highest position of 4 the next gets 5.
    ZN_TRY(int64_t position,
           conn.query_int("SELECT COALESCE(MAX(position), -1) FROM playlist_songs WHERE "
                          "playlist_id = ?1",
                          {playlist_id}));
    // The sides' lengths are read once; each song added by length then adds to its side's total.
    double on_a = 0, on_b = 0;
    if (by_length && !song_ids.empty()) {
        ZN_TRY(on_a, side_duration(conn, playlist_id, "A"));
        ZN_TRY(on_b, side_duration(conn, playlist_id, "B"));
    }
    ZN_TRY(auto length_st, conn.prepare("SELECT duration FROM songs WHERE id = ?1"));
    ZN_TRY(auto insert, conn.prepare("INSERT INTO playlist_songs (playlist_id, song_id, position, "
                                     "side) VALUES (?1, ?2, ?3, ?4)"));
    for (int64_t song_id : song_ids) {
        std::string chosen = "A";
        if (side) {
            // Any text other than "B" counts as side A.
            chosen = *side == "B" ? "B" : "A";
        } else if (by_length) {
            // Side A fills first; once side B holds music every later song goes there too.
            const double length = song_length(length_st, song_id);
            // With a capacity of 1800 and 1500 on A, a song of 400 goes to B (1900 is too much). A
            // following song of 100 would still fit on A, but goes to B because B is no longer
            // empty, which keeps the playing order. A song that fills A exactly stays on A.
            const bool on_side_a = on_b == 0 && length + on_a <= capacity;
            chosen = on_side_a ? "A" : "B";
            (on_side_a ? on_a : on_b) += length;
        }
        ZN_TRY_STATUS(insert.reset());
        ZN_TRY_STATUS(insert.bind_all({playlist_id, song_id, ++position, chosen}));
        ZN_TRY_STATUS(insert.step());
    }
    return tx.commit();
}

Status remove_playlist_entries(db::Connection& conn, int64_t playlist_id,
                               const std::vector<int64_t>& entry_ids) {
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    if (!entry_ids.empty()) {
        ZN_TRY(auto del,
               conn.prepare("DELETE FROM playlist_songs WHERE id = ?1 AND playlist_id = ?2"));
        for (int64_t id : entry_ids) {
            ZN_TRY_STATUS(del.reset());
            ZN_TRY_STATUS(del.bind_all({id, playlist_id}));
            ZN_TRY_STATUS(del.step());
        }
    }
    // The remaining entries close ranks: positions 0, 1, 2 without the middle one become 0, 1.
    // This also runs when no ids were given.
    ZN_TRY(auto ids, entry_ids_in_order(conn, playlist_id));
    ZN_TRY_STATUS(renumber_entries(conn, playlist_id, ids));
    return tx.commit();
}

Status move_playlist_entry(db::Connection& conn, int64_t playlist_id, uint64_t from, uint64_t to) {
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    ZN_TRY(auto ids, entry_ids_in_order(conn, playlist_id));
    // Places outside the list leave the order as it is, and the transaction commits without a
    // change.
    if (from < ids.size() && to < ids.size()) {
        const int64_t moved = ids[from];
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(from));
        // The target counts in the list after the erase: moving 0 to 2 in a, b, c, d gives b, c,
        // a, d. The last index is then the end of the shortened list, still a valid place to
        // insert.
        ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(to), moved);
        ZN_TRY_STATUS(renumber_entries(conn, playlist_id, ids));
    }
    return tx.commit();
}

}  // namespace zunavo
