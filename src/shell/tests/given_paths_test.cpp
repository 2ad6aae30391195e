#include "shell/given_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace zunavo::shell {
namespace {

// What the user gave in these cases: a folder from the folder dialog, a picture chosen to
// open, the save dialog's answer and two dropped paths.
GivenPaths given() {
    GivenPaths g;
    g.add_answer({"/home/u/Music"}, PathUse::folder, DialogChooses::folders);
    g.add_answer({"/home/u/Pictures/cover.jpg"}, PathUse::read, DialogChooses::pictures);
    g.add_answer({"/home/u/Desktop/Road cover.png"}, PathUse::write, DialogChooses::pictures);
    g.add("/media/stick/Songs", PathUse::folder);
    g.add("/home/u/Tapes", PathUse::folder);
    return g;
}

std::optional<std::string> refusal(const char* command, const char* args) {
    const auto refused = given().refusal(command, Json::parse(args));
    if (!refused) return std::nullopt;
    return refused->text();
}

TEST(GivenPaths, ACommandRunsOnlyWithPathsTheUserGave) {
    struct Case {
        const char* command;
        const char* args;
        std::optional<std::string> refused;  // the path named by the refusal
    };
    const Case cases[] = {
        // Answers of the dialogs and dropped paths pass.
        {"set_music_folder", R"({"path":"/home/u/Music"})", std::nullopt},
        {"set_music_folder", R"({"path":"/media/stick/Songs"})", std::nullopt},
        {"add_library_folders", R"({"paths":["/home/u/Tapes","/home/u/Music"]})", std::nullopt},
        {"save_png", R"({"path":"/home/u/Desktop/Road cover.png","data":[137,80,78,71]})",
         std::nullopt},
        {"export_songs", R"({"songIds":[1],"name":"Road","destination":"/media/stick/Songs"})",
         std::nullopt},
        {"write_tags", R"({"songIds":[1],"patch":{"artworkPath":"/home/u/Pictures/cover.jpg"}})",
         std::nullopt},
        // Made-up paths are refused, named in the refusal.
        {"set_music_folder", R"({"path":"/home/u/.ssh"})", "/home/u/.ssh"},
        {"add_library_folders", R"({"paths":["/home/u/Music","/etc"]})", "/etc"},
        {"save_png", R"({"path":"/home/u/.config/autostart/x.png","data":[137,80,78,71]})",
         "/home/u/.config/autostart/x.png"},
        {"export_songs", R"({"songIds":[1],"name":"Road","destination":"/home/u"})", "/home/u"},
        {"write_tags", R"({"songIds":[1],"patch":{"title":"x","artworkPath":"/etc/hostname"}})",
         "/etc/hostname"},
        // The patch by position, as the command also reads it: the artwork path is the 11th.
        {"write_tags",
         R"({"songIds":[1],"patch":[null,null,null,null,null,null,null,null,null,null,"/etc/hostname"]})",
         "/etc/hostname"},
        // A given folder admits itself only: not what lies inside, above or beside it, nor the
        // same folder spelt another way.
        {"add_library_folders", R"({"paths":["/home/u/Music/Rock"]})", "/home/u/Music/Rock"},
        {"set_music_folder", R"({"path":"/home/u"})", "/home/u"},
        {"set_music_folder", R"({"path":"/home/u/Music2"})", "/home/u/Music2"},
        {"set_music_folder", R"({"path":"/home/u/Tapes/../.ssh"})", "/home/u/Tapes/../.ssh"},
        {"save_png", R"({"path":"/home/u/Music/x.png","data":[137,80,78,71]})",
         "/home/u/Music/x.png"},
        // No path to read or write: nothing to check.
        {"write_tags", R"({"songIds":[1],"patch":{"title":"x","artworkPath":null}})", std::nullopt},
        // A patch that removes the cover never reads the picture it may also name.
        {"write_tags",
         R"({"songIds":[1],"patch":{"clearArtwork":true,"artworkPath":"/etc/hostname"}})",
         std::nullopt},
        {"add_library_folders", R"({"paths":[]})", std::nullopt},
        // Arguments the command cannot read are left to its own argument error.
        {"set_music_folder", R"({"path":5})", std::nullopt},
        {"add_library_folders", R"({"paths":"/etc"})", std::nullopt},
        {"save_png", "[]", std::nullopt},
        {"write_tags", R"({"songIds":[1],"patch":{"artworkPath":7}})", std::nullopt},
        // Commands that take no path from the page, or only library paths they check
        // themselves, are not looked at.
        {"folder", R"({"path":"/etc"})", std::nullopt},
        {"reveal_folder", R"({"path":"/etc"})", std::nullopt},
        {"remove_library_folder", R"({"path":"/etc"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = refusal(c.command, c.args);
        if (!c.refused) {
            EXPECT_EQ(got, std::nullopt) << c.command << " " << c.args;
            continue;
        }
        EXPECT_EQ(got, "That isn't a file or folder you chose: " + *c.refused)
            << c.command << " " << c.args;
    }
}

// A path admits only what it was given for: a picture picked to open is read as a cover and
// never written over, a save answer is written, a folder becomes a music folder or an export's
// destination. Dropped files and folders count as picked ones.
TEST(GivenPaths, APathAdmitsOnlyWhatItWasGivenFor) {
    zunavo::testing::TempDir dir;
    std::filesystem::create_directory(dir / "Dropped");
    std::ofstream(dir / "dropped.png") << "picture";
    const std::string dropped_folder = (dir / "Dropped").string();
    const std::string dropped_file = (dir / "dropped.png").string();

    GivenPaths g;
    g.add_answer({"/home/u/Pictures/cover.png"}, PathUse::read, DialogChooses::pictures);
    g.add_answer({"/home/u/Desktop/tape.png"}, PathUse::write, DialogChooses::pictures);
    g.add_answer({"/home/u/Music"}, PathUse::folder, DialogChooses::folders);
    g.add_dropped({dir / "Dropped", dir / "dropped.png"});

    const auto as_cover = [](const std::string& path) {
        return std::make_pair("write_tags",
                              Json{{"songIds", {1}}, {"patch", {{"artworkPath", path}}}});
    };
    const auto as_png = [](const std::string& path) {
        return std::make_pair("save_png", Json{{"path", path}, {"data", {137, 80, 78, 71}}});
    };
    const auto as_music = [](const std::string& path) {
        return std::make_pair("set_music_folder", Json{{"path", path}});
    };
    const auto as_added = [](const std::string& path) {
        return std::make_pair("add_library_folders", Json{{"paths", {path}}});
    };
    const auto as_export = [](const std::string& path) {
        return std::make_pair("export_songs",
                              Json{{"songIds", {1}}, {"name", "Road"}, {"destination", path}});
    };
    struct Case {
        std::pair<const char*, Json> call;
        bool runs;
    };
    const Case cases[] = {
        // A picture picked to open: read as a cover, nothing else.
        {as_cover("/home/u/Pictures/cover.png"), true},
        {as_png("/home/u/Pictures/cover.png"), false},
        {as_music("/home/u/Pictures/cover.png"), false},
        // A save answer: written, not read as a cover.
        {as_png("/home/u/Desktop/tape.png"), true},
        {as_cover("/home/u/Desktop/tape.png"), false},
        // A chosen folder: a music folder or an export's destination.
        {as_music("/home/u/Music"), true},
        {as_added("/home/u/Music"), true},
        {as_export("/home/u/Music"), true},
        {as_cover("/home/u/Music"), false},
        {as_png("/home/u/Music"), false},
        // Dropped: a folder as a chosen folder, a file as a picked file.
        {as_music(dropped_folder), true},
        {as_added(dropped_folder), true},
        {as_cover(dropped_folder), false},
        {as_cover(dropped_file), true},
        {as_png(dropped_file), false},
        {as_music(dropped_file), false},
        // Added with folders, a dropped file is counted as skipped, never opened.
        {as_added(dropped_file), true},
    };
    for (const auto& c : cases) {
        const auto& [command, args] = c.call;
        const auto refused = g.refusal(command, args);
        if (c.runs) {
            EXPECT_FALSE(refused.has_value()) << command << " " << dump_json(args);
            continue;
        }
        ASSERT_TRUE(refused.has_value()) << command << " " << dump_json(args);
        EXPECT_EQ(refused->text().rfind("That isn't a file or folder you chose: ", 0), 0u)
            << refused->text();
    }

    // A path given again for another use admits both.
    g.add_answer({"/home/u/Pictures/cover.png"}, PathUse::write, DialogChooses::pictures);
    EXPECT_FALSE(g.refusal("save_png", as_png("/home/u/Pictures/cover.png").second));
    EXPECT_FALSE(g.refusal("write_tags", as_cover("/home/u/Pictures/cover.png").second));
}

// Each kind of dialog keeps the folder of its own last answer: a picked cover does not move
// where the next folder dialog starts.
TEST(GivenPaths, TheLastAnswersFolderIsKeptForEachKindOfDialog) {
    using std::filesystem::path;
    GivenPaths g;
    const auto last = [&g] {
        return std::vector<std::optional<path>>{g.last_folder(DialogChooses::folders),
                                                g.last_folder(DialogChooses::pictures),
                                                g.last_folder(DialogChooses::other)};
    };
    EXPECT_EQ(last(), (std::vector<std::optional<path>>{std::nullopt, std::nullopt, std::nullopt}));
    g.add_answer({"/home/u/Music"}, PathUse::folder, DialogChooses::folders);
    EXPECT_EQ(last(), (std::vector<std::optional<path>>{path("/home/u/Music"), std::nullopt,
                                                        std::nullopt}));
    g.add_answer({"/home/u/Pictures/a.png", "/home/u/Other/b.png"}, PathUse::read,
                 DialogChooses::pictures);
    g.add_answer({"/home/u/Desktop/list.m3u8"}, PathUse::write, DialogChooses::other);
    EXPECT_EQ(last(),
              (std::vector<std::optional<path>>{path("/home/u/Music"), path("/home/u/Pictures"),
                                                path("/home/u/Desktop")}));
    // A cancelled dialog and a drop leave them.
    g.add_answer({}, PathUse::folder, DialogChooses::folders);
    g.add_dropped({"/media/stick"});
    EXPECT_EQ(last(),
              (std::vector<std::optional<path>>{path("/home/u/Music"), path("/home/u/Pictures"),
                                                path("/home/u/Desktop")}));
}

TEST(GivenPaths, NothingIsGivenAtFirst) {
    const GivenPaths none;
    for (const auto use : {PathUse::read, PathUse::write, PathUse::folder}) {
        EXPECT_FALSE(none.holds("/home/u/Music", use));
        EXPECT_FALSE(none.holds("/", use));
    }
    EXPECT_TRUE(none.refusal("set_music_folder", Json{{"path", "/home/u/Music"}}).has_value());
    EXPECT_FALSE(none.refusal("app_info", Json::object()).has_value());
}

}  // namespace
}  // namespace zunavo::shell
