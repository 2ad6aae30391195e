#include "shell/given_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zunavo::shell {
namespace {

// What the user gave in these cases: a folder from the folder dialog, a picture chosen to
// open, the save dialog's answer and two dropped paths.
GivenPaths given() {
    GivenPaths g;
    g.add(std::filesystem::path("/home/u/Music"));
    g.add(std::filesystem::path("/home/u/Pictures/cover.jpg"));
    g.add(std::filesystem::path("/home/u/Desktop/Road cover.png"));
    g.add({std::filesystem::path("/media/stick/Songs"), std::filesystem::path("/home/u/Tapes")});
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

TEST(GivenPaths, NothingIsGivenAtFirst) {
    const GivenPaths none;
    EXPECT_FALSE(none.holds("/home/u/Music"));
    EXPECT_FALSE(none.holds("/"));
    EXPECT_TRUE(none.refusal("set_music_folder", Json{{"path", "/home/u/Music"}}).has_value());
    EXPECT_FALSE(none.refusal("app_info", Json::object()).has_value());
}

}  // namespace
}  // namespace zunavo::shell
