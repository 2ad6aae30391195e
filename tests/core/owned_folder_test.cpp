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

// The shared folder deleted under a running owner (the user emptying the cache): claimed again,
// the folder has its lock once more, and a start of another process leaves what goes in it.
TEST(OwnedFolder, AFolderDeletedUnderItsOwnerIsClaimedAgainWithItsLock) {
    testing::TempDir dir;
    const fs::path root = dir / "cache" / "playback";
    auto claimed = OwnedFolder::claim(root);
    ASSERT_TRUE(claimed);
    OwnedFolder& owner = *claimed;
    const std::string name = owner.path().filename();

    struct Case {
        const char* what;
        fs::path deleted;
    } cases[] = {
        {"the whole shared folder", root},
        {"the shared folder's parent", dir / "cache"},
        {"the lock file alone", root / (name + ".lock")},
        {"the folder alone", owner.path()},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        if (!c.deleted.empty()) fs::remove_all(c.deleted);
        ASSERT_TRUE(owner.reclaim()) << c.what;
        std::ofstream(owner.path() / "00000000000000aa.wav") << "x";
        remove_unowned(root);  // as another process's start does
        EXPECT_EQ(names_in(root), (std::vector<std::string>{name, name + ".lock"})) << c.what;
        EXPECT_EQ(names_in(owner.path()), std::vector<std::string>{"00000000000000aa.wav"})
            << c.what;
    }
}

// An owner that ends leaves nothing of an empty folder; a folder with content stays, locked no
// more, for the next start to remove.
TEST(OwnedFolder, AnEmptyFolderGoesWithItsOwner) {
    struct Case {
        const char* what;
        bool content;
        std::vector<std::string> left;
    } cases[] = {
        {"empty", false, {}},
        {"with a copy", true, {"F", "F.lock"}},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const fs::path root = dir / "playback";
        std::string name;
        {
            auto claimed = OwnedFolder::claim(root);
            ASSERT_TRUE(claimed);
            name = claimed->path().filename();
            if (c.content) std::ofstream(claimed->path() / "00000000000000aa.wav") << "x";
        }
        std::vector<std::string> left;
        for (const auto& n : c.left) left.push_back(n == "F" ? name : name + ".lock");
        EXPECT_EQ(names_in(root), left) << c.what;
        remove_unowned(root);
        EXPECT_TRUE(fs::is_empty(root)) << c.what;
    }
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
