/*
 * Checks how stored settings text turns into the values the program and its page see. The first
 * test covers the flag rule alone, the second the store and its typed readers, and the last two go
 * through commands and compare the answers with the rows underneath. Tests that need a database
 * set up their own fixture, and each database handle lives in a short block or loop body, so it is
 * released before the next reader or command runs.
 */
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/settings.h"
#include "support/app_fixture.h"

namespace zunavo {
namespace {

TEST(SettingFlag, OnlyExactFalseIsOff) {
    struct Case {
        std::optional<std::string> stored;
        bool on;
    } cases[] = {{std::nullopt, true}, {"false", false}, {"true", true},
                 {"FALSE", true},      {"False", true},  {" false", true},
                 {"false ", true},     {"0", true},      {"", true}};
    for (const auto& c : cases)
        EXPECT_EQ(setting_flag_value(c.stored), c.on) << (c.stored ? *c.stored : "<absent>");
}

TEST(SettingsStore, ReadersAndWrites) {
    testing::AppFixture f;
    ASSERT_TRUE(f.setup());
    auto& state = f.app.state();
    {
        auto db = state.lock_db();
        // The outer dereference unwraps the call's result and the inner optional is tested: the
        // read succeeded but no row exists. Both flags below therefore show their default, on.
        EXPECT_FALSE(*get_setting(*db, "composer_fallback"));
    }
    EXPECT_TRUE(*composer_fallback_enabled(state));
    EXPECT_TRUE(*load_watch_enabled(state));
    {
        auto db = state.lock_db();
        ASSERT_TRUE(set_setting(*db, "watch_enabled", "true"));
        ASSERT_TRUE(set_setting(*db, "watch_enabled", "false"));
        // Uppercase is not the exact text "false", so this flag still reads as on below.
        ASSERT_TRUE(set_setting(*db, "composer_fallback", "FALSE"));
        EXPECT_EQ(*db->query_int("SELECT count(*) FROM settings WHERE key = 'watch_enabled'"), 1);
    }
    EXPECT_FALSE(*load_watch_enabled(state));
    EXPECT_TRUE(*composer_fallback_enabled(state));
    {
        auto db = state.lock_db();
        ASSERT_TRUE(delete_setting(*db, "watch_enabled"));
        // Deleting a key that has no row counts as success.
        ASSERT_TRUE(delete_setting(*db, "never_written"));
    }
    EXPECT_TRUE(*load_watch_enabled(state));
}

TEST(SettingsCommands, RecordAndComposerFallback) {
    testing::AppFixture f;
    ASSERT_TRUE(f.setup());
    {
        auto db = f.app.state().lock_db();
        ASSERT_TRUE(set_setting(*db, "library_folders", R"(["/music/a","/music/b"])"));
        // The folder list wins over this single value: musicFolder comes back as "/music/a", the
        // list's first entry, not "/elsewhere".
        ASSERT_TRUE(set_setting(*db, "music_folder", "/elsewhere"));
        ASSERT_TRUE(set_setting(*db, "cleanup_patterns", R"(["[Official Video]"])"));
    }
    const auto got = f.call("get_settings");
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(
        got.value.dump(),
        R"({"musicFolder":"/music/a","folders":["/music/a","/music/b"],"watchEnabled":true,)"
        R"("scanning":false,"composerFallback":true,"cleanupPatterns":["[Official Video]"]})");

    // The repeated false stores an unchanged value, yet three events are expected below.
    for (bool enabled : {false, false, true}) {
        const auto a = f.call("set_composer_fallback", {{"enabled", enabled}});
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.value["composerFallback"], enabled);
        auto db = f.app.state().lock_db();
        EXPECT_EQ(**get_setting(*db, "composer_fallback"), enabled ? "true" : "false");
    }
    // Every call announces the change, even one that stores the value already there.
    int changed = 0;
    for (const auto& e : f.events.snapshot())
        if (e.name == "library-changed" && e.label == "*" && e.payload.is_null()) ++changed;
    EXPECT_EQ(changed, 3);
}

TEST(SettingsCommands, UnusableStoredListsFallBack) {
    testing::AppFixture f;
    ASSERT_TRUE(f.setup());
    {
        auto db = f.app.state().lock_db();
        // One element that is not a string discards the whole list, "/a" included, so folders
        // becomes just "/songs" from music_folder.
        ASSERT_TRUE(set_setting(*db, "library_folders", R"(["/a", 3])"));
        ASSERT_TRUE(set_setting(*db, "music_folder", "/songs"));
        ASSERT_TRUE(set_setting(*db, "cleanup_patterns", "not json"));
    }
    auto a = f.call("get_settings");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value["folders"], Json::array({"/songs"}));
    EXPECT_EQ(a.value["musicFolder"], "/songs");
    EXPECT_EQ(a.value["cleanupPatterns"], Json::array());
    {
        auto db = f.app.state().lock_db();
        // An empty list is valid, so "/songs", though still stored, is not used and musicFolder is
        // null.
        ASSERT_TRUE(set_setting(*db, "library_folders", "[]"));
    }
    a = f.call("get_settings");
    EXPECT_EQ(a.value["folders"], Json::array());
    EXPECT_TRUE(a.value["musicFolder"].is_null());
}

}  // namespace
}  // namespace zunavo
