#include "catalogue_fixture.h"

#include <cstring>

#include <fmt/format.h>

#include "core/schema.h"
#include "library/fts_rank.h"
#include "library/search.h"

namespace zunavo::testing {
namespace {

using FtsRank = CatalogueTest;

std::vector<RankedMatch> table_ranks(db::Connection& conn, const std::string& fts) {
    auto st =
        conn.prepare("SELECT rowid, rank FROM songs_fts WHERE songs_fts MATCH ?1 ORDER BY rowid");
    EXPECT_TRUE(st);
    std::vector<RankedMatch> out;
    if (!st) return out;
    EXPECT_TRUE(st->bind_all({fts}));
    while (true) {
        auto row = st->step();
        EXPECT_TRUE(row);
        if (!row || !*row) break;
        out.push_back({st->get_int(0), st->get_double(1)});
    }
    return out;
}

// Same rows and the very same doubles (bit for bit) as the table's rank column.
void expect_same_ranks(const std::vector<RankedMatch>& got, const std::vector<RankedMatch>& want,
                       const std::string& label) {
    ASSERT_EQ(got.size(), want.size()) << label;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].rowid, want[i].rowid) << label;
        EXPECT_EQ(std::memcmp(&got[i].rank, &want[i].rank, sizeof(double)), 0)
            << label << " row " << got[i].rowid << ": " << fmt::format("{:.17g}", got[i].rank)
            << " vs " << fmt::format("{:.17g}", want[i].rank);
    }
}

const char* const kQueries[] = {"a", "n",          "na",     "na na", "la l", "blue z", "ete",
                                "e", "say \"hi\"", "x OR y", "zz",    "(",    "h",      "ho"};

