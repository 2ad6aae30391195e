/*
 * Follows a FileReplacement from begin to its end. begin makes a copy in the file's own directory,
 * writes go to that copy through fd(), and commit puts it in the file's place; destroying the
 * object without a commit removes the copy. The second test covers copies left by a crash, which
 * remove_replacement_leftover may delete only when the name fits and no live replacement holds the
 * file.
 */
#include "platform/file_replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/file_read.h"
#include "support/temp_dir.h"

namespace zunavo::platform {
namespace {

namespace fs = std::filesystem;
using zunavo::testing::read_file;
using zunavo::testing::TempDir;

// Counts what the directory holds, so a temporary copy left behind shows up as a second entry.
size_t entries(const fs::path& dir) {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(FileReplacement, TheFileChangesOnlyAtCommitAndKeepsItsMode) {
    TempDir dir;
    const fs::path file = dir / "song.flac";
    std::ofstream(file) << "old content";
    ::chmod(file.c_str(), 0604);
    auto source = ReadOnlyFile::open(file);
    ASSERT_TRUE(source);
    {
        auto r = FileReplacement::begin(file, source->fd());
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(read_file(r->temp_path()), "old content") << "the copy starts as the file";
        // Only the first three bytes are overwritten; " content" comes from the copy, which makes
        // the result "new content".
        ASSERT_EQ(::pwrite(r->fd(), "new", 3, 0), 3);
        EXPECT_EQ(read_file(file), "old content");
        struct stat st {};
        ASSERT_EQ(::stat(r->temp_path().c_str(), &st), 0);
        // The mask drops the file type bits from st_mode, leaving the permissions to compare with
        // 0604.
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        ASSERT_TRUE(r->commit());
    }
    EXPECT_EQ(read_file(file), "new content");
    EXPECT_EQ(entries(dir.path()), 1u);

    // Given up before its commit, the copy goes and the file stays.
    {
        auto r = FileReplacement::begin(file, source->fd());
        ASSERT_TRUE(r);
        EXPECT_EQ(entries(dir.path()), 2u);
    }
    EXPECT_EQ(entries(dir.path()), 1u);
    EXPECT_EQ(read_file(file), "new content");
}

TEST(FileReplacement, LeftoversAreRemovedUnlessStillBeingWritten) {
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    std::ofstream(file) << "song";
    auto source = ReadOnlyFile::open(file);
    ASSERT_TRUE(source);
    auto live = FileReplacement::begin(file, source->fd());
    ASSERT_TRUE(live);
    const std::string live_name = fs::path(live->temp_path()).filename();
    const std::string dead_name = ".zunavo-write-0123456789ab.tmp";
    std::ofstream(dir / dead_name) << "left by a crash";

    const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    // The last two names miss the pattern narrowly: one has a further suffix after .tmp, the other
    // has upper-case hex digits.
    const std::pair<std::string, bool> cases[] = {
        {dead_name, true},
        {live_name, false},  // locked by the replacement in progress
        {"song.mp3", false},
        {".zunavo-write-0123456789ab.tmp.mp3", false},
        {".zunavo-write-0123456789AB.tmp", false},
    };
    for (const auto& [name, removed] : cases) {
        // Creates just the names not there yet, since opening an existing one this way would
        // truncate it, the live copy included.
        if (!fs::exists(dir / name)) std::ofstream(dir / name) << "x";
        EXPECT_EQ(remove_replacement_leftover(dir_fd, name.c_str()), removed) << name;
        EXPECT_EQ(fs::exists(dir / name), !removed) << name;
    }
    ::close(dir_fd);
    ASSERT_TRUE(live->commit()) << "a clean-up beside it did not take the copy";
}

}  // namespace
}  // namespace zunavo::platform
