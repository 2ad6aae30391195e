/*
 * Runs the copy_songs_to_clipboard command through an AppFixture and checks both the files staged
 * on disk and the paths the shell was handed. SetUp writes three small song files with their
 * library rows; the tests then copy by song id, compare the returned counts and look into the
 * staging folder. The cases go from a normal staged copy, through the fallback to the original
 * files, to requests that fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/app_state.h"
#include "export/clipboard_copy.h"
#include "support/app_fixture.h"
#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::LibraryBuilder;
using testing::read_file;

// Equal numbers show that two paths reach one file and not a copy of its contents. A failed stat
// gives 0, so compare against a file known to exist.
ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct ClipboardTest : ::testing::Test {
    AppFixture f;
    fs::path music = f.dir / "music";
    fs::path root;
    std::vector<int64_t> ids;
    std::vector<std::string> paths;

    void SetUp() override {
        ASSERT_TRUE(f.setup());
        root = clipboard_staging_root(f.app.state());
        fs::create_directories(music);
        auto db = f.app.state().lock_db();
        LibraryBuilder b(*db);
        // Song i sits at index i - 1 of ids and paths: ids[0] is t1.ogg, titled "Song 1".
        for (int i = 1; i <= 3; ++i) {
            const fs::path p = music / ("t" + std::to_string(i) + ".ogg");
            std::ofstream(p) << "audio " << i;
            paths.push_back(p.string());
            ids.push_back(b.song({.path = p.string(),
                                  .title = "Song " + std::to_string(i),
                                  .artist = "A",
                                  .duration = 60}));
        }
    }
    Json copy(const std::vector<int64_t>& songs, const std::string& name) {
        return f.ok("copy_songs_to_clipboard", {{"songIds", songs}, {"name", name}});
    }
    // The process's own staging folder, made at its first copy.
    fs::path own() {
        // Empty until a staging folder has been made. The guard is dropped on return and the path
        // handed out by value, so a later command can take the lock.
        auto staging = f.app.state().clipboard_staging.lock();
        return *staging ? (*staging)->path() : fs::path();
    }
};

TEST_F(ClipboardTest, StagesNumberedLinksAndAPlaylistBesideTheArtwork) {
    EXPECT_EQ(root, f.dir / "local/clipboard");
    // A repeated song keeps its own place: ids[0] is staged as both 01 and 03 and counts twice in
    // "files".
    const Json r = copy({ids[0], ids[1], ids[0]}, "Mix: Tape");
    EXPECT_EQ(r, (Json{{"files", 3}, {"numbered", true}}));
    EXPECT_EQ(own().parent_path(), root);
    const fs::path folder = own() / "Mix_ Tape";
    EXPECT_EQ(f.shell.clipboard, std::vector<fs::path>{folder});
    EXPECT_EQ(inode(folder / "01 - Song 1.ogg"), inode(paths[0]));
    EXPECT_EQ(inode(folder / "02 - Song 2.ogg"), inode(paths[1]));
    EXPECT_EQ(inode(folder / "03 - Song 1.ogg"), inode(paths[0]));
    EXPECT_EQ(read_file(folder / "Mix_ Tape.m3u"),
              "#EXTM3U\n#EXTINF:60,A - Song 1\n01 - Song 1.ogg\n#EXTINF:60,A - Song 2\n"
              "02 - Song 2.ogg\n#EXTINF:60,A - Song 1\n03 - Song 1.ogg\n");

    // The next copy replaces the staged folder, whatever its name; an empty name is Untitled.
    EXPECT_EQ(copy({ids[2]}, ""), (Json{{"files", 1}, {"numbered", true}}));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(own() / "Untitled/Untitled.m3u"));
    EXPECT_TRUE(fs::exists(own() / "Untitled/01 - Song 3.ogg"));
}

TEST_F(ClipboardTest, FallsBackToTheSongsOwnFilesWhenALinkFails) {
    // With its source gone the second song can't be linked. One failed link gives up the whole
    // staged set, and all three original paths go to the clipboard, the missing one included.
    fs::remove(paths[1]);
    const Json r = copy(ids, "Set");
    EXPECT_EQ(r, (Json{{"files", 3}, {"numbered", false}}));
    EXPECT_EQ(f.shell.clipboard, (std::vector<fs::path>{paths[0], paths[1], paths[2]}));
    EXPECT_FALSE(own().empty());
    EXPECT_FALSE(fs::exists(own()));
}

TEST_F(ClipboardTest, FailuresLeaveTheClipboardAlone) {
    EXPECT_EQ(f.err("copy_songs_to_clipboard", {{"songIds", Json::array()}, {"name", "x"}}),
              "Nothing to copy");
    // An id without a library row gets the same answer as an empty list.
    EXPECT_EQ(f.err("copy_songs_to_clipboard", {{"songIds", {12345}}, {"name", "x"}}),
              "Nothing to copy");
    EXPECT_TRUE(f.shell.clipboard.empty());

    f.shell.clipboard_error = "no window system";
    EXPECT_EQ(f.err("copy_songs_to_clipboard", {{"songIds", ids}, {"name", "Set"}}),
              "Couldn't put the files on the clipboard");
    // The staged folder stays until the next copy or start-up.
    EXPECT_TRUE(fs::exists(own() / "Set/Set.m3u"));

    // A file is in the way of the process's staging folder.
    f.shell.clipboard_error.reset();
    const fs::path staging = own();
    fs::remove_all(staging);
    std::ofstream(staging) << "x";
    // The staging folder is removed first (a file too), so the copy still succeeds.
    EXPECT_EQ(copy(ids, "Set"), (Json{{"files", 3}, {"numbered", true}}));
}

}  // namespace
}  // namespace zunavo
