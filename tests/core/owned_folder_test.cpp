#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/owned_folder.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// What a start finds under the shared folder, and what it leaves: the folder of an owner that
// still runs, and nothing of an owner that ended or of no owner at all.
TEST(OwnedFolder, AStartRemovesWhatNoRunningOwnerHolds) {
    testing::TempDir dir;
    const fs::path root = dir / "playback";

    std::optional<OwnedFolder> live;
    {
        auto claimed = OwnedFolder::claim(root);
        ASSERT_TRUE(claimed);
        live.emplace(std::move(*claimed));
    }
    EXPECT_EQ(live->path().parent_path(), root);
    std::ofstream(live->path() / "00000000000000aa.wav") << "x";
    fs::path dead_path;
    {
        auto dead = OwnedFolder::claim(root);
        ASSERT_TRUE(dead);
        dead_path = dead->path();
        EXPECT_NE(dead_path, live->path());
        std::ofstream(dead_path / "00000000000000bb.wav") << "x";
        std::ofstream(dead_path / "00000000000000cc.partial") << "x";
    }
    struct Leftover {
        const char* what;
        std::string name;
        bool folder;
    };
    const std::vector<Leftover> leftovers = {
        {"a copy of an older version, loose in the shared folder", "00000000000000dd.wav", false},
        {"a folder whose lock file is gone", "77-0000abcd", true},
        {"a lock file whose folder is gone", "78-0000abcd.lock", false},
        {"a lock file not yet given its name by an owner that ended", ".79-0000abcd.lock", false},
    };
    for (const auto& l : leftovers) {
        if (l.folder) {
            fs::create_directories(root / l.name);
            std::ofstream(root / l.name / "00000000000000ee.wav") << "x";
        } else {
            std::ofstream(root / l.name) << "x";
        }
    }

    remove_unowned(root);

    const std::string live_name = live->path().filename();
    EXPECT_EQ(names_in(root), (std::vector<std::string>{live_name, live_name + ".lock"}));
    EXPECT_EQ(names_in(live->path()), std::vector<std::string>{"00000000000000aa.wav"});
    EXPECT_FALSE(fs::exists(dead_path));

    // Once the live owner ends too, its folder goes as well.
    live.reset();
    remove_unowned(root);
    EXPECT_TRUE(fs::is_empty(root));
}

TEST(OwnedFolder, ClaimFailsWhereTheFolderCannotBeMade) {
    testing::TempDir dir;
    std::ofstream(dir / "playback") << "a file in the way";
    EXPECT_FALSE(OwnedFolder::claim(dir / "playback"));
    // A missing shared folder is no error, and nothing is made.
    remove_unowned(dir / "missing");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace zunavo
