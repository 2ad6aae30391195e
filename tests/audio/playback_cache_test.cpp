/*
 * Fills temporary folders with files of chosen sizes and modification times, prunes them with
 * prune_playback_cache, and compares the names that remain. A table drives the order of deletion,
 * the cap and the kept copies; a second test covers sub-folders and a folder that does not exist.
 * Every case gets its own TempDir, so nothing left by one case can count towards the next one's
 * total.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "audio/playback_cache.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

struct Entry {
    const char* name;
    uint64_t size;
    int age;  // seconds before now: larger is older
};

struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::vector<const char*> keep;
    uint64_t cap;
    std::vector<std::string> left;
};

TEST(PrunePlaybackCache, OldestFirstWhileAboveTheCap) {
    const Case cases[] = {
        {"exactly at the cap: nothing goes",
         {{"a", 60, 30}, {"b", 40, 20}},
         {"b"},
         100,
         {"a", "b"}},
        {"one byte over: the oldest goes",
         {{"a", 60, 30}, {"b", 30, 20}, {"c", 11, 10}},
         {"c"},
         100,
         {"b", "c"}},
        {"the kept copy is oldest: the next one goes",
         {{"new", 60, 30}, {"b", 30, 20}, {"c", 11, 10}},
         {"new"},
         100,
         {"c", "new"}},
        {"the kept copy alone is above the cap", {{"big", 500, 10}}, {"big"}, 100, {"big"}},
        {"same time: the smaller goes first",
         {{"a", 50, 30}, {"b", 20, 30}, {"c", 60, 10}},
         {"c"},
         110,
         {"a", "c"}},
        {"copies in use are passed over",
         {{"cur", 50, 40}, {"next", 50, 30}, {"old", 50, 20}, {"new", 50, 10}},
         {"cur", "next", "new"},
         100,
         {"cur", "new", "next"}},
        {"deletes until the list ends",
         {{"a", 80, 30}, {"b", 80, 20}, {"new", 80, 10}},
         {"new"},
         10,
         {"new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto now = fs::file_time_type::clock::now();
        for (const auto& e : c.entries) {
            std::ofstream(dir / e.name, std::ios::binary) << std::string(e.size, 'x');
            // Set after the temporary stream has closed the file, because writing moves the
            // modification time. Sharing one `now` gives entries of equal age exactly equal times,
            // which the tie case relies on.
            fs::last_write_time(dir / e.name, now - std::chrono::seconds(e.age));
        }
        std::vector<fs::path> keep;
        for (const char* k : c.keep) keep.push_back(dir / k);
        // Kept copies count towards the total: in the third case 60 + 30 + 11 is 101, "new" is
        // passed over though oldest, and deleting "b" leaves 71.
        prune_playback_cache(dir.path(), keep, c.cap);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path()))
            left.push_back(e.path().filename());
        // A directory listing has no fixed order, so `left` in each case is written sorted by
        // name.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
    }
}

TEST(PrunePlaybackCache, SubFoldersStayAndAMissingFolderIsNoError) {
    TempDir dir;
    fs::create_directories(dir / "sub" / "inner");
    const auto now = fs::file_time_type::clock::now();
    // Set once "inner" exists, since creating it updates the time of "sub".
    fs::last_write_time(dir / "sub", now - std::chrono::hours(1));  // the oldest entry
    std::ofstream(dir / "a", std::ios::binary) << std::string(80, 'x');
    std::ofstream(dir / "b", std::ios::binary) << std::string(80, 'x');
    fs::last_write_time(dir / "a", now - std::chrono::seconds(20));
    // The two files make 160 bytes; deleting "a" leaves 80, under the cap.
    prune_playback_cache(dir.path(), {dir / "b"}, 100);
    EXPECT_TRUE(fs::exists(dir / "sub" / "inner"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_TRUE(fs::exists(dir / "b"));
    prune_playback_cache(dir / "absent", {}, 0);  // returns quietly
}

}  // namespace
}  // namespace zunavo
