#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/app_state.h"
#include "core/schema.h"
#include "core/settings.h"
#include "support/app_fixture.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;

TEST(Startup, FirstAndSecondStart) {
    testing::TempDir dir;
    const DataPaths paths{dir / "data", dir / "local", dir / "cache"};
    {
        testing::FakeShell shell;
        testing::RecordingSink sink;
        App app(sink, shell);
        ASSERT_TRUE(app.setup(paths));
        EXPECT_TRUE(fs::is_directory(paths.local_dir / "artwork"));
        EXPECT_TRUE(fs::is_directory(paths.cache_dir / "playback"));
        EXPECT_EQ(shell.granted, (std::vector<fs::path>{paths.local_dir / "artwork",
                                                        paths.cache_dir / "playback"}));
        EXPECT_TRUE(shell.tray_built);
        auto db = app.state().lock_db();
        EXPECT_EQ(*db->query_int("PRAGMA user_version"), 6);
        EXPECT_EQ(*db->query_int("SELECT count(*) FROM playlists WHERE kind = 'smart'"), 2);
        ASSERT_TRUE(
            set_setting(*db, "library_folders",
                        Json::array({(dir / "music").string(), (dir / "gone").string()}).dump()));
    }
    // Leftovers of the first run.
    std::ofstream(paths.cache_dir / "playback" / "0123456789abcdef.wav") << "x";
    fs::create_directories(paths.local_dir / "clipboard" / "copy");
    std::ofstream(paths.local_dir / "clipboard" / "copy" / "01 a.mp3") << "x";
    std::ofstream(paths.local_dir / "artwork" / "cover.jpg") << "x";
    fs::create_directories(dir / "music");

    testing::FakeShell shell;
    testing::RecordingSink sink;
    App app(sink, shell);
    ASSERT_TRUE(app.setup(paths));
    // An existing music folder starts the first scan (and its loudness run) at start-up.
    ASSERT_TRUE(app.wait_idle(testing::kHangBound));
    std::vector<std::string> names;
    for (const auto& e : sink.snapshot()) names.push_back(e.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "scan-finished"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "library-changed"), names.end());
    EXPECT_TRUE(fs::is_empty(paths.cache_dir / "playback"));
    EXPECT_FALSE(fs::exists(paths.local_dir / "clipboard"));
    EXPECT_TRUE(fs::exists(paths.local_dir / "artwork" / "cover.jpg"));
    // The existing music folder is granted; the missing one is skipped but stays listed.
    EXPECT_EQ(shell.granted.back(), dir / "music");
    EXPECT_EQ(shell.granted.size(), 3u);
    auto db = app.state().lock_db();
    EXPECT_EQ(*db->query_int("SELECT count(*) FROM playlists"), 2);
    EXPECT_NE((**get_setting(*db, "library_folders")).find("gone"), std::string::npos);
}

TEST(Startup, TrayFailureIsReportedAndSurvived) {
    testing::AppFixture f;
    f.shell.tray_error = "no system tray";
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(f.setup());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tray: no system tray\n");
    EXPECT_TRUE(f.call("app_info").ok);
}

TEST(Startup, UnusableDatabaseIsFatal) {
    testing::AppFixture f;
    fs::create_directories(f.paths().data_dir);
    std::ofstream(f.paths().data_dir / "library.db") << std::string(8192, 'z');
    auto r = f.setup();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "file is not a database");
    EXPECT_FALSE(f.app.is_set_up());
}

TEST(Startup, UncreatableDataFolderIsFatal) {
    testing::AppFixture f;
    std::ofstream(f.dir / "data") << "a file where the folder should be";
    auto r = f.setup();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    EXPECT_NE(r.error().text().find("(os error "), std::string::npos);
}

}  // namespace
}  // namespace zunavo
