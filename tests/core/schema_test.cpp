#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <span>
#include <thread>

#include "core/damaged_library.h"
#include "core/schema.h"
#include "core/siphash.h"
#include "support/busy_watch.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

db::Connection open_fresh(const TempDir& dir, const char* name = "library.db") {
    auto c = open_library_db((dir / name).string());
    EXPECT_TRUE(c) << (c ? "" : c.error().text());
    return std::move(c).value();
}

int64_t user_version(db::Connection& c) {
    return *c.query_int("PRAGMA user_version");
}

std::vector<std::string> columns(db::Connection& c, const std::string& table) {
    std::vector<std::string> out;
    auto st = c.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind(1, table));
    while (*st->step()) out.push_back(st->get_text(0));
    return out;
}

bool has_object(db::Connection& c, const std::string& name) {
    return *c.query_int("SELECT count(*) FROM sqlite_master WHERE name = ?1", {name}) == 1;
}

TEST(OpenLibraryDb, ConnectionSettings) {
    TempDir dir;
    auto c = open_fresh(dir);
    EXPECT_EQ(std::get<std::string>(*c.query_value("PRAGMA journal_mode")), "wal");
    EXPECT_EQ(*c.query_int("PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(*c.query_int("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(*c.query_int("PRAGMA busy_timeout"), 15000);
    EXPECT_EQ(*c.query_int("PRAGMA cache_size"), -32768);
    EXPECT_EQ(*c.query_int("PRAGMA mmap_size"), 0);
}

int64_t page_cache_bytes(db::Connection& c) {
    int used = 0;
    int highest = 0;
    EXPECT_EQ(sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0),
              SQLITE_OK);
    return used;
}

TEST(OpenLibraryDb, ReadsGoThroughThePageCacheWhichCanBeReleased) {
    TempDir dir;
    auto c = open_fresh(dir);
    ASSERT_TRUE(
        c.exec("CREATE TABLE big (x BLOB); "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
               "WHERE i < 2000) INSERT INTO big SELECT zeroblob(1000) FROM n;"));
    auto other = open_library_db((dir / "library.db").string());
    ASSERT_TRUE(other);
    const int64_t before = page_cache_bytes(*other);
    EXPECT_EQ(*other->query_int("SELECT sum(length(x)) FROM big"), 2'000'000);
    // Every page read is held in the cache, none mapped.
    EXPECT_GT(page_cache_bytes(*other), before + 1'500'000);
    ASSERT_TRUE(release_page_cache(*other));
    EXPECT_LT(page_cache_bytes(*other), before + 100'000);
    // The next read fills it again.
    EXPECT_EQ(*other->query_int("SELECT count(*) FROM big"), 2000);
    EXPECT_GT(page_cache_bytes(*other), before + 1'500'000);
}

TEST(OpenLibraryDb, FailsOnNulAndOnNonDatabase) {
    TempDir dir;
    EXPECT_FALSE(open_library_db(std::string("a\0b.db", 6)));
    std::ofstream(dir / "junk.db") << std::string(4096, 'x');
    auto c = open_library_db((dir / "junk.db").string());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), AppError::Kind::Sql);
    EXPECT_EQ(c.error().text(), "file is not a database");
}

