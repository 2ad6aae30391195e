/*
 * Calls small commands of the app and compares their exact texts: error messages, app info,
 * developer links, saving a PNG and the now-playing lines. Some are called as plain functions,
 * others by name through AppFixture, which also records what reaches the tray. Since whole strings
 * are compared, a change of wording, punctuation or number fails here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/about.h"
#include "core/db.h"
#include "core/now_playing.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

using testing::read_file;

TEST(ErrorText, Forms) {
    EXPECT_EQ(AppError::io(ENOENT).text(), "No such file or directory (os error 2)");
    EXPECT_EQ(AppError::msg("Song not found").text(), "Song not found");
    auto c = db::Connection::open(":memory:");
    ASSERT_TRUE(c);
    // The query is valid but has no row, and that counts as an error, not as 0. text() gives the
    // plain message, while debug() wraps it in the kind of error.
    auto r = c->query_int("SELECT 1 WHERE 0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Query returned no rows");
    EXPECT_EQ(r.error().debug(), "Sql(Query returned no rows)");
}

TEST(AppInfo, NameAndVersion) {
    testing::AppFixture f;
    ASSERT_TRUE(f.setup());
    const auto a = f.call("app_info");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value.dump(), R"({"name":"Zunavo","version":"0.1.0"})");
}

TEST(DeveloperLink, KindsMatchExactly) {
    EXPECT_TRUE(developer_link_target("website"));
    ASSERT_TRUE(developer_link_target("email"));
    // Searching backwards from position 0 can match at the very start only, so this is a test for
    // the prefix.
    EXPECT_EQ(developer_link_target("email")->rfind("mailto:", 0), 0u);
    EXPECT_NE(developer_link_target("email")->find("subject=Zunavo"), std::string::npos);
    for (const char* kind : {"Website", "EMAIL", "", "web"}) {
        auto r = developer_link_target(kind);
        ASSERT_FALSE(r) << kind;
        EXPECT_EQ(r.error().text(), "Unknown link");
    }
}

TEST(SavePng, ChecksThenWrites) {
    testing::TempDir dir;
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    const std::string ext_error = "Only .png files can be saved here";
    const std::string data_error = "That isn't a PNG image";
    // The extension is compared without regard to case, and ".png" alone is a name without one.
    // For the data, the four bytes 0x89 P N G are enough; three are not. Nothing behind them is
    // examined, as the rows with made-up contents show.
    struct Case {
        std::string name;
        std::vector<uint8_t> data;
        std::string error;  // empty: written
    } cases[] = {
        {"tape.PNG", png, ""},
        {"tape.Png", png, ""},
        {"tape.png", {0x89, 'P', 'N', 'G'}, ""},
        {"tape.png.txt", png, ext_error},
        {"tape", png, ext_error},
        {".png", png, ext_error},
        {"..", png, ext_error},
        {"tape.png", {}, data_error},
        {"tape.png", {0x89, 'P', 'N'}, data_error},
        {"tape.png", jpeg, data_error},
        {"tape.jpg", jpeg, ext_error},  // the extension message wins
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        if (c.error.empty()) std::filesystem::remove(path);
        auto r = save_png(path.string(), c.data);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().text();
            EXPECT_EQ(read_file(path), std::string(c.data.begin(), c.data.end()));
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().text(), c.error) << c.name;
        }
    }
    // Only the written files remain: no temporary leftovers from the refused or written ones.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"tape.PNG", "tape.Png", "tape.png"}));
}

TEST(SavePng, ReplacesAndFailsCleanly) {
    testing::TempDir dir;
    const auto path = dir / "cover.png";
    std::ofstream(path) << "old";
    ASSERT_TRUE(save_png(path.string(), {0x89, 'P', 'N', 'G', '!'}));
    // The escape ends before the P, which is no hex digit, so the text is five bytes long. The
    // longer check for equality also shows that nothing of "old" remains.
    EXPECT_EQ(read_file(path), "\x89PNG!");

    // Parent folders are not created on the way; the save fails instead.
    auto missing = save_png((dir / "no" / "such" / "x.png").string(), {0x89, 'P', 'N', 'G'});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

TEST(NowPlaying, Texts) {
    // Joined with " — " these make 30 + 3 + 28 = 61 characters, one above the limit of 60. The
    // result keeps 30 + 3 + 26 and the ellipsis, which is 60 again.
    const std::string s30(30, 's'), a28(28, 'a');
    const std::string sixty(60, 'x'), sixty_one(61, 'x');
    // 60 two-byte letters: 120 bytes but 60 characters.
    std::string accented;
    for (int i = 0; i < 60; ++i) accented += "\xC3\xA9";
    // Cut to 59 letters and the ellipsis. The letters take two bytes each, hence the 118 bytes
    // expected below; counting bytes would shorten even the 60-letter title.
    std::string accented61 = accented + "\xC3\xA9";
    // A missing title gives "Nothing playing" and the app's name as tooltip, whatever the artist.
    // An empty title still counts as a title, while an empty artist is treated like a missing one
    // and drops the dash. The toggle text follows `playing` alone.
    struct Case {
        std::optional<std::string> title, artist;
        bool playing;
        std::string line, toggle, tooltip;
    } cases[] = {
        {"Song", "Band", true, "Song \u2014 Band", "Pause", "Song \u2014 Band"},
        {"Song", "", false, "Song", "Play", "Song"},
        {"Song", std::nullopt, false, "Song", "Play", "Song"},
        {std::nullopt, "Band", false, "Nothing playing", "Play", "Zunavo"},
        {std::nullopt, std::nullopt, true, "Nothing playing", "Pause", "Zunavo"},
        {"", "Band", true, " \u2014 Band", "Pause", " \u2014 Band"},
        {"", std::nullopt, true, "", "Pause", ""},
        {sixty, std::nullopt, true, sixty, "Pause", sixty},
        {sixty_one, std::nullopt, true, std::string(59, 'x') + "\u2026", "Pause",
         std::string(59, 'x') + "\u2026"},
        {s30, a28, true, s30 + " \u2014 " + std::string(26, 'a') + "\u2026", "Pause",
         s30 + " \u2014 " + std::string(26, 'a') + "\u2026"},
        {accented, std::nullopt, true, accented, "Pause", accented},
        {accented61, std::nullopt, true, accented.substr(0, 118) + "\u2026", "Pause",
         accented.substr(0, 118) + "\u2026"},
    };
    for (const auto& c : cases) {
        const auto t = now_playing_texts(c.title, c.artist, c.playing);
        EXPECT_EQ(t.now_line, c.line);
        EXPECT_EQ(t.toggle_text, c.toggle);
        EXPECT_EQ(t.tooltip, c.tooltip);
    }
}

TEST(NowPlaying, CommandReachesTheTray) {
    testing::AppFixture f;
    ASSERT_TRUE(f.setup());
    ASSERT_TRUE(
        f.call("now_playing", {{"title", "Song"}, {"artist", "Band"}, {"playing", true}}).ok);
    EXPECT_EQ(f.shell.tray_texts,
              (std::vector<std::string>{"Song \u2014 Band", "Pause", "Song \u2014 Band"}));
    // Here the title is null and the artist is left out altogether; both are accepted. The list
    // again has three texts, so a call replaces the earlier ones.
    ASSERT_TRUE(f.call("now_playing", {{"title", nullptr}, {"playing", false}}).ok);
    EXPECT_EQ(f.shell.tray_texts, (std::vector<std::string>{"Nothing playing", "Play", "Zunavo"}));
}

}  // namespace
}  // namespace zunavo
