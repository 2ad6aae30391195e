// A tag write killed between replacing a song and finishing its backup row: after the library is
// opened again, the song either kept its old tags and has no undo step, or has its new tags with
// an undo step that puts the old ones back, and the catalogue shows what the file holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "app/app.h"
#include "core/app_state.h"
#include "core/schema.h"
#include "platform/file_replacement.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "tag_fixtures.h"
#include "tags/tag_file.h"
#include "tags/tag_writer.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using platform::ReplacementStep;

// The program over one data folder, opened and closed again as a restart does.
struct Library {
    TempDir dir;
    FakeShell shell;
    RecordingSink events;
    std::optional<App> app;

    DataPaths paths() const { return data_paths_in(dir); }
    void open() {
        app.emplace(events, shell);
        ASSERT_TRUE(app->setup(paths()));
    }
    void close() { app.reset(); }

    Json ok(const std::string& name, Json args = Json::object()) {
        return command_ok(*app, name, std::move(args));
    }
    int64_t add_song(const fs::path& path, const std::string& title) {
        auto db = app->state().lock_db();
        EXPECT_TRUE(db->execute(
            "INSERT INTO songs (path, title, artist, date_added) VALUES (?1, ?2, 'a', 0)",
            {path.string(), title}));
        return db->last_insert_rowid();
    }
    int64_t count(const std::string& sql) {
        auto db = app->state().lock_db();
        return *db->query_int(sql);
    }
    std::string catalogue_title(int64_t id) {
        auto db = app->state().lock_db();
        auto v = db->query_value("SELECT title FROM songs WHERE id = ?1", {id});
        return v ? std::get<std::string>(*v) : "?";
    }
};

std::optional<std::string> file_title(const fs::path& song) {
    auto r = read_file_tags(song);
    return r ? r->fields.title : std::nullopt;
}

// Runs the tag writer on one song in a child process of its own, with no library open in this
// one, and kills the child (SIGKILL) at `step` of the song's replacement. Answers the child's
// wait status.
int write_killed_at(const Library& lib, int64_t id, const fs::path& song, ReplacementStep step) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const fs::path db_path = lib.paths().data_dir / "library.db";
        auto conn = open_library_db(db_path);
        if (!conn) ::_exit(2);
        AppState state(db_path, lib.paths().local_dir / "artwork", lib.paths().cache_dir,
                       std::move(conn).value());
        RecordingSink sink;
        platform::set_replacement_hook([&](ReplacementStep s) {
            if (s == step) ::raise(SIGKILL);
        });
        TagPatch patch;
        patch.title = "New";
        const auto report =
            apply_tag_patch(state, sink, {{id, song.string(), patch}},
                            [](AppState&, const std::vector<SongPath>&) { return Status{}; });
        ::_exit(report ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(TagBackupCrash, TheSongHasItsUndoStepExactlyWhenItWasReplaced) {
    struct Case {
        ReplacementStep step;
        bool replaced;  // whether the song had its new file when the process died
    };
    const Case cases[] = {
        {ReplacementStep::Changed, false},  // the copy was still being made
        {ReplacementStep::Flushed, false},  // the copy was whole but not yet in the song's place
        {ReplacementStep::Renamed, true},   // the song was replaced; its row was not yet done
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("step " + std::to_string(static_cast<int>(c.step)));
        Library lib;
        TempDir music;
        const fs::path a = copy_plain(music.path(), "a", "mp3");
        const fs::path b = copy_plain(music.path(), "b", "flac");
        for (const auto& [song, title] : {std::pair{a, "A"}, {b, "B"}}) {
            TagPatch p;
            p.title = title;
            ASSERT_TRUE(write_file_tags(song, p, {}));
        }
        lib.open();
        const int64_t a_id = lib.add_song(a, "A");
        const int64_t b_id = lib.add_song(b, "B");
        lib.close();

        const int status = write_killed_at(lib, a_id, a, c.step);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(file_title(a), c.replaced ? "New" : "A");

        lib.open();
        EXPECT_EQ(lib.count("SELECT COUNT(*) FROM tag_backups WHERE pending IS NOT NULL"),
                  c.step == ReplacementStep::Changed ? 0 : 1)
            << "the row is stored before the song is replaced";
        EXPECT_EQ(lib.ok("tag_undo_available"), c.replaced);
        // The next write finds the song as it was left, catalogue included.
        lib.ok("write_tags", {{"songIds", {b_id}}, {"patch", {{"title", "B2"}}}});
        EXPECT_EQ(lib.catalogue_title(a_id), c.replaced ? "New" : "A");

        EXPECT_EQ(lib.ok("undo_tag_edit"), 1);
        EXPECT_EQ(file_title(b), "B");
        EXPECT_EQ(lib.ok("tag_undo_available"), c.replaced);
        if (c.replaced) {
            EXPECT_EQ(lib.ok("undo_tag_edit"), 1);
            EXPECT_EQ(lib.catalogue_title(a_id), "A");
        }
        EXPECT_EQ(file_title(a), "A");
        EXPECT_EQ(lib.ok("undo_tag_edit"), 0);
        EXPECT_EQ(lib.ok("tag_undo_available"), false);
        EXPECT_EQ(lib.count("SELECT COUNT(*) FROM tag_backups"), 0);
        lib.close();
    }
}

}  // namespace
}  // namespace zunavo
