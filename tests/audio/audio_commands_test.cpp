#include <gtest/gtest.h>
#include <sys/stat.h>

#include "audio_fixtures.h"
#include "core/app_state.h"
#include "support/app_fixture.h"

namespace zunavo {
namespace {

using testing::AppFixture;
namespace fs = std::filesystem;

int64_t insert_song(AppFixture& f, const std::string& path, int missing, int state) {
    auto db = f.app.state().lock_db();
    EXPECT_TRUE(
        db->execute("INSERT INTO songs (path, title, artist, date_added, missing, "
                    "loudness_state) VALUES (?1, 't', 'a', 0, ?2, ?3)",
                    {path, int64_t{missing}, int64_t{state}}));
    return db->last_insert_rowid();
}

TEST(LoudnessStatusCommand, CountsPresentSongs) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    auto empty = f.call("loudness_status");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value.dump(), R"({"measured":0,"total":0,"running":false})");

    insert_song(f, "/m/1.flac", 0, 0);
    insert_song(f, "/m/2.flac", 0, 1);
    insert_song(f, "/m/3.flac", 0, 2);  // failed counts as measured
    insert_song(f, "/m/4.flac", 1, 1);  // missing songs count nowhere
    f.app.state().loudness_running = true;
    auto some = f.call("loudness_status");
    ASSERT_TRUE(some.ok);
    EXPECT_EQ(some.value.dump(), R"({"measured":2,"total":3,"running":true})");
    f.app.state().loudness_running = false;
}

TEST(PlaybackFileCommand, AnswersAndFailures) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    fs::copy_file(testing::fixture("tone.aiff"), f.dir / "song.aiff");
    const int64_t aiff = insert_song(f, (f.dir / "song.aiff").string(), 0, 0);
    const int64_t flac = insert_song(f, testing::fixture("tone.flac"), 0, 0);
    const int64_t gone = insert_song(f, (f.dir / "gone.aiff").string(), 0, 0);

    auto copy = f.call("playback_file", {{"songId", aiff}});
    ASSERT_TRUE(copy.ok) << copy.value.dump();
    const fs::path copy_path = copy.value.get<std::string>();
    EXPECT_EQ(copy_path.parent_path(), f.app.state().playback_dir);
    EXPECT_TRUE(fs::is_regular_file(copy_path));

    auto own = f.call("playback_file", {{"songId", flac}});
    ASSERT_TRUE(own.ok);
    EXPECT_EQ(own.value, testing::fixture("tone.flac"));

    struct Case {
        Json args;
        std::string text;
    } cases[] = {
        {{{"songId", 999999}}, "Song not found"},
        {{{"songId", gone}}, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto r = f.call("playback_file", c.args);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.value, c.text);
    }
    auto bad = f.call("playback_file", Json::object());
    ASSERT_FALSE(bad.ok);
    EXPECT_NE(bad.value.get<std::string>().find("songId"), std::string::npos);
}

// The cache folder deleted under the running program: the next copy goes into this process's
// folder claimed again with its lock, which another process's start leaves alone.
TEST(PlaybackFileCommand, ACopyMadeAfterTheCacheWasDeletedOutlivesAnotherStart) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    fs::copy_file(testing::fixture("tone.aiff"), f.dir / "song.aiff");
    const int64_t song = insert_song(f, (f.dir / "song.aiff").string(), 0, 0);
    ASSERT_TRUE(f.call("playback_file", {{"songId", song}}).ok);
    fs::remove_all(f.paths().cache_dir);

    auto copy = f.call("playback_file", {{"songId", song}});
    ASSERT_TRUE(copy.ok) << copy.value.dump();
    const fs::path copy_path = copy.value.get<std::string>();
    EXPECT_EQ(copy_path.parent_path(), f.app.state().playback_dir);
    {
        testing::FakeShell shell;
        testing::RecordingSink events;
        App other(events, shell);  // another process's start on the same folders
        ASSERT_TRUE(other.open(f.paths()));
    }
    EXPECT_TRUE(fs::is_regular_file(copy_path));
}

// Songs that need a copy (AIFF) or a look inside (Ogg, M4A) are opened: a FIFO there would
// block the answer for ever and a link to /dev/zero would be decoded for ever. The copy is
// refused; the look inside fails, so the path is answered as it is, as for any unreadable file.
TEST(PlaybackFileCommand, FifosAndDevicesAreNotRead) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    ASSERT_EQ(::mkfifo((f.dir / "fifo.aiff").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((f.dir / "fifo.ogg").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", f.dir / "zero.aiff");
    fs::create_symlink("/dev/zero", f.dir / "zero.m4a");
    const std::string refused = "Can't decode this song for playback: Not a regular file";
    struct Case {
        const char* name;
        bool ok;
        std::string answer;
    } cases[] = {
        {"fifo.aiff", false, refused},
        {"zero.aiff", false, refused},
        {"fifo.ogg", true, (f.dir / "fifo.ogg").string()},
        {"zero.m4a", true, (f.dir / "zero.m4a").string()},
    };
    for (const auto& c : cases) {
        const auto r =
            f.call("playback_file", {{"songId", insert_song(f, (f.dir / c.name).string(), 0, 0)}});
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.value.dump();
        EXPECT_EQ(r.value, c.answer) << c.name;
    }
}

TEST(OutputChannelLabelsCommand, AnswersAList) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    auto r = f.call("output_channel_labels");
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(r.value.is_array());
    for (const auto& code : r.value) EXPECT_TRUE(code.is_number_unsigned());
}

}  // namespace
}  // namespace zunavo
