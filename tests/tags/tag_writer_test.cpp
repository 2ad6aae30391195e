#include <gtest/gtest.h>
#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include <sqlite3.h>

#include "core/app_state.h"
#include "core/commit_signal.h"
#include "core/schema.h"
#include "support/app_fixture.h"
#include "support/busy_watch.h"
#include "support/temp_dir.h"
#include "tag_fixtures.h"
#include "tags/tag_file.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using namespace testing;

struct TagWriter : ::testing::Test {
    AppFixture f;
    TempDir music;
    void SetUp() override { ASSERT_TRUE(f.setup()); }

    // A song row for a file; the writers' re-import fills in the rest.
    int64_t add_song(const fs::path& path) {
        auto db = f.app.state().lock_db();
        EXPECT_TRUE(db->execute(
            "INSERT INTO songs (path, title, artist, date_added) VALUES (?1, 't', 'a', 0)",
            {path.string()}));
        return db->last_insert_rowid();
    }
    int64_t song_file(const std::string& name, const std::string& ext, const std::string& title) {
        const fs::path p = copy_plain(music.path(), name, ext);
        TagPatch patch;
        patch.title = title;
        patch.year = "1999";
        EXPECT_TRUE(write_file_tags(p, patch, CoverInstruction::follow_patch()));
        return add_song(p);
    }
    std::string catalogue_title(int64_t id) {
        auto db = f.app.state().lock_db();
        auto v = db->query_value("SELECT title FROM songs WHERE id = ?1", {id});
        return v ? std::get<std::string>(*v) : "?";
    }
    std::optional<std::string> file_title(const std::string& name) {
        auto r = read_file_tags(music / name);
        return r ? r->fields.title : std::nullopt;
    }
    int64_t count(const std::string& sql) {
        auto db = f.app.state().lock_db();
        return *db->query_int(sql);
    }
};

