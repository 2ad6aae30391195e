// The albums answer kept from one run to the next: the first answer after a restart is the
// kept one only while the library is as it was when it was kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/app_state.h"
#include "core/schema.h"
#include "library/albums.h"
#include "library/catalogue_mark.h"
#include "library/kept_album_answer.h"
#include "support/app_fixture.h"
#include "support/library_fixture.h"

namespace zunavo::testing {
namespace {

namespace fs = std::filesystem;

// An App over data folders that outlive it, started and closed as the desktop program does.
struct Library {
    TempDir dir;
    FakeShell shell;
    RecordingSink events;
    std::unique_ptr<App> app;

    DataPaths paths() const { return data_paths_in(dir); }
    fs::path kept_file() const { return kept_albums_file(paths()); }

    void start() {
        app = std::make_unique<App>(events, shell);
        ASSERT_TRUE(app->open(paths()));
        ASSERT_TRUE(app->prepare_first_view());
    }
    // Stops the App as the program's end does, which keeps the albums answer.
    void close() { app.reset(); }

    Json albums(const std::string& sort = "name") {
        auto answer = call_command(*app, "albums", Json{{"sort", sort}});
        EXPECT_TRUE(answer.ok) << answer.json().dump();
        return answer.json();
    }
    void build(const std::function<void(LibraryBuilder&)>& fill) {
        auto db = app->state().lock_db();
        LibraryBuilder b(*db, /*empty=*/false);
        fill(b);
    }
    // A connection of another program on the library file.
    db::Connection other_program() const {
        auto conn = db::Connection::open((paths().data_dir / "library.db").string());
        EXPECT_TRUE(conn);
        return std::move(conn).value();
    }
};

// The albums answer computed now, straight from the library file.
Json albums_now(db::Connection& conn, const std::string& sort = "name") {
    auto list = list_albums(conn, sort);
    EXPECT_TRUE(list);
    return album_summaries_to_json(*list);
}

std::vector<std::string> names_of(const Json& albums) {
    std::vector<std::string> out;
    for (const auto& a : albums) out.push_back(a.at("name").get<std::string>());
    return out;
}

// Two albums of Ada's and one of Bo's, each with a song or two.
void fill_three_albums(LibraryBuilder& b) {
    const int64_t ada = b.artist("Ada");
    const int64_t bo = b.artist("Bo");
    const int64_t first = b.album({.name = "Arches", .artist_id = ada, .display_artist = "Ada"});
    const int64_t second = b.album({.name = "Bridges", .artist_id = ada, .display_artist = "Ada"});
    const int64_t third = b.album({.name = "Canals", .artist_id = bo, .display_artist = "Bo"});
    b.song({.path = "/music/a1.mp3", .title = "One", .album_id = first, .duration = 100});
    b.song({.path = "/music/a2.mp3", .title = "Two", .album_id = first, .duration = 120});
    b.song({.path = "/music/b1.mp3", .title = "Three", .album_id = second, .duration = 90});
    b.song({.path = "/music/c1.mp3", .title = "Four", .album_id = third, .duration = 200});
}

// A stand-in answer that no listing could give: served, it shows the kept file was used.
const std::string kStandIn = R"([{"id":999,"name":"Kept"}])";

struct KeptAlbums : ::testing::Test {
    Library lib;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(lib.start());
        lib.build(fill_three_albums);
        lib.albums();
        lib.close();
        ASSERT_TRUE(fs::exists(lib.kept_file()));
    }

