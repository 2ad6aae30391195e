/*
 * Drives the log through real files in a temporary folder: open, write, close, then read back the
 * text. The calls pass no handle, so the open file is state they share, and a test that opens one
 * closes it before reading.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace zunavo {
namespace {

using testing::read_file;

TEST(Log, LinesGoToTheOpenedFileWithTheirLevelAndSubsystem) {
    testing::TempDir dir;
    const auto path = dir / "zunavo.log";
    ASSERT_TRUE(log::open_file(path));
    log::warning("watcher", "No space left on device (os error 28)");
    log::error("scan", "database is locked");
    log::close_file();
    log::info("after", "not in the file");

    const std::string text = read_file(path);
    // The search starts at the space before the level and ends at the newline, so whatever
    // precedes the level is left unchecked.
    EXPECT_NE(text.find(" warning watcher: No space left on device (os error 28)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" error scan: database is locked\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("not in the file"), std::string::npos) << text;
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Log, AFileGrownPastItsBoundIsMovedAsideWhenOpened) {
    testing::TempDir dir;
    const auto path = dir / "zunavo.log";
    // The temporary stream closes at the semicolon, so all 201 bytes (200 plus newline) are on
    // disk, past the bound of 100, before the open.
    std::ofstream(path) << std::string(200, 'x') << "\n";
    ASSERT_TRUE(log::open_file(path, 100));
    log::info("start", "fresh");
    log::close_file();

    EXPECT_EQ(read_file(dir / "zunavo.log.1").size(), 201u);
    const std::string text = read_file(path);
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_NE(text.find(" info start: fresh\n"), std::string::npos);
}

TEST(Log, AFileThatCannotBeOpenedIsAnError) {
    testing::TempDir dir;
    EXPECT_FALSE(log::open_file(dir / "missing-folder" / "zunavo.log"));
}

}  // namespace
}  // namespace zunavo
