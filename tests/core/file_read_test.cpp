#include "core/file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;

// Neither a FIFO (no writer: an ordinary open would wait for one) nor a link to a device that
// never ends is opened for reading; a regular file, also through a link, is.
TEST(ReadOnlyFile, OnlyRegularFilesAreOpened) {
    testing::TempDir dir;
    std::ofstream(dir / "song.txt") << "words";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "song.txt", dir / "link");
    fs::create_directory(dir / "folder");

    struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"fifo", "Not a regular file"},
        {"zero", "Not a regular file"},
        {"folder", "Is a directory (os error 21)"},
        {"missing", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto f = ReadOnlyFile::open((dir / c.name).string());
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error().text(), c.error) << c.name;
    }

    for (const char* name : {"song.txt", "link"}) {
        auto f = ReadOnlyFile::open((dir / name).string());
        ASSERT_TRUE(f) << name << ": " << f.error().text();
        EXPECT_EQ(f->size(), 5u);
        auto text = f->read_all(5);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, "words");
        // Reads block again once the file is known to be regular.
        EXPECT_EQ(::fcntl(f->fd(), F_GETFL) & O_NONBLOCK, 0);
    }
}

TEST(ReadOnlyFile, ReadsAreBounded) {
    testing::TempDir dir;
    std::ofstream(dir / "big") << std::string(100, 'x');
    auto f = ReadOnlyFile::open((dir / "big").string());
    ASSERT_TRUE(f);
    auto over = f->read_all(99);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "File too large");
    // A file that grows after it was opened is still held to the bound.
    std::ofstream(dir / "big", std::ios::app) << std::string(100, 'y');
    auto grown = f->read_all(150);
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().text(), "File too large");
    auto whole = f->read_all(200);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 200u);
}

}  // namespace
}  // namespace zunavo