TEST_F(TagWriter, WritesEverySongAsOneBatchAndReadsThemBack) {
    const int64_t a = song_file("a", "mp3", "A");
    const int64_t b = song_file("b", "flac", "B");
    const int64_t c = song_file("c", "m4a", "C");
    f.events.clear();
    const Json report = f.ok("write_tags", {{"songIds", {c, a, b, a, 999}},
                                            {"patch", {{"genre", "Folk"}, {"title", " Same "}}}});
    EXPECT_EQ(report.dump(), R"({"written":3,"failed":[]})");
    for (const char* name : {"a.mp3", "b.flac", "c.m4a"})
        EXPECT_EQ(file_title(name), "Same") << name;
    EXPECT_EQ(catalogue_title(b), "Same");
    EXPECT_EQ(f.events.count("library-changed"), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag_backups WHERE batch_id = 1 AND cover IS NULL"), 3);
    {
        auto db = f.app.state().lock_db();
        auto json = db->query_value("SELECT tags_json FROM tag_backups WHERE song_id = ?1", {a});
        ASSERT_TRUE(json);
        EXPECT_EQ(
            std::get<std::string>(*json),
            R"({"fields":{"title":"A","artist":null,"album":null,"albumArtist":null,"composer":null,)"
            R"("genre":null,"year":1999,"track":null,"disc":null,"lyrics":null,"hasArtwork":false},)"
            R"("cover_touched":false})");
    }
    EXPECT_EQ(f.ok("write_tags", {{"songIds", Json::array()}, {"patch", Json::object()}}).dump(),
              R"({"written":0,"failed":[]})");
    EXPECT_EQ(f.events.count("library-changed"), 2u) << "sent also when nothing was written";
}

// AAC in ADTS frames carries an MP3's ID3v2 tag: written, listed and undone as one.
TEST_F(TagWriter, AnAdtsFileIsWrittenListedAndUndone) {
    const fs::path song = copy_plain(music.path(), "a", "aac");
    const std::string audio = file_bytes(song);
    const int64_t id = add_song(song);
    const Json report =
        f.ok("write_tags", {{"songIds", {id}}, {"patch", {{"title", "New title"}}}});
    EXPECT_EQ(report.dump(), R"({"written":1,"failed":[]})");
    EXPECT_EQ(file_title("a.aac"), "New title");
    EXPECT_EQ(catalogue_title(id), "New title");
    const std::string written = file_bytes(song);
    EXPECT_EQ(written.substr(written.size() - audio.size()), audio) << "the frames are unchanged";
    EXPECT_EQ(f.ok("undo_tag_edit"), 1);
    EXPECT_EQ(file_title("a.aac"), std::nullopt);
    EXPECT_EQ(catalogue_title(id), "a");
}

// A 2.3 tag with an extended header, unsynchronised: the backup holds what the file showed, so the
// undo of a genre-only edit gives back the genre and the edit never took the other words.
TEST_F(TagWriter, AnExtendedHeaderTagIsEditedAndUndoneWithItsWords) {
    const fs::path song = music / "ext.mp3";
    write_file(song, id3v2_tag_bytes({{"TIT2", id3_text("Title A")},
                                      {"TPE1", id3_text("Artist B")},
                                      {"TCON", id3_text("Rock")}},
                                     {3, true, false, true}) +
                         audio_without_tag("mp3"));
    const int64_t id = add_song(song);
    EXPECT_EQ(f.ok("write_tags", {{"songIds", {id}}, {"patch", {{"genre", "Jazz"}}}}).dump(),
              R"({"written":1,"failed":[]})");
    EXPECT_EQ(catalogue_title(id), "Title A");
    EXPECT_EQ(f.ok("undo_tag_edit"), 1);
    const auto tags = read_file_tags(song);
    ASSERT_TRUE(tags) << tags.error().text();
    EXPECT_EQ(tags->fields.title, "Title A");
    EXPECT_EQ(tags->fields.artist, "Artist B");
    EXPECT_EQ(tags->fields.genre, "Rock");
}

// A tag with an empty frame before its other words: the backup holds what the library lists,
// the genre-only edit keeps the rest, and the undo gives the genre back with the audio untouched.
TEST_F(TagWriter, ATagWithAnEmptyFrameIsEditedAndUndoneWithItsWords) {
    const struct {
        const char* name;
        Id3Shape shape;
    } cases[] = {
        {"v23.mp3", {3, false, false, false}},
        {"v24-extended.mp3", {4, true, false, false}},
        {"v23-unsynchronised.mp3", {3, false, false, true}},
        {"v24.aac", {4, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path song = music / c.name;
        const std::string ext = fs::path(c.name).extension().string().substr(1);
        const std::string audio = audio_without_tag(ext);
        write_file(song, id3v2_tag_bytes({{"TIT2", id3_text("Title A")},
                                          {"TXXX", ""},
                                          {"TPE1", id3_text("Artist B")},
                                          {"TALB", id3_text("Album C")},
                                          {"TCON", id3_text("Rock")}},
                                         c.shape) +
                             audio);
        const int64_t id = add_song(song);
        EXPECT_EQ(f.ok("write_tags", {{"songIds", {id}}, {"patch", {{"genre", "Jazz"}}}}).dump(),
                  R"({"written":1,"failed":[]})");
        EXPECT_EQ(catalogue_title(id), "Title A");
        {
            auto db = f.app.state().lock_db();
            auto json = db->query_value(
                "SELECT tags_json FROM tag_backups WHERE song_id = ?1 ORDER BY id DESC", {id});
            ASSERT_TRUE(json);
            EXPECT_NE(std::get<std::string>(*json).find(R"("artist":"Artist B")"),
                      std::string::npos)
                << std::get<std::string>(*json);
        }
        EXPECT_EQ(f.ok("undo_tag_edit"), 1);
        const auto tags = read_file_tags(song);
        ASSERT_TRUE(tags) << tags.error().text();
        EXPECT_EQ(tags->fields.title, "Title A");
        EXPECT_EQ(tags->fields.artist, "Artist B");
        EXPECT_EQ(tags->fields.album, "Album C");
        EXPECT_EQ(tags->fields.genre, "Rock");
        const std::string after = file_bytes(song);
        ASSERT_GE(after.size(), audio.size());
        EXPECT_EQ(after.substr(after.size() - audio.size()), audio) << "the audio is unchanged";
    }
}

TEST_F(TagWriter, EachBadSongIsOneFailureAndTheOthersAreWritten) {
    const int64_t a = song_file("a", "mp3", "A");
    const int64_t gone = song_file("b", "mp3", "B");
    fs::remove(music / "b.mp3");
    write_file(music / "c.mp3", std::string(2048, 'x'));
    const int64_t junk = add_song(music / "c.mp3");
    write_file(music / "d.mp3", "");
    const int64_t empty = add_song(music / "d.mp3");
    const Json report =
        f.ok("write_tags", {{"songIds", {a, gone, junk, empty}}, {"patch", {{"title", "New"}}}});
    ASSERT_EQ(report["written"], 1) << report.dump();
    ASSERT_EQ(report["failed"].size(), 3u);
    EXPECT_EQ(report["failed"][0]["path"], (music / "b.mp3").string());
    EXPECT_EQ(report["failed"][0]["error"],
              "Can't read tags: No such file or directory (os error 2)");
    EXPECT_EQ(report["failed"][1]["error"].get<std::string>().rfind("Can't read tags: ", 0), 0u);
    EXPECT_EQ(file_title("a.mp3"), "New");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag_backups"), 1)
        << "no row for files that could not be read";

    // A refused number: the file is untouched, and a batch that wrote nothing leaves no undo step.
    const int64_t e = song_file("e", "flac", "E");
    const Json refused =
        f.ok("write_tags", {{"songIds", {a, e}}, {"patch", {{"year", "12a"}, {"title", "Y"}}}});
    ASSERT_EQ(refused["failed"].size(), 2u);
    EXPECT_EQ(refused["failed"][0]["error"], "\"12a\" isn't a number");
    EXPECT_EQ(file_title("e.flac"), "E");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag_backups WHERE batch_id = 2"), 0);
    f.ok("undo_tag_edit");
    EXPECT_EQ(file_title("a.mp3"), "A") << "the undo reaches the batch that wrote something";
}

// Another program takes the library's write lock once the edit has written some songs, and
// holds it for longer than a write waits: the edit answers with the files it wrote and those it
// did not, in words (never a bare "database is locked"), tries no song after the first that met
// the lock, and says that the library does not show the new tags yet. Once the other program is
// done, an undo puts back every song written.
TEST_F(TagWriter, AnEditThatMeetsALongLockSaysWhatItWroteAndUndoCoversIt) {
    constexpr int kSongs = 8;
    constexpr int kBefore = 3;  // songs written before the other program takes the lock
    std::vector<int64_t> ids;
    std::vector<std::string> paths;
    for (int i = 0; i < kSongs; ++i) {
        ids.push_back(song_file("s" + std::to_string(i), "mp3", "Old"));
        paths.push_back((music / ("s" + std::to_string(i) + ".mp3")).string());
    }
    f.app.state().write_wait = std::chrono::milliseconds(200);
    auto other = open_library_db(f.app.state().db_path.string());
    ASSERT_TRUE(other);
    struct Hold {
        db::Connection* other;
        bool held = false;
    } hold{&*other};
    // Called on the edit's thread after each commit of the shared connection, once SQLite has
    // let the write lock go: the other program takes it the moment the third song is done.
    const auto after_commit = [](void* arg, sqlite3*, const char*, int) -> int {
        auto* h = static_cast<Hold*>(arg);
        if (h->held) return SQLITE_OK;
        const auto done =
            h->other->query_int("SELECT COUNT(*) FROM tag_backups WHERE pending IS NULL");
        if (done && *done == kBefore)
            h->held = static_cast<bool>(h->other->exec("BEGIN IMMEDIATE"));
        return SQLITE_OK;
    };
    sqlite3_wal_hook(f.app.state().lock_db()->raw(), after_commit, &hold);

    const Json report = f.ok("write_tags", {{"songIds", ids}, {"patch", {{"title", "New"}}}});
    // The shared connection's own hooks again.
    report_commits(*f.app.state().lock_db(), f.app.state().commits);
    ASSERT_TRUE(hold.held) << report.dump();
    const std::string busy =
        "Another program is changing the library; try again once it has finished";
    EXPECT_EQ(report["written"], kBefore) << report.dump();
    EXPECT_EQ(report["writtenPaths"],
              Json(std::vector<std::string>(paths.begin(), paths.begin() + kBefore)));
    Json failed = Json::array();
    for (int i = kBefore; i < kSongs; ++i) failed.push_back({{"path", paths[i]}, {"error", busy}});
    EXPECT_EQ(report["failed"], failed);
    EXPECT_EQ(report.value("note", ""),
              "The library does not show the new tags yet: another program is changing it. They "
              "show after the next scan, or after another edit.");
    for (int i = 0; i < kSongs; ++i)
        EXPECT_EQ(file_title("s" + std::to_string(i) + ".mp3"), i < kBefore ? "New" : "Old") << i;

    ASSERT_TRUE(other->exec("ROLLBACK"));
    EXPECT_EQ(f.ok("tag_undo_available"), true);
    EXPECT_EQ(f.ok("undo_tag_edit"), kBefore);
    for (int i = 0; i < kSongs; ++i)
        EXPECT_EQ(file_title("s" + std::to_string(i) + ".mp3"), "Old") << i;
    EXPECT_EQ(catalogue_title(ids[0]), "Old");
}

// The other program holds the lock from before the edit: nothing is written, and every song
// says why.
TEST_F(TagWriter, AnEditThatFindsTheLibraryLockedWritesNothingAndSaysWhy) {
    const int64_t a = song_file("a", "mp3", "A");
    const int64_t b = song_file("b", "flac", "B");
    f.app.state().write_wait = std::chrono::milliseconds(200);
    auto other = open_library_db(f.app.state().db_path.string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    const Json report = f.ok("write_tags", {{"songIds", {a, b}}, {"patch", {{"title", "New"}}}});
    const std::string busy =
        "Another program is changing the library; try again once it has finished";
    EXPECT_EQ(report,
              Json::parse(R"({"written":0,"writtenPaths":[],"failed":[{"path":")" +
                          (music / "a.mp3").string() + R"(","error":")" + busy + R"("},{"path":")" +
                          (music / "b.flac").string() + R"(","error":")" + busy + R"("}]})"));
    EXPECT_EQ(file_title("a.mp3"), "A");
    EXPECT_EQ(file_title("b.flac"), "B");
    ASSERT_TRUE(other->exec("ROLLBACK"));
}

// Another program takes the library's write lock at some point of an undo and holds it for longer
// than a write waits. The undo never answers a bare "database is locked": it says what it put
// back and what not, tries no song after the lock was met, and tells a re-read that could not go
// in beside what it did. Files put back stay put back, and the step keeps what is left, so that an
// undo once the other program is done finishes it (a song put back twice is harmless).
TEST_F(TagWriter, AnUndoThatMeetsALongLockSaysWhatItPutBack) {
    constexpr int kSongs = 4;
    const std::string busy =
        "another program is changing the library; try again once it has finished";
    const std::string not_shown =
        "The library does not show the restored tags yet: another program is changing it. They "
        "show after the next scan.";
    struct Hold {
        TagWriter* test;
        db::Connection* other;
        bool (*when)(Hold&);  // whether the other program takes the lock now
        bool held = false;
    };
    const struct {
        const char* name;
        bool (*when)(Hold&);
        std::string answer;
        int restored;  // songs put back before the lock was met, in path order
        int retried;   // what the undo answers once the other program is done
        // The first songs whose new titles the catalogue still shows after that undo (read
        // back by neither undo: the next scan does).
        int unread;
    } cases[] = {
        {"held from the start", [](Hold&) { return true; },
         "Another program is changing the library; try again once it has finished", 0, kSongs, 0},
        {"taken once the first song is put back",
         [](Hold& h) { return h.test->file_title("s0.mp3") == "Old"; },
         "Restored the original tags of 1 song, but not of the other 3: " + busy +
             ". The library does not show the restored tags yet; they show after the next scan.",
         1, kSongs, 0},
        // Every song is back in its file, but the step is still there for the last one.
        {"taken once the last song is put back",
         [](Hold& h) { return h.test->file_title("s3.mp3") == "Old"; },
         "Restored the original tags of 4 songs, but could not finish the undo: " + busy +
             ". The library does not show the restored tags yet; they show after the next scan.",
         kSongs, 1, 3},
        {"taken before the re-read",
         [](Hold& h) {
             const auto rows = h.other->query_int("SELECT COUNT(*) FROM tag_backups");
             return rows && *rows == 0;
         },
         "Restored the original tags of 4 songs. " + not_shown, kSongs, 0, kSongs},
    };
    f.app.state().write_wait = std::chrono::milliseconds(200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> ids;
        for (int i = 0; i < kSongs; ++i)
            ids.push_back(song_file("s" + std::to_string(i), "mp3", "Old"));
        const auto before = read_file_tags(music / "s0.mp3");
        ASSERT_TRUE(before);
        f.ok("write_tags", {{"songIds", ids}, {"patch", {{"title", "New"}}}});

        auto other = open_library_db(f.app.state().db_path.string());
        ASSERT_TRUE(other);
        Hold hold{this, &*other, c.when};
        // Called on the undo's thread as each statement of the shared connection starts.
        const auto on_statement = [](unsigned, void* arg, void*, void*) -> int {
            auto* h = static_cast<Hold*>(arg);
            if (!h->held && h->when(*h))
                h->held = static_cast<bool>(h->other->exec("BEGIN IMMEDIATE"));
            return 0;
        };
        sqlite3* shared = f.app.state().lock_db()->raw();
        sqlite3_trace_v2(shared, SQLITE_TRACE_STMT, on_statement, &hold);
        f.events.clear();
        const std::string answer = f.err("undo_tag_edit");
        sqlite3_trace_v2(shared, 0, nullptr, nullptr);
        ASSERT_TRUE(hold.held);
        EXPECT_EQ(answer, c.answer);
        for (int i = 0; i < kSongs; ++i)
            EXPECT_EQ(file_title("s" + std::to_string(i) + ".mp3"),
                      std::string(i < c.restored ? "Old" : "New"))
                << i;
        EXPECT_EQ(f.events.count("library-changed"), c.restored > 0 ? 1u : 0u);

        ASSERT_TRUE(other->exec("ROLLBACK"));
        EXPECT_EQ(f.ok("tag_undo_available"), c.retried > 0);
        EXPECT_EQ(f.ok("undo_tag_edit"), c.retried);
        for (int i = 0; i < kSongs; ++i) {
            EXPECT_EQ(file_title("s" + std::to_string(i) + ".mp3"), "Old") << i;
            EXPECT_EQ(catalogue_title(ids[i]), std::string(i < c.unread ? "New" : "Old")) << i;
        }
        EXPECT_EQ(read_file_tags(music / "s0.mp3")->fields, before->fields);
        EXPECT_EQ(count("SELECT COUNT(*) FROM tag_backups"), 0);
        auto db = f.app.state().lock_db();
        ASSERT_TRUE(db->execute("DELETE FROM songs"));
    }
}

TEST_F(TagWriter, BadArgumentsGetTheReadersTexts) {
    EXPECT_EQ(f.err("write_tags", {{"patch", Json::object()}}),
              "invalid args `songIds` for command `write_tags`: command write_tags missing "
              "required key songIds");
    EXPECT_EQ(f.err("write_tags", {{"songIds", {1}}}),
              "invalid args `patch` for command `write_tags`: command write_tags missing required "
              "key patch");
    EXPECT_EQ(f.err("write_tags", {{"songIds", "x"}, {"patch", nullptr}}),
              "invalid args `songIds` for command `write_tags`: invalid type: string \"x\", "
              "expected a sequence");
    EXPECT_EQ(f.err("write_tags", {{"songIds", {1}}, {"patch", nullptr}}),
              "invalid args `patch` for command `write_tags`: invalid type: null, expected struct "
              "TagPatch");
    EXPECT_EQ(f.err("read_tags", {{"songId", 42}}), "Song not found");
    EXPECT_EQ(f.err("cleanup_apply", {{"changes", {{{"songId", 1}}}}}),
              "invalid args `changes` for command `cleanup_apply`: missing field `path`");
}

TEST_F(TagWriter, UndoWalksTheBatchesBackNewestFirst) {
    const int64_t a = song_file("a", "mp3", "A");
    const int64_t b = song_file("b", "flac", "B");
    const fs::path image = music / "cover.png";
    write_file(image, png_bytes());
    EXPECT_EQ(f.ok("tag_undo_available"), false);

    f.ok("write_tags", {{"songIds", {a, b}}, {"patch", {{"title", "First"}}}});
    f.ok("write_tags", {{"songIds", {a}},
                        {"patch", {{"albumArtist", "Various"}, {"artworkPath", image.string()}}}});
    f.ok("write_tags", {{"songIds", {a, b}}, {"patch", {{"year", ""}, {"title", "Third"}}}});
    EXPECT_EQ(f.ok("tag_undo_available"), true);
    EXPECT_EQ(read_file_tags(music / "a.mp3")->fields.year, std::nullopt);

    f.events.clear();
    EXPECT_EQ(f.ok("undo_tag_edit"), 2);
    EXPECT_EQ(file_title("a.mp3"), "First");
    EXPECT_EQ(read_file_tags(music / "b.flac")->fields.year, 1999);
    EXPECT_EQ(catalogue_title(a), "First");
    EXPECT_EQ(f.events.count("library-changed"), 1u);

    EXPECT_EQ(f.ok("undo_tag_edit"), 1);
    auto tags = read_file_tags(music / "a.mp3");
    EXPECT_FALSE(tags->fields.album_artist);
    EXPECT_FALSE(tags->fields.has_artwork) << "the cover the edit added is removed";

    EXPECT_EQ(f.ok("undo_tag_edit"), 2);
    EXPECT_EQ(file_title("a.mp3"), "A");
    EXPECT_EQ(file_title("b.flac"), "B");
    EXPECT_EQ(catalogue_title(b), "B");
    EXPECT_EQ(f.ok("tag_undo_available"), false);
    EXPECT_EQ(f.ok("undo_tag_edit"), 0);

    // A new batch after the undos takes the number 1 again.
    f.ok("write_tags", {{"songIds", {a}}, {"patch", {{"title", "Again"}}}});
    EXPECT_EQ(count("SELECT MAX(batch_id) FROM tag_backups"), 1);
}

TEST_F(TagWriter, UndoPutsAStoredCoverBack) {
    const int64_t a = song_file("a", "m4a", "A");
    ASSERT_TRUE(
        write_file_tags(music / "a.m4a", TagPatch{}, CoverInstruction::set_bytes(png_bytes('o'))));
    f.ok("write_tags", {{"songIds", {a}}, {"patch", {{"clearArtwork", true}}}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag_backups WHERE cover IS NOT NULL"), 1);
    EXPECT_FALSE(read_file_tags(music / "a.m4a")->cover);
    EXPECT_EQ(f.ok("undo_tag_edit"), 1);
    EXPECT_EQ(read_file_tags(music / "a.m4a")->cover, png_bytes('o'));
}

// A song that cannot be put back fails the undo after the others were restored, and the step is
// used up so that the older ones stay reachable.
TEST_F(TagWriter, AFailedUndoRestoresTheOthersAndKeepsOlderStepsReachable) {
    const int64_t a = song_file("a", "mp3", "A");
    const int64_t b = song_file("b", "mp3", "B");
    const int64_t c = song_file("c", "mp3", "C");
    f.ok("write_tags", {{"songIds", {a, b, c}}, {"patch", {{"title", "X"}}}});
    f.ok("write_tags", {{"songIds", {a, b, c}}, {"patch", {{"title", "Y"}}}});
    const std::string b_bytes = file_bytes(music / "b.mp3");
    fs::remove(music / "b.mp3");
    f.events.clear();
    EXPECT_EQ(f.err("undo_tag_edit"),
              "Restored the original tags of 2 songs, but not of " + (music / "b.mp3").string() +
                  ": Can't read tags: No such file or directory (os error 2)");
    EXPECT_EQ(file_title("a.mp3"), "X");
    EXPECT_EQ(file_title("c.mp3"), "X");
    EXPECT_EQ(catalogue_title(c), "X");
    EXPECT_EQ(f.events.count("library-changed"), 1u);
    EXPECT_EQ(f.ok("tag_undo_available"), true);

    write_file(music / "b.mp3", b_bytes);
    EXPECT_EQ(f.ok("undo_tag_edit"), 3);
    for (const auto& [name, title] : {std::pair{"a.mp3", "A"}, {"b.mp3", "B"}, {"c.mp3", "C"}})
        EXPECT_EQ(file_title(name), title) << name;
    EXPECT_EQ(f.ok("tag_undo_available"), false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag_backups"), 0);
}

TEST_F(TagWriter, UndoRefusesAFileThatNowBelongsToAnotherSong) {
    const int64_t a = song_file("a", "mp3", "A");
    f.ok("write_tags", {{"songIds", {a}}, {"patch", {{"title", "X"}}}});
    {
        auto db = f.app.state().lock_db();
        ASSERT_TRUE(db->execute("UPDATE songs SET path = '/moved/a.mp3' WHERE id = ?1", {a}));
    }
    add_song(music / "a.mp3");
    EXPECT_EQ(f.err("undo_tag_edit"), "That file now belongs to another song");
    EXPECT_EQ(file_title("a.mp3"), "X");
    EXPECT_EQ(f.ok("tag_undo_available"), false) << "the step is used up";
}

TEST_F(TagWriter, UndoLeavesFieldsTheEditDidNotChange) {
    const fs::path p = copy_plain(music.path(), "a", "flac");
    {
        TagLib::FLAC::File file(p.c_str());
        auto* c = file.xiphComment(true);
        c->addField("TITLE", "A");
        c->addField("DATE", "1999-05-01");
        c->addField("ARTIST", "One");
        c->addField("ARTIST", "Two", false);
        ASSERT_TRUE(file.save());
    }
    const int64_t a = add_song(p);
    f.ok("write_tags", {{"songIds", {a}}, {"patch", {{"title", "X"}}}});
    EXPECT_EQ(f.ok("undo_tag_edit"), 1);
    TagLib::FLAC::File file(p.c_str());
    const auto& map = file.xiphComment()->fieldListMap();
    EXPECT_EQ(map["TITLE"].toString().to8Bit(true), "A");
    EXPECT_EQ(map["DATE"].toString().to8Bit(true), "1999-05-01");
    EXPECT_EQ(map["ARTIST"].size(), 2u);
}

TEST_F(TagWriter, CleanupApplyWritesTheCataloguesFile) {
    const int64_t a = song_file("a", "mp3", "Song (www.example.com)");
    const int64_t b = song_file("b", "flac", "Other - 320 kbps");
    {
        auto db = f.app.state().lock_db();  // the catalogue as a scan would have read the files
        ASSERT_TRUE(
            db->execute("UPDATE songs SET title = 'Song (www.example.com)' WHERE id = ?1", {a}));
        ASSERT_TRUE(db->execute("UPDATE songs SET title = 'Other - 320 kbps' WHERE id = ?1", {b}));
    }
    Json changes = f.ok("cleanup_preview", {{"songIds", {a, b}}});
    ASSERT_EQ(changes.size(), 2u) << changes.dump();
    EXPECT_EQ(changes[0]["new"], "Song");
    EXPECT_EQ(changes[1]["new"], "Other");
    changes[0]["path"] = "/not/the/song.mp3";
    changes.push_back(
        {{"songId", 999}, {"path", "/x"}, {"field", "title"}, {"old", "x"}, {"new", "Nobody"}});
    EXPECT_EQ(f.ok("cleanup_apply", {{"changes", changes}}).dump(), R"({"written":2,"failed":[]})");
    EXPECT_EQ(file_title("a.mp3"), "Song");
    EXPECT_EQ(file_title("b.flac"), "Other");
    EXPECT_FALSE(fs::exists("/not/the/song.mp3"));
    EXPECT_EQ(catalogue_title(a), "Song");
    EXPECT_EQ(f.ok("cleanup_preview", {{"songIds", {a, b}}}), Json::array());
    EXPECT_EQ(f.ok("undo_tag_edit"), 2);
    EXPECT_EQ(file_title("a.mp3"), "Song (www.example.com)");
}

// While another program holds a write transaction, a tag write, a clean-up apply and an undo wait
// for it without holding the shared connection: the page's reads are answered meanwhile. Each
// then goes in once the other program commits.
TEST_F(TagWriter, AnEditWaitingForAnotherWriterHoldsNoRead) {
    const int64_t a = song_file("a", "mp3", "A");
    const int64_t b = song_file("b", "flac", "B (www.example.com)");
    {
        auto db = f.app.state().lock_db();
        ASSERT_TRUE(
            db->execute("UPDATE songs SET title = 'B (www.example.com)' WHERE id = ?1", {b}));
    }
    const std::string b_path = (music / "b.flac").string();
    const struct {
        const char* command;
        Json args;
        const char* file;
        const char* title;  // the file's title once the edit went in
    } edits[] = {
        {"write_tags", {{"songIds", {a}}, {"patch", {{"title", "New"}}}}, "a.mp3", "New"},
        {"cleanup_apply",
         {{"changes",
           {{{"songId", b},
             {"path", b_path},
             {"field", "title"},
             {"old", "B (www.example.com)"},
             {"new", "B"}}}}},
         "b.flac",
         "B"},
        {"undo_tag_edit", Json::object(), "b.flac", "B (www.example.com)"},
    };
    auto other = open_library_db(f.app.state().db_path.string());
    ASSERT_TRUE(other);
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.command);
        const std::optional<std::string> before = file_title(edit.file);
        auto tx = db::Transaction::begin(*other);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(other->exec("UPDATE songs SET play_count = play_count + 1"));
        SleepWatch pauses;
        std::optional<CommandAnswer> written;  // both set under the watch's lock
        std::optional<CommandAnswer> read;
        ASSERT_TRUE(f.app.dispatch(edit.command, edit.args, [&](CommandAnswer answer) {
            pauses.notify([&] { written = std::move(answer); });
        }));
        ASSERT_TRUE(pauses.wait([&] { return written.has_value(); }))
            << "the edit did not wait for the other writer";
        ASSERT_TRUE(f.app.dispatch("songs_count", Json::object(), [&](CommandAnswer answer) {
            pauses.notify([&] { read = std::move(answer); });
        }));
        // The read answers while the edit still waits: the other writer has not committed.
        ASSERT_TRUE(pauses.wait_until([&] { return read.has_value() || written.has_value(); }));
        EXPECT_FALSE(written.has_value()) << "the read waited for the edit";
        ASSERT_TRUE(pauses.wait_until([&] { return read.has_value(); }));
        EXPECT_TRUE(read->ok) << *read->json_text();
        EXPECT_EQ(file_title(edit.file), before);
        ASSERT_TRUE(tx->commit());
        ASSERT_TRUE(pauses.wait_until([&] { return written.has_value(); }));
        EXPECT_TRUE(written->ok) << *written->json_text();
        EXPECT_EQ(file_title(edit.file), edit.title);
    }
}

}  // namespace
}  // namespace zunavo