// A library whose log has frames no running program holds, as after an exit that was not
// clean. Its own log opens with what the log holds; another library's log (same schema and
// page size, the songs rated in it) is read as damaged, and neither file is touched.
TEST(OpenLibraryDb, ALeftLogIsReadOnlyWhenItIsTheLibrarysOwn) {
    // A library of 40 songs named by `tag`, folded into its file; its log then holds the
    // rating of every second song and is left behind, as by an exit that was not clean (the
    // connection's close keeps the log).
    const auto make = [](const fs::path& file, const std::string& tag) {
        auto c = open_library_db(file.string());
        ASSERT_TRUE(c) << c.error().text();
        ASSERT_TRUE(migrate_schema(*c));
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(c->execute(
                "INSERT INTO songs (path, title, artist, date_added) VALUES (?1, ?2, ?3, 0)",
                {"/music/" + tag + "/" + std::to_string(i) + ".mp3", tag + " song",
                 tag + " artist"}));
        auto folded = db::checkpoint_into_file(*c);
        ASSERT_TRUE(folded && *folded);
        ASSERT_TRUE(
            c->exec("PRAGMA wal_autocheckpoint = 0;"
                    "UPDATE songs SET rating = 5 WHERE id % 2 = 0;"));
    };
    struct Case {
        const char* name;
        bool foreign;
    };
    for (const Case& test : {Case{"its own log", false}, Case{"another library's log", true}}) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        const fs::path a = dir / "a" / "library.db";
        const fs::path b = dir / "b" / "library.db";
        fs::create_directories(a.parent_path());
        fs::create_directories(b.parent_path());
        make(a, "a");
        if (test.foreign) {
            // A closed cleanly: its log emptied, its index of the log left beside it.
            {
                auto c = open_library_db(a.string());
                ASSERT_TRUE(c);
                auto folded = db::checkpoint_into_file(*c);
                ASSERT_TRUE(folded && *folded);
            }
            make(b, "b");
            fs::copy_file(b.string() + "-wal", a.string() + "-wal",
                          fs::copy_options::overwrite_existing);
        }
        const std::string file = testing::read_file(a);
        const std::string log = testing::read_file(a.string() + "-wal");
        ASSERT_GT(log.size(), 0u);

        auto opened = open_library_db(a.string());
        if (test.foreign) {
            ASSERT_FALSE(opened);
            EXPECT_TRUE(is_foreign_log(opened.error())) << opened.error().text();
            EXPECT_EQ(testing::read_file(a), file);
            EXPECT_EQ(testing::read_file(a.string() + "-wal"), log);
        } else {
            ASSERT_TRUE(opened) << opened.error().text();
            EXPECT_EQ(*opened->query_int("SELECT count(*) FROM songs WHERE rating = 5"), 20);
        }
    }
}

// After an exit that was not clean, a log the programs started for this library themselves (its
// header's salts are those of the mark they keep beside it) is read back without reading the
// whole library; a log without that mark (one from a program that kept none, or an older log
// of the same library) has the whole library checked first. Both open with what the log holds.
TEST(OpenLibraryDb, OnlyALeftLogWithoutTheLibrarysMarkHasTheWholeLibraryRead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& mark, const std::string& older)> change_mark;
        bool whole;
    };
    const Case cases[] = {
        {"the log the mark names", [](const fs::path&, const std::string&) {}, false},
        {"no mark", [](const fs::path& mark, const std::string&) { fs::remove(mark); }, true},
        {"the mark of an older log",
         [](const fs::path& mark, const std::string& older) {
             std::ofstream(mark, std::ios::binary | std::ios::trunc) << older;
         },
         true},
        {"the mark's earlier form: the salts alone",
         [](const fs::path& mark, const std::string&) { fs::resize_file(mark, 8); }, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        const fs::path file = dir / "library.db";
        const fs::path mark = file.string() + ".log-mark";
        std::string older;
        int64_t pages = 0;
        {
            auto c = open_library_db(file.string());
            ASSERT_TRUE(c) << c.error().text();
            ASSERT_TRUE(migrate_schema(*c));
            ASSERT_TRUE(c->exec("BEGIN"));
            for (int i = 0; i < 3000; ++i)
                ASSERT_TRUE(c->execute(
                    "INSERT INTO songs (path, title, artist, date_added) VALUES (?1, ?2, ?3, 0)",
                    {"/music/" + std::to_string(i) + ".mp3", "song " + std::to_string(i),
                     "artist " + std::to_string(i % 50)}));
            ASSERT_TRUE(c->exec("COMMIT"));
            older = testing::read_file(mark);
            ASSERT_GE(older.size(), 8u);
            // Folded and started afresh: the log left behind holds the ratings alone.
            auto folded = db::checkpoint_into_file(*c);
            ASSERT_TRUE(folded && *folded);
            ASSERT_TRUE(
                c->exec("PRAGMA wal_autocheckpoint = 0;"
                        "UPDATE songs SET rating = 5 WHERE id % 100 = 0;"));
            pages = *c->query_int("PRAGMA page_count");
        }
        ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
        ASSERT_NE(testing::read_file(mark), older) << "the mark follows the log's new start";
        test.change_mark(mark, older);

        auto opened = open_library_db(file.string());
        ASSERT_TRUE(opened) << opened.error().text();
        int read = 0, highest = 0;
        ASSERT_EQ(sqlite3_db_status(opened->raw(), SQLITE_DBSTATUS_CACHE_MISS, &read, &highest, 0),
                  SQLITE_OK);
        if (test.whole)
            EXPECT_GE(read, pages) << "pages read of " << pages;
        else
            EXPECT_LT(read, pages / 10) << "pages read of " << pages;
        EXPECT_EQ(*opened->query_int("SELECT count(*) FROM songs WHERE rating = 5"), 30);
        // Folded, the file is bound to the mark from then on (the earlier form included).
        auto folded = db::checkpoint_into_file(*opened);
        ASSERT_TRUE(folded && *folded);
        EXPECT_EQ(fs::file_size(mark), 40u);
    }
}

