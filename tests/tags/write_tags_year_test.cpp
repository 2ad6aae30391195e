// A year that no date can be read back with is refused by the write command before any song's
// file or backup is touched.
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "tag_fixtures.h"
#include "tags/tag_file.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Both the file and its row start at 1990, so a refused write that still changed something would
// show.
TEST(WriteTagsYear, AYearPastFourDigitsIsRefusedBeforeAnyFileIsTouched) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    TempDir music;
    const fs::path song = copy_plain(music.path(), "song", "wav");
    TagPatch start;
    start.title = "Kept";
    start.year = "1990";
    ASSERT_TRUE(write_file_tags(song, start, CoverInstruction::follow_patch()));
    int64_t id = 0;
    {
        // The inner block drops the database guard before the command and backups() take it for
        // themselves.
        auto db = f.app.state().lock_db();
        ASSERT_TRUE(db->execute(
            "INSERT INTO songs (path, title, artist, year, date_added) VALUES (?1, 'Kept', 'a', "
            "1990, 0)",
            {song.string()}));
        id = db->last_insert_rowid();
    }
    const auto backups = [&] {
        auto db = f.app.state().lock_db();
        return *db->query_int("SELECT COUNT(*) FROM tag_backups");
    };
    // Read after the setup write, so the bytes to compare with already hold the 1990 tag.
    const std::string before = file_bytes(song);
    // 10000 is the smallest five-digit year, here padded with spaces. 70000 cut to 16 bits would
    // be 4464, which would pass for a four-digit year.
    for (const char* year : {"20011", " 10000 ", "70000", "4294967295"}) {
        SCOPED_TRACE(year);
        // The error quotes the year without its outer spaces: " 10000 " is reported as "10000".
        const std::string shown = trim_to_option(std::string(year)).value();
        // The patch also carries a valid title, so writing only the good field would change the
        // bytes and fail below.
        EXPECT_EQ(
            f.err("write_tags", {{"songIds", {id}}, {"patch", {{"year", year}, {"title", "New"}}}}),
            "\"" + shown + "\" isn't a number");
        EXPECT_EQ(file_bytes(song), before);
        EXPECT_EQ(backups(), 0);
    }
    EXPECT_EQ(read_file_tags(song)->fields.year, 1990);

    // 9999 is the largest four-digit year, and it must reach both the file's tags and the song's
    // row.
    const Json written = f.ok("write_tags", {{"songIds", {id}}, {"patch", {{"year", "9999"}}}});
    EXPECT_EQ(written.dump(), R"({"written":1,"failed":[]})");
    EXPECT_EQ(read_file_tags(song)->fields.year, 9999);
    auto db = f.app.state().lock_db();
    EXPECT_EQ(*db->query_int("SELECT year FROM songs WHERE id = " + std::to_string(id)), 9999);
}

}  // namespace
}  // namespace zunavo