void fill(LibraryBuilder& b) {
    fill_varied_library(b, 160, 11, 2'000'000'000);
    // Repeated words and long texts spread the per-row figures.
    b.song({.title = "Na Na Na Na", .artist = "Nana"});
    b.song({.title = "Na", .artist = "N"});
    b.song({.title = "La La Land Lullaby Long Long Long Version", .artist = "La Lune"});
    b.song({.title = "\u00c9t\u00e9 \u00e9ternel", .artist = "Say \"Hi\" Band"});
    b.song({.title = "x or y", .artist = "Hollow Horns"});
}

TEST_F(FtsRank, RanksAreTheTablesOwnBitForBit) {
    build(fill);
    auto db = f.app.state().lock_db();
    for (const std::string q : kQueries) {
        const std::string fts = fts_query(q);
        auto got = rank_fts_matches(*db, fts);
        ASSERT_TRUE(got) << q;  // the fast way answers on the program's connection
        expect_same_ranks(*got, table_ranks(*db, fts), q);
    }
}

// Another connection rewrites songs and their full-text rows, as the scanner does: the cached
// token counts are read again and the ranks stay the table's own.
TEST_F(FtsRank, FollowsChangesFromAnotherConnection) {
    build(fill);
    {
        auto db = f.app.state().lock_db();
        ASSERT_TRUE(rank_fts_matches(*db, fts_query("na")));  // fills the cache
    }
    auto other = open_library_db(f.app.state().db_path.string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec(
        "BEGIN;"
        "UPDATE songs SET title = 'Na Na Na Na Na Na Na' WHERE id = (SELECT MIN(id) FROM songs);"
        "DELETE FROM songs_fts WHERE rowid = (SELECT MIN(id) FROM songs);"
        "INSERT INTO songs_fts (rowid, title, artist, album, genre) SELECT id, title, artist, "
        "'', '' FROM songs WHERE id = (SELECT MIN(id) FROM songs);"
        "DELETE FROM songs_fts WHERE rowid = (SELECT MAX(id) FROM songs);"
        "DELETE FROM songs WHERE id = (SELECT MAX(id) FROM songs);"
        "COMMIT;"));
    auto db = f.app.state().lock_db();
    for (const std::string q : {"na", "n", "x"}) {
        const std::string fts = fts_query(q);
        auto got = rank_fts_matches(*db, fts);
        ASSERT_TRUE(got) << q;
        expect_same_ranks(*got, table_ranks(*db, fts), q);
    }
}

// A full-text row written on the program's own connection, alone or inside a transaction
// still open: the ranks stay the table's own.
TEST_F(FtsRank, OwnWritesAreFollowed) {
    build(fill);
    auto db = f.app.state().lock_db();
    ASSERT_TRUE(rank_fts_matches(*db, fts_query("na")));
    const std::string rewrite =
        "DELETE FROM songs_fts WHERE rowid = (SELECT MIN(id) FROM songs);"
        "INSERT INTO songs_fts (rowid, title, artist, album, genre) SELECT id, "
        "'Na Na Na Na Na Na Na Na', '', '', '' FROM songs WHERE id = (SELECT MIN(id) FROM "
        "songs);";
    ASSERT_TRUE(db->exec(rewrite));
    auto got = rank_fts_matches(*db, fts_query("na"));
    ASSERT_TRUE(got);
    expect_same_ranks(*got, table_ranks(*db, fts_query("na")), "after a write");
    ASSERT_TRUE(db->exec("BEGIN;" + rewrite +
                         "UPDATE songs_fts SET title = 'Na' WHERE rowid = "
                         "(SELECT MAX(id) FROM songs);"));
    got = rank_fts_matches(*db, fts_query("na"));
    ASSERT_TRUE(got);
    expect_same_ranks(*got, table_ranks(*db, fts_query("na")), "in a transaction");
    ASSERT_TRUE(db->exec("ROLLBACK"));
    got = rank_fts_matches(*db, fts_query("na"));
    ASSERT_TRUE(got);
    expect_same_ranks(*got, table_ranks(*db, fts_query("na")), "after the rollback");
}

TEST_F(FtsRank, UnavailableWithoutTheFunctionOrForABadQuery) {
    build(fill);
    auto conn = open_library_db(f.app.state().db_path.string());
    ASSERT_TRUE(conn);
    EXPECT_FALSE(rank_fts_matches(*conn, fts_query("na")).has_value());
    ASSERT_TRUE(install_fts_ranking(*conn));
    EXPECT_TRUE(rank_fts_matches(*conn, fts_query("na")).has_value());
    EXPECT_FALSE(rank_fts_matches(*conn, "\"unclosed").has_value());
}

// The best present songs: by rank, then plays (most first), then id, as the defining
// statement with the id added; many of the best are missing so that the answer reaches ranks
// beyond the first ones sorted, and groups of equal rank are cut by the limit.
TEST_F(FtsRank, BestPresentMatchesFollowRankThenPlays) {
    build([](LibraryBuilder& b) {
        for (int i = 0; i < 700; ++i) {
            std::string title = "Wave";
            for (int w = 0; w < i % 9; ++w) title += " filler";
            if (i % 5 == 0) title += " wave";
            b.song({.title = title,
                    .artist = i % 3 ? "Crest" : "Wavelength",
                    .play_count = (i * 7) % 4,
                    .missing = i % 9 < 5});
        }
    });
    auto db = f.app.state().lock_db();
    for (const std::string q : {"wave", "w", "crest wa", "filler"})
        for (size_t limit : {size_t{1}, size_t{7}, size_t{50}, size_t{400}}) {
            const std::string fts = fts_query(q);
            auto got = best_present_fts_matches(*db, fts, limit);
            ASSERT_TRUE(got) << q;
            auto st = db->prepare(
                "SELECT s.id FROM songs s JOIN (SELECT rowid AS rid, rank FROM songs_fts WHERE "
                "songs_fts MATCH ?1) f ON f.rid = s.id WHERE s.missing = 0 ORDER BY f.rank, "
                "s.play_count DESC, s.id LIMIT ?2");
            ASSERT_TRUE(st);
            ASSERT_TRUE(st->bind_all({fts, static_cast<int64_t>(limit)}));
            std::vector<int64_t> want;
            while (*st->step()) want.push_back(st->get_int(0));
            EXPECT_EQ(*got, want) << q << " limit " << limit;
        }
}

}  // namespace
}  // namespace zunavo::testing
