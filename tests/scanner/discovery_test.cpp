// Finding audio files: extensions, hidden names, links and loops, names that are not UTF-8.
#include <gtest/gtest.h>

#include <algorithm>

#include "scanner/discovery.h"
#include "scanner_fixtures.h"

namespace zunavo::scanner {
namespace {

using zunavo::testing::TempDir;
using zunavo::testing::write_file;
namespace fs = std::filesystem;

TEST(IsAudioFile, ExtensionsAndHiddenNames) {
    for (const char* yes : {"/m/Track.MP3", "/m/b.FLAC", "/m/c.Aif", "/m/.music/x.mp3", "/m/d.aiff",
                            "/m/e.m4a", "/m/f.aac", "/m/g.wav", "/m/h.ogg", "rel.mp3"})
        EXPECT_TRUE(is_audio_file(yes)) << yes;
    for (const char* no : {"/m/.hidden.mp3", "/m/notes.txt", "/m/mp3", "/m/.mp3", "/m/x.mp3.part",
                           "/m/x.opus", "/m/..", "/m/x."})
        EXPECT_FALSE(is_audio_file(no)) << no;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(CollectAudioFiles, FollowsLinksOnceAndSkipsWhatItCannotStore) {
    TempDir t;
    const fs::path music = t / "music";
    write_file(music / "a.mp3", "x");
    write_file(music / "Album" / "b.flac", "x");
    write_file(music / "Album" / "cover.jpg", "x");
    write_file(music / ".music" / "c.ogg", "x");
    write_file(music / std::string("bad\xff.mp3"), "x");             // not UTF-8: skipped
    write_file(music / std::string("dir\xfe") / "inside.mp3", "x");  // folder not UTF-8
    write_file(t / "elsewhere" / "linked.wav", "x");
    fs::create_directory_symlink(t / "elsewhere", music / "Linked");
    fs::create_directory_symlink(music, music / "Album" / "loop");  // back to an ancestor
    fs::create_symlink(t / "nothing.mp3", music / "dangling.mp3");
    fs::create_symlink(music / "a.mp3", music / "alias.mp3");
    fs::create_directory(music / "folder.mp3");  // a folder, not a file

    const std::string m = music.string();
    EXPECT_EQ(sorted(collect_audio_files(m)),
              sorted({m + "/a.mp3", m + "/Album/b.flac", m + "/.music/c.ogg",
                      m + "/Linked/linked.wav", m + "/alias.mp3"}));
}

TEST(CollectAudioFiles, DepthFirstAndMissingFolders) {
    TempDir t;
    const fs::path music = t / "music";
    write_file(music / "A" / "1" / "x.mp3", "x");
    write_file(music / "A" / "y.mp3", "x");
    const auto files = collect_audio_files(music.string());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(collect_audio_files((t / "missing").string()).empty());
    EXPECT_TRUE(collect_audio_files((music / "A" / "y.mp3").string()).empty());

    // Folders that do not exist add nothing; a file under two listed folders is listed twice.
    const auto walked =
        walk_library_folders({(t / "gone").string(), music.string(), (music / "A" / "1").string()});
    EXPECT_EQ(walked.size(), 3u);
    EXPECT_EQ(walked.back(), (music / "A" / "1" / "x.mp3").string());
}

// The folders of a tree are listed side by side, yet the files come in the one depth-first
// order of the listings: each folder's entries as the file system lists them, a folder's
// files where the folder comes.
TEST(CollectAudioFiles, ParallelListingKeepsTheDepthFirstOrder) {
    TempDir t;
    const fs::path music = t / "music";
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) {
            const fs::path album =
                music / ("Artist " + std::to_string(a)) / ("Album " + std::to_string(b));
            for (int n = 0; n < 4; ++n) write_file(album / (std::to_string(n) + ".mp3"), "x");
            write_file(album / "Disc 2" / "1.flac", "x");
            write_file(album / "cover.jpg", "x");
            write_file(music / ("Artist " + std::to_string(a)) / (std::to_string(b) + ".ogg"), "x");
        }
    std::vector<std::string> expected;
    for (const auto& e : fs::recursive_directory_iterator(music))
        if (e.is_regular_file() && is_audio_file(e.path().string()))
            expected.push_back(e.path().string());
    ASSERT_EQ(expected.size(), 6u * 6u * 6u);
    EXPECT_EQ(collect_audio_files(music.string()), expected);
}

}  // namespace
}  // namespace zunavo::scanner