// The library put back from a backup after a crash, while the crashed run's log is still beside
// it: the log's salts are the mark's, but it was written for the later file. It is refused with
// both files as they were, however the copy was put back (its times kept too); moved aside with its
// index, the backup opens as it was. The crashed run's own file, not put back, reads its log back
// without a whole check.
TEST(OpenLibraryDb, ALogBesideABackupPutBackInItsPlaceIsRefused) {
    using Restore = std::function<void(const fs::path& backup, const fs::path& file)>;
    const struct Case {
        const char* name;
        Restore restore;  // none: the crashed run's own file stays
    } cases[] = {
        {"not put back", nullptr},
        {"copied over the file",
         [](const fs::path& backup, const fs::path& file) {
             fs::copy_file(backup, file, fs::copy_options::overwrite_existing);
         }},
        {"copied with its times",
         [](const fs::path& backup, const fs::path& file) {
             fs::copy_file(backup, file, fs::copy_options::overwrite_existing);
             fs::last_write_time(file, fs::last_write_time(backup));
         }},
        {"moved into its place",
         [](const fs::path& backup, const fs::path& file) { fs::rename(backup, file); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        const fs::path file = dir / "library.db";
        const fs::path backup = dir / "backup.db";
        {
            auto c = open_library_db(file.string());
            ASSERT_TRUE(c) << c.error().text();
            ASSERT_TRUE(migrate_schema(*c));
            ASSERT_TRUE(c->exec("BEGIN"));
            for (int i = 0; i < 500; ++i)
                ASSERT_TRUE(
                    c->execute("INSERT INTO songs (path, title, artist, date_added, rating) "
                               "VALUES (?1, 't', 'a', 0, 1)",
                               {"/music/" + std::to_string(i) + ".mp3"}));
            ASSERT_TRUE(c->exec("COMMIT"));
            auto folded = db::checkpoint_into_file(*c);
            ASSERT_TRUE(folded && *folded);
        }
        // The backup: the file alone after a clean end.
        fs::copy_file(file, backup);
        {
            // A later run rates songs, folds that into the file, rates more and ends without
            // folding: the log holds the last ratings.
            auto c = open_library_db(file.string());
            ASSERT_TRUE(c) << c.error().text();
            ASSERT_TRUE(
                c->exec("PRAGMA wal_autocheckpoint = 0;"
                        "UPDATE songs SET rating = 4 WHERE id % 2 = 0;"));
            auto folded = db::checkpoint_into_file(*c);
            ASSERT_TRUE(folded && *folded);
            ASSERT_TRUE(c->exec("UPDATE songs SET rating = 5 WHERE id % 5 = 0;"));
        }
        ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
        if (test.restore) test.restore(backup, file);
        const std::string bytes = testing::read_file(file);
        const std::string log = testing::read_file(file.string() + "-wal");

        auto opened = open_library_db(file.string());
        if (!test.restore) {
            ASSERT_TRUE(opened) << opened.error().text();
            int read = 0, highest = 0;
            ASSERT_EQ(
                sqlite3_db_status(opened->raw(), SQLITE_DBSTATUS_CACHE_MISS, &read, &highest, 0),
                SQLITE_OK);
            EXPECT_LT(read, 10) << "the whole library was read";
            EXPECT_EQ(*opened->query_int("SELECT count(*) FROM songs WHERE rating = 5"), 100);
            EXPECT_EQ(*opened->query_int("SELECT count(*) FROM songs WHERE rating = 4"), 200);
            continue;
        }
        ASSERT_FALSE(opened) << "the log was read into the backup";
        EXPECT_TRUE(is_foreign_log(opened.error())) << opened.error().text();
        EXPECT_EQ(testing::read_file(file), bytes) << "library.db was changed";
        EXPECT_EQ(testing::read_file(file.string() + "-wal"), log) << "the log was changed";
        // The step the message gives: the log and its index moved aside.
        fs::rename(file.string() + "-wal", dir / "aside-wal");
        fs::rename(file.string() + "-shm", dir / "aside-shm");
        auto alone = open_library_db(file.string());
        ASSERT_TRUE(alone) << alone.error().text();
        EXPECT_EQ(*alone->query_int("SELECT count(*) FROM songs WHERE rating != 1"), 0);
        EXPECT_EQ(*alone->query_int("SELECT count(*) FROM songs"), 500);
    }
}

// After a crash that leaves the log, the library's own file copied (as by `cp -r` or a file
// manager: new times), packed and unpacked (times in whole seconds), or touched in place holds the
// very bytes the log was written for: it opens with what the log holds, told by its content
// without a check of the whole library, also after folds that grew and shrank the file. A backup
// put back with other bytes is refused however close it is: here it differs from the file the
// log was written for only past its first 64 KiB. Beside a mark of the
// first bound form, which hashed only the head, a file of another time has the whole library
// checked instead of being refused.
TEST(OpenLibraryDb, ALeftLogIsToldFromAnotherFileByWhatTheFileHolds) {
    namespace chrono = std::chrono;
    enum class Then { opens, opens_checked_whole, refused };
    using Change = std::function<void(const fs::path& dir)>;
    // A time of its own for library.db, a second or more after the last write to it (a copy
    // made within the same tick of the file system's clock would keep it).
    const auto later_time = [](const fs::path& file, const fs::file_time_type& written) {
        fs::last_write_time(file,
                            std::max(fs::last_write_time(file), written + chrono::seconds(1)));
    };
    const auto copy_new_times = [later_time](const fs::path& dir) {
        // The folder copied away and back, as a copy to another disk and home again.
        const auto written = fs::last_write_time(dir / "library.db");
        const fs::path away = dir.parent_path() / (dir.filename().string() + "-copy");
        fs::copy(dir, away, fs::copy_options::recursive);
        fs::remove_all(dir);
        fs::rename(away, dir);
        later_time(dir / "library.db", written);
    };
    const struct Case {
        const char* name;
        bool shrinks;  // the later run grows the file, then folds a vacuum that shrinks it
        Change change;
        Then then;
    } cases[] = {
        {"the folder copied (new times)", true, copy_new_times, Then::opens},
        {"packed and unpacked (times in whole seconds)", true,
         [](const fs::path& dir) {
             for (const auto& entry : fs::directory_iterator(dir)) {
                 const auto t = fs::last_write_time(entry.path());
                 fs::last_write_time(entry.path(), chrono::floor<chrono::seconds>(t));
             }
         },
         Then::opens},
        {"library.db touched in place", false,
         [](const fs::path& dir) {
             fs::last_write_time(dir / "library.db",
                                 fs::last_write_time(dir / "library.db") + chrono::seconds(5));
         },
         Then::opens},
        {"a file of other content past its first 64 KiB alone, with a time of its own", false,
         [later_time](const fs::path& dir) {
             // Another value of the filler setting, whose text lies past the first 64 KiB.
             const fs::path file = dir / "library.db";
             std::string other = testing::read_file(file);
             size_t at = 80 * 1024;
             while (at < other.size() && !std::isxdigit(static_cast<unsigned char>(other[at])))
                 ++at;
             ASSERT_LT(at, other.size());
             other[at] = other[at] == '0' ? '1' : '0';
             const auto written = fs::last_write_time(file);
             std::ofstream(dir / "put-back.db", std::ios::binary) << other;
             fs::rename(dir / "put-back.db", file);
             later_time(file, written);
         },
         Then::refused},
        {"copied beside a mark that hashed the head alone", false,
         [copy_new_times](const fs::path& dir) {
             copy_new_times(dir);
             const fs::path mark = dir / "library.db.log-mark";
             std::string bytes = testing::read_file(mark);
             ASSERT_EQ(bytes.size(), 40u);
             const std::string head = testing::read_file(dir / "library.db").substr(0, 65536);
             uint64_t hash =
                 siphash13(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
             bytes[8] = 1;
             for (int i = 0; i < 8; ++i) bytes[32 + i] = static_cast<char>(hash >> (8 * i));
             std::ofstream(mark, std::ios::binary | std::ios::trunc) << bytes;
         },
         Then::opens_checked_whole},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir root;
        const fs::path dir = root / "data";
        fs::create_directories(dir);
        const fs::path file = dir / "library.db";
        {
            auto c = open_library_db(file.string());
            ASSERT_TRUE(c) << c.error().text();
            ASSERT_TRUE(migrate_schema(*c));
            // Ahead of the songs, so that their pages lie past the first 64 KiB.
            ASSERT_TRUE(c->exec(
                "INSERT INTO settings (key, value) VALUES ('filler', hex(randomblob(60000)))"));
            ASSERT_TRUE(c->exec("BEGIN"));
            for (int i = 0; i < 500; ++i)
                ASSERT_TRUE(
                    c->execute("INSERT INTO songs (path, title, artist, date_added, rating) "
                               "VALUES (?1, 't', 'a', 0, 1)",
                               {"/music/" + std::to_string(i) + ".mp3"}));
            ASSERT_TRUE(c->exec("COMMIT"));
            auto folded = db::checkpoint_into_file(*c);
            ASSERT_TRUE(folded && *folded);
        }
        {
            // A later run folds ratings (and, for some, a grown and then shrunk file) into the
            // file, rates more and ends without folding: the log holds the last ratings.
            auto c = open_library_db(file.string());
            ASSERT_TRUE(c) << c.error().text();
            ASSERT_TRUE(
                c->exec("PRAGMA wal_autocheckpoint = 0;"
                        "UPDATE songs SET rating = 4 WHERE id % 2 = 0;"));
            auto folded = db::checkpoint_into_file(*c);
            ASSERT_TRUE(folded && *folded);
            if (test.shrinks) {
                ASSERT_TRUE(c->exec(
                    "INSERT INTO settings (key, value) VALUES ('more', hex(randomblob(200000)))"));
                folded = db::checkpoint_into_file(*c);
                ASSERT_TRUE(folded && *folded);
                const auto grown = fs::file_size(file);
                ASSERT_TRUE(c->exec("DELETE FROM settings WHERE key = 'more'; VACUUM;"));
                folded = db::checkpoint_into_file(*c);
                ASSERT_TRUE(folded && *folded);
                ASSERT_LT(fs::file_size(file), grown);
            }
            ASSERT_TRUE(c->exec("UPDATE songs SET rating = 5 WHERE id % 5 = 0;"));
        }
        ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
        test.change(dir);
        const std::string bytes = testing::read_file(file);
        const std::string log = testing::read_file(file.string() + "-wal");
        const int64_t pages = static_cast<int64_t>(bytes.size() / 4096);

        auto opened = open_library_db(file.string());
        if (test.then == Then::refused) {
            ASSERT_FALSE(opened) << "the log was read into another file";
            EXPECT_TRUE(is_foreign_log(opened.error())) << opened.error().text();
            EXPECT_TRUE(testing::read_file(file) == bytes) << "library.db was changed";
            EXPECT_TRUE(testing::read_file(file.string() + "-wal") == log) << "the log was changed";
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().text();
        int read = 0, highest = 0;
        ASSERT_EQ(sqlite3_db_status(opened->raw(), SQLITE_DBSTATUS_CACHE_MISS, &read, &highest, 0),
                  SQLITE_OK);
        if (test.then == Then::opens)
            EXPECT_LT(read, 10) << "the whole library was read";
        else
            EXPECT_GE(read, pages / 2) << "pages read of " << pages;
        EXPECT_EQ(*opened->query_int("SELECT count(*) FROM songs WHERE rating = 5"), 100);
        EXPECT_EQ(*opened->query_int("SELECT count(*) FROM songs WHERE rating = 4"), 200);
    }
}

// A program opening a new library while another writes it, before the file is in the
// write-ahead log (a second program creating the same library), waits for the writer: the
// switch to the log, refused at once meanwhile, is asked again until the writer is done.
TEST(OpenLibraryDb, SwitchToTheLogWaitsForAWriterOfANewFile) {
    TempDir dir;
    const std::string path = (dir / "library.db").string();
    auto first = db::Connection::open(path);  // still with the rollback journal
    ASSERT_TRUE(first);
    first->set_busy_timeout(15000);  // its commit waits out the other's attempts
    ASSERT_TRUE(first->exec("BEGIN IMMEDIATE; CREATE TABLE t (x);"));
    testing::SleepWatch pauses;
    std::promise<std::string> done;
    auto opened = done.get_future();
    std::thread other([&] {
        auto c = open_library_db(path);
        std::string mode =
            c ? std::get<std::string>(*c->query_value("PRAGMA journal_mode")) : c.error().text();
        pauses.notify([&] { done.set_value(std::move(mode)); });
    });
    const bool paused = pauses.wait(
        [&] { return opened.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(first->exec("COMMIT"));
    other.join();
    EXPECT_EQ(opened.get(), "wal");
    EXPECT_TRUE(paused);
}

TEST(MigrateSchema, NewDatabaseGetsEverythingAndTwoSeeds) {
    TempDir dir;
    auto c = open_fresh(dir);
    ASSERT_TRUE(migrate_schema(c));
    EXPECT_EQ(user_version(c), 9);

    auto st = c.prepare(
        "SELECT name, kind, rules, created_at > 0, meta IS NULL FROM playlists ORDER BY id");
    ASSERT_TRUE(st);
    std::vector<std::vector<std::string>> rows;
    while (*st->step())
        rows.push_back({st->get_text(0), st->get_text(1), st->get_text(2),
                        std::to_string(st->get_int(3)), std::to_string(st->get_int(4))});
    const std::vector<std::vector<std::string>> want = {
        {"Recently Added", "smart",
         R"({"match":"all","rules":[{"field":"date_added","op":"within_days","value":30}],"sort":"date_added","limit":200})",
         "1", "1"},
        {"Most Played", "smart",
         R"({"match":"all","rules":[{"field":"play_count","op":"gte","value":1}],"sort":"play_count","limit":100})",
         "1", "1"},
    };
    EXPECT_EQ(rows, want);

    EXPECT_EQ(columns(c, "songs"),
              (std::vector<std::string>{
                  "id",        "path",         "title",       "artist",         "album_artist",
                  "album_id",  "genre_id",     "year",        "track_number",   "disc_number",
                  "duration",  "artwork_path", "file_size",   "file_mtime",     "date_added",
                  "favorite",  "play_count",   "last_played", "missing",        "rating",
                  "composer",  "loudness",     "peak",        "loudness_state", "file_walk",
                  "file_parts"}));
    EXPECT_EQ(columns(c, "playlist_songs"),
              (std::vector<std::string>{"id", "playlist_id", "song_id", "position", "side"}));
    for (const char* name : {"settings",
                             "artists",
                             "genres",
                             "albums",
                             "song_artists",
                             "song_composers",
                             "composers",
                             "tag_backups",
                             "radio_stations",
                             "songs_fts",
                             "songs_album",
                             "songs_genre",
                             "songs_missing",
                             "songs_last_played",
                             "song_artists_artist",
                             "playlist_songs_order",
                             "play_history_time",
                             "song_composers_composer",
                             "tag_backups_batch",
                             "songs_loudness_state",
                             "play_history_song"})
        EXPECT_TRUE(has_object(c, name)) << name;

    // Running it again changes nothing and seeds nothing twice.
    ASSERT_TRUE(migrate_schema(c));
    EXPECT_EQ(*c.query_int("SELECT count(*) FROM playlists"), 2);
}

TEST(MigrateSchema, FromEveryOlderVersion) {
    for (int from : {1, 2, 3, 4, 5, 6, 7, 8}) {
        TempDir dir;
        auto c = open_fresh(dir);
        ASSERT_TRUE(migrate_schema_to(c, from == 2 ? 1 : from));
        if (from == 2) {
            ASSERT_TRUE(
                c.exec("CREATE TABLE youtube_links (id INTEGER); PRAGMA user_version = 2;"));
        }
        ASSERT_TRUE(
            c.execute("INSERT INTO songs (path, title, artist, date_added, file_mtime) VALUES "
                      "('/m/a.mp3', 'A', "
                      "'B', 1, 12345)"));
        ASSERT_TRUE(migrate_schema(c)) << from;
        EXPECT_EQ(user_version(c), 9) << from;
        EXPECT_FALSE(has_object(c, "youtube_links"));
        EXPECT_EQ(*c.query_int("SELECT count(*) FROM playlists"), 2) << "seeds only at version 1";
        // The composer step forces every older song to be read again.
        const int64_t mtime = *c.query_int("SELECT file_mtime FROM songs");
        EXPECT_EQ(mtime, from <= 3 ? 0 : 12345) << from;
        EXPECT_EQ(*c.query_int("SELECT rating + loudness_state FROM songs"), 0);
        EXPECT_EQ(*c.query_int("SELECT file_walk IS NULL FROM songs"), 1) << from;
        EXPECT_EQ(*c.query_int("SELECT file_parts IS NULL FROM songs"), 1) << from;
    }
}

TEST(MigrateSchema, LaterVersionIsLeftAlone) {
    TempDir dir;
    auto c = open_fresh(dir);
    ASSERT_TRUE(c.exec("CREATE TABLE future (x); PRAGMA user_version = 10;"));
    ASSERT_TRUE(migrate_schema(c));
    EXPECT_EQ(user_version(c), 10);
    EXPECT_FALSE(has_object(c, "songs"));
}

TEST(MigrateSchema, FailedStepKeepsTheLastCompletedVersion) {
    TempDir dir;
    auto c = open_fresh(dir);
    ASSERT_TRUE(migrate_schema_to(c, 5));
    // A table in the way makes the step to 6 fail after it has altered two tables.
    ASSERT_TRUE(c.exec("CREATE TABLE radio_stations (x)"));
    auto r = migrate_schema(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Sql);
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(user_version(c), 5);
    const auto cols = columns(c, "playlists");
    EXPECT_EQ(std::find(cols.begin(), cols.end(), "meta"), cols.end());
}

// Two programs starting on a new file at once: while one creates the library (here a
// connection that has begun to and holds the write lock), the other's migration waits for it,
// then finds the file at the current version and runs no step again.
TEST(MigrateSchema, WaitsForAnotherConnectionsMigration) {
    TempDir dir;
    auto first = open_fresh(dir);
    auto second = open_fresh(dir);
    ASSERT_TRUE(
        first.exec("BEGIN IMMEDIATE; CREATE TABLE settings (key TEXT PRIMARY KEY, value "
                   "TEXT NOT NULL); PRAGMA user_version = " +
                   std::to_string(kSchemaVersion) + ";"));
    testing::BusyWatch watch(second);
    std::promise<Status> done;
    auto migrated = done.get_future();
    std::thread other([&] {
        Status migrated = migrate_schema(second);
        watch.notify([&] { done.set_value(std::move(migrated)); });
    });
    const bool waited = watch.wait(
        [&] { return migrated.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(first.exec("COMMIT"));
    other.join();
    const Status r = migrated.get();
    EXPECT_TRUE(r) << r.error().text();
    EXPECT_TRUE(waited);
    EXPECT_EQ(user_version(second), kSchemaVersion);
}

TEST(Schema, CascadesAndFullText) {
    TempDir dir;
    auto c = open_fresh(dir);
    ASSERT_TRUE(migrate_schema(c));
    ASSERT_TRUE(c.exec(R"SQL(
        INSERT INTO artists (id, name, name_key) VALUES (1, 'Björk', 'björk');
        INSERT INTO composers (id, name, name_key) VALUES (1, 'C', 'c');
        INSERT INTO albums (id, name, album_key, artist_id) VALUES (1, 'Al', 'al', 1);
        INSERT INTO songs (id, path, title, artist, album_id, date_added) VALUES (1, '/a', 'Jóga', 'Björk', 1, 0);
        INSERT INTO song_artists VALUES (1, 1);
        INSERT INTO song_composers VALUES (1, 1, 'tag');
        INSERT INTO playlist_songs (playlist_id, song_id, position) VALUES (1, 1, 0);
        INSERT INTO play_history (song_id, played_at) VALUES (1, 5);
        INSERT INTO tag_backups (batch_id, song_id, path, tags_json, taken_at) VALUES (1, 1, '/a', '{}', 0);
        INSERT INTO songs_fts (rowid, title, artist, album, genre) VALUES (1, 'Jóga', 'Björk', 'Al', '');
    )SQL"));
    EXPECT_EQ(*c.query_int("SELECT rowid FROM songs_fts WHERE songs_fts MATCH 'joga'"), 1);
    EXPECT_FALSE(c.execute("DELETE FROM albums WHERE id = 1")) << "an album with songs stays";
    EXPECT_FALSE(c.execute("INSERT INTO artists (name, name_key) VALUES ('BJÖRK', 'björk')"));
    ASSERT_TRUE(c.execute("DELETE FROM songs WHERE id = 1"));
    EXPECT_EQ(*c.query_int("SELECT (SELECT count(*) FROM song_artists) + (SELECT count(*) FROM "
                           "song_composers) + (SELECT count(*) FROM playlist_songs) + (SELECT "
                           "count(*) FROM play_history)"),
              0);
    EXPECT_EQ(*c.query_int("SELECT count(*) FROM tag_backups"), 1);
    ASSERT_TRUE(c.exec(
        "INSERT INTO radio_stations (name, url, added_at) VALUES ('a', 'u', 0), ('b', 'u', 0)"));
    EXPECT_FALSE(
        c.exec("INSERT INTO radio_stations (uuid, name, url, added_at) VALUES ('x', 'a', 'u', 0), "
               "('x', 'b', 'u', 0)"));
}

TEST(Schema, WriterWaitsForLockThenFails) {
    TempDir dir;
    auto a = open_fresh(dir);
    ASSERT_TRUE(migrate_schema(a));
    auto b = open_fresh(dir);
    b.set_busy_timeout(200);  // keep the test short; the real timeout is checked above
    ASSERT_TRUE(a.exec("BEGIN IMMEDIATE; INSERT INTO settings VALUES ('k', 'v');"));
    const auto start = std::chrono::steady_clock::now();
    auto r = b.execute("INSERT INTO settings VALUES ('k2', 'v')");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "database is locked");
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    ASSERT_TRUE(a.exec("COMMIT"));
}

}  // namespace
}  // namespace zunavo