    // Replaces the kept file with the stand-in answer under the library's current mark.
    void keep_stand_in() {
        auto conn = lib.other_program();
        auto mark = read_catalogue_mark(conn);
        ASSERT_TRUE(mark);
        ASSERT_TRUE(write_kept_album_answer(lib.kept_file(), "name", *mark, kStandIn));
    }
};

TEST_F(KeptAlbums, RestartWithoutChangeAnswersTheKeptText) {
    const std::string kept = read_file(lib.kept_file());
    ASSERT_NO_FATAL_FAILURE(lib.start());
    auto conn = lib.other_program();
    EXPECT_EQ(lib.albums(), albums_now(conn));
    lib.close();
    // A start that changed nothing keeps the same mark and the same answer.
    EXPECT_EQ(read_file(lib.kept_file()), kept);

    keep_stand_in();
    ASSERT_NO_FATAL_FAILURE(lib.start());
    EXPECT_EQ(lib.albums(), Json::parse(kStandIn));
}

// Another program changes the library while this one is closed: a change to what the album
// list shows makes the first answer a fresh listing; listening data leaves the kept one in use.
TEST_F(KeptAlbums, ChangeWhileClosedByAnotherProgram) {
    struct Case {
        const char* what;
        const char* sql;
        bool kept_stays;
    };
    const Case cases[] = {
        {"album renamed", "UPDATE albums SET name = 'Aqueducts' WHERE name = 'Arches'", false},
        {"album artist shown", "UPDATE albums SET display_artist = 'Cy' WHERE name = 'Canals'",
         false},
        {"song flagged missing", "UPDATE songs SET missing = 1 WHERE path = '/music/b1.mp3'",
         false},
        {"song length", "UPDATE songs SET duration = 400 WHERE path = '/music/c1.mp3'", false},
        {"song moved to another album",
         "UPDATE songs SET album_id = (SELECT id FROM albums WHERE name = 'Canals') "
         "WHERE path = '/music/a2.mp3'",
         false},
        {"song removed", "DELETE FROM songs WHERE path = '/music/c1.mp3'", false},
        {"album added with a song",
         "INSERT INTO albums (name, album_key, display_artist) VALUES ('Docks', 'docks', 'Di');"
         "INSERT INTO songs (path, title, artist, album_id, duration, date_added, file_size, "
         "file_mtime) SELECT '/music/d1.mp3', 'Five', 'Di', id, 60, 5, 1, 1 FROM albums "
         "WHERE name = 'Docks'",
         false},
        {"plays and ratings",
         "UPDATE songs SET play_count = play_count + 3, rating = 4, last_played = 7", true},
        {"a playlist", "INSERT INTO playlists (name, created_at) VALUES ('Mix', 1)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keep_stand_in();
        const fs::path saved = lib.dir / "saved.db";
        {
            auto conn = lib.other_program();
            fs::remove(saved);
            ASSERT_TRUE(conn.exec("VACUUM INTO '" + saved.string() + "'"));
            ASSERT_TRUE(conn.exec(c.sql));
        }
        ASSERT_NO_FATAL_FAILURE(lib.start());
        auto conn = lib.other_program();
        EXPECT_EQ(lib.albums(), c.kept_stays ? Json::parse(kStandIn) : albums_now(conn));
        lib.close();
        // The next case starts from the same library.
        fs::remove(lib.paths().data_dir / "library.db-wal");
        fs::remove(lib.paths().data_dir / "library.db-shm");
        fs::copy_file(saved, lib.paths().data_dir / "library.db",
                      fs::copy_options::overwrite_existing);
    }
}

// Changes made while the program runs, by itself or by another program, are in the answer the
// next start shows first.
TEST_F(KeptAlbums, ChangeWhileRunningIsKeptForTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(lib.start());
    lib.albums();
    {
        auto conn = lib.other_program();
        ASSERT_TRUE(conn.exec("UPDATE albums SET name = 'Aqueducts' WHERE name = 'Arches'"));
    }
    lib.build([](LibraryBuilder& b) {
        const int64_t album = b.album({.name = "Docks", .display_artist = "Di"});
        b.song({.path = "/music/d1.mp3", .title = "Five", .album_id = album});
    });
    const std::vector<std::string> current = {"Aqueducts", "Bridges", "Canals", "Docks"};
    EXPECT_EQ(names_of(lib.albums()), current);
    lib.close();

    ASSERT_NO_FATAL_FAILURE(lib.start());
    EXPECT_EQ(names_of(lib.albums()), current);
    auto conn = lib.other_program();
    EXPECT_EQ(lib.albums(), albums_now(conn));
}

// A start closed while its answer was out of date leaves no kept answer that would show the
// library as it was before.
TEST_F(KeptAlbums, OutOfDateAnswerIsNotKept) {
    ASSERT_NO_FATAL_FAILURE(lib.start());
    lib.albums();
    lib.build([](LibraryBuilder& b) {
        b.exec(
            "UPDATE albums SET name = 'Aqueducts' WHERE "
            "name = 'Arches'");
    });
    lib.close();
    ASSERT_NO_FATAL_FAILURE(lib.start());
    EXPECT_EQ(names_of(lib.albums()), (std::vector<std::string>{"Aqueducts", "Bridges", "Canals"}));
}

// A kept file that is damaged, missing or of another library is passed over: the first answer
// is the library's own.
TEST_F(KeptAlbums, UnusableKeptFileIsPassedOver) {
    // A valid kept file of another library, whose albums differ.
    Library other;
    ASSERT_NO_FATAL_FAILURE(other.start());
    other.build([](LibraryBuilder& b) {
        const int64_t album = b.album({.name = "Elsewhere", .display_artist = "Ed"});
        b.song({.path = "/other/e1.mp3", .title = "Six", .album_id = album});
    });
    other.albums();
    other.close();
    const std::string foreign = read_file(other.kept_file());
    ASSERT_FALSE(foreign.empty());

    keep_stand_in();
    const std::string good = read_file(lib.kept_file());
    const size_t body = good.find('\n') + 1;
    std::string flipped = good;
    flipped[body + 2] = flipped[body + 2] == '9' ? '8' : '9';
    std::string longer_header = good;
    longer_header.insert(body - 1, " extra");

    const struct {
        const char* what;
        std::optional<std::string> content;  // nullopt: no file
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 3)},
        {"a byte of the answer changed", flipped},
        {"no header", good.substr(body)},
        {"a header of another shape", longer_header},
        {"another library's", foreign},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lib.kept_file());
        if (c.content) std::ofstream(lib.kept_file(), std::ios::binary) << *c.content;
        ASSERT_NO_FATAL_FAILURE(lib.start());
        auto conn = lib.other_program();
        EXPECT_EQ(lib.albums(), albums_now(conn));
        lib.close();
    }
}

