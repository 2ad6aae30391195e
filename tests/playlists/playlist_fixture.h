#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/db.h"
#include "core/schema.h"
#include "library/song_query.h"
#include "support/app_fixture.h"
#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace zunavo::testing {

// A library database of its own, for the playlist operations called directly.
struct PlaylistDb : ::testing::Test {
    TempDir dir;
    db::Connection conn = open_or_fail(dir);
    LibraryBuilder b{conn};

    static db::Connection open_or_fail(TempDir& d) {
        auto c = open_library_db((d / "library.db").string());
        if (!c) throw std::runtime_error(c.error().text());
        return std::move(c).value();
    }

    // Entries of the playlist as side and position ("A0", "B3"), in entry id order.
    std::vector<std::string> rows(int64_t playlist) {
        std::vector<std::string> out;
        auto st = conn.prepare(
            "SELECT side || position FROM playlist_songs WHERE playlist_id = ?1 ORDER BY id");
        EXPECT_TRUE(st);
        if (!st) return out;
        EXPECT_TRUE(st->bind(1, playlist));
        while (true) {
            auto row = st->step();
            EXPECT_TRUE(row);
            if (!row || !*row) break;
            out.push_back(st->get_text(0));
        }
        return out;
    }
    int64_t entry_at(int64_t playlist, int64_t song, const std::string& side, int64_t position) {
        EXPECT_TRUE(
            conn.execute("INSERT INTO playlist_songs (playlist_id, song_id, position, "
                         "side) VALUES (?1, ?2, ?3, ?4)",
                         {playlist, song, position, side}));
        return conn.last_insert_rowid();
    }
    // Makes every later update of the entry `entry` fail, to show what a failure leaves.
    void refuse_updates_of(int64_t entry) {
        b.exec("CREATE TRIGGER refuse BEFORE UPDATE ON playlist_songs WHEN OLD.id = " +
               std::to_string(entry) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
};

// A set-up App driven through the dispatcher, its library filled with a LibraryBuilder.
struct PlaylistApp : ::testing::Test {
    AppFixture f;
    bool keep_seeds = false;  // the smart playlists of a new library

    void SetUp() override {
        ASSERT_TRUE(f.setup());
        auto db = f.app.state().lock_db();
        LibraryBuilder clear(*db, /*empty=*/!keep_seeds);
    }

    template <typename F>
    void build(F&& fill) {
        auto db = f.app.state().lock_db();
        LibraryBuilder b(*db, /*empty=*/false);
        fill(b);
    }
    std::vector<std::string> sql_rows(const std::string& sql,
                                      const std::vector<db::Value>& values = {}) {
        auto db = f.app.state().lock_db();
        return quoted_rows(*db, sql, values);
    }
    Json ok(const std::string& name, Json args = Json::object()) {
        return f.ok(name, std::move(args));
    }
    std::string err(const std::string& name, Json args = Json::object()) {
        return f.err(name, std::move(args));
    }
    static std::vector<int64_t> song_ids(const Json& page) {
        std::vector<int64_t> out;
        for (const auto& s : page.at("songs")) out.push_back(s.at("id").get<int64_t>());
        return out;
    }
};

}  // namespace zunavo::testing