// The mark moves with the album list's data only, and a start with it in place writes nothing.
TEST(CatalogueMark, MovesWithWhatTheAlbumListReads) {
    TempDir dir;
    auto opened = db::Connection::open((dir / "library.db").string());
    ASSERT_TRUE(opened);
    db::Connection conn = std::move(opened).value();
    LibraryBuilder b(conn);
    ASSERT_TRUE(ensure_catalogue_mark(conn));
    const int64_t album = b.album({.name = "Arches"});
    const int64_t song = b.song({.path = "/music/a.mp3", .album_id = album});
    auto mark = [&] {
        auto m = read_catalogue_mark(conn);
        EXPECT_TRUE(m);
        return m ? *m : std::string();
    };

    const std::string before = mark();
    EXPECT_EQ(before.size(), 32u);
    const int64_t changes = conn.total_changes();
    ASSERT_TRUE(ensure_catalogue_mark(conn));
    EXPECT_EQ(conn.total_changes(), changes);
    EXPECT_EQ(mark(), before);

    const struct {
        std::string sql;
        bool moves;
    } cases[] = {
        {"UPDATE songs SET play_count = 5, rating = 3, favorite = 1", false},
        {"UPDATE songs SET title = 'Renamed'", false},
        {"UPDATE songs SET date_added = 9", true},
        {"UPDATE songs SET missing = 1", true},
        {"UPDATE albums SET year = 1999", true},
        {"INSERT INTO albums (name, album_key) VALUES ('Bridges', 'bridges')", true},
        {"DELETE FROM albums WHERE name = 'Bridges'", true},
        {"DELETE FROM songs WHERE id = " + std::to_string(song), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string was = mark();
        ASSERT_TRUE(conn.exec(c.sql));
        EXPECT_EQ(mark() != was, c.moves);
    }
}

}  // namespace
}  // namespace zunavo::testing
