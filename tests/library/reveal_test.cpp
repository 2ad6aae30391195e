/*
 * Checks how a path is shown in the desktop's file manager: a D-Bus call is tried first, and
 * opening the parent folder is the fallback. FakeLauncher takes the place of real processes and
 * records the argument lists, so the tests can compare each argument exactly. The first tests call
 * the path function directly, and the last goes through the library's folder and song functions on
 * a catalogue fixture.
 */
#include "catalogue_fixture.h"

#include <filesystem>
#include <fstream>

#include "library/reveal.h"

namespace zunavo::testing {
namespace {

// Records the argument vectors; the D-Bus call answers `dbus_status`.
struct FakeLauncher {
    // 0 stands for a D-Bus call that worked; a test sets another value to bring on the fallback.
    int dbus_status = 0;
    std::vector<std::vector<std::string>> waited, spawned;
    // Both callbacks capture this, so the fake must outlive the Launcher it hands out.
    Launcher launcher() {
        return Launcher{[this](const std::vector<std::string>& argv) {
                            waited.push_back(argv);
                            return dbus_status;
                        },
                        [this](const std::vector<std::string>& argv) -> Status {
                            spawned.push_back(argv);
                            return {};
                        }};
    }
};

TEST(Reveal, FileManagerGetsOneEscapedUriAndNoShell) {
    struct Case {
        std::string path, uri;
    } cases[] = {
        {"/m/a b.mp3", "file:///m/a%20b.mp3"},
        {"/m/it's \"q\".mp3", "file:///m/it%27s%20%22q%22.mp3"},
        {"/m/new\nline,$(x).mp3", "file:///m/new%0Aline%2C%24%28x%29.mp3"},
        {"/m/-dash/caf\u00e9.mp3", "file:///m/-dash/caf%C3%A9.mp3"},
    };
    // The comma must be escaped too, because dbus-send splits an array argument at commas and
    // would see two URIs. The accented letter becomes its two UTF-8 bytes, %C3%A9.
    for (const auto& c : cases) {
        FakeLauncher fake;
        ASSERT_TRUE(reveal_in_explorer(c.path, fake.launcher()));
        ASSERT_EQ(fake.waited.size(), 1u);
        EXPECT_EQ(fake.waited[0].front(), "dbus-send");
        EXPECT_EQ(fake.waited[0][fake.waited[0].size() - 2], "array:string:" + c.uri);
        EXPECT_TRUE(fake.spawned.empty());
    }
}

TEST(Reveal, FallsBackToOpeningTheParentFolder) {
    struct Case {
        std::string path, folder;
    } cases[] = {
        {"/m/x y/it's\n.mp3", "/m/x y"},
        {"/m/folder/", "/m"},
        {"/top.mp3", "/"},
        {"-rel/x.mp3", "./-rel"},
    };
    // A trailing slash does not count as a level, so "/m/folder/" opens "/m". The relative folder
    // gets "./" in front, since xdg-open would read "-rel" as an option.
    for (const auto& c : cases) {
        FakeLauncher fake;
        fake.dbus_status = 1;
        ASSERT_TRUE(reveal_in_explorer(c.path, fake.launcher()));
        ASSERT_EQ(fake.spawned.size(), 1u);
        EXPECT_EQ(fake.spawned[0], (std::vector<std::string>{"xdg-open", c.folder}));
    }
}

using RevealCommands = CatalogueTest;

TEST_F(RevealCommands, ErrorsBeforeAnythingStarts) {
    EXPECT_EQ(err("reveal_in_finder", {{"songId", 12345}}), "Song not found");
    const auto music = f.dir.path() / "music";
    std::filesystem::create_directories(music / "sub");
    std::ofstream(music / "file.mp3") << "x";
    build([&](LibraryBuilder& b) {
        b.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('library_folders', '" +
               Json(std::vector<std::string>{music.string()}).dump() + "')");
    });
    FakeLauncher fake;
    // The library folder itself and a folder below it are accepted. "music2" shares the library
    // path as a text prefix only, so the check has to respect path separators. It also does not
    // exist, yet the library error is expected, so that check comes before the one for existence.
    struct Case {
        std::string path;
        const char* error;  // nullptr: revealed
    } cases[] = {
        {music.string(), nullptr},
        {(music / "sub").string(), nullptr},
        {(music / "file.mp3").string(), "Folder not found"},
        {(music / "gone").string(), "Folder not found"},
        {f.dir.path().string(), "That folder isn't in your library"},
        {music.string() + "2", "That folder isn't in your library"},
    };
    for (const auto& c : cases) {
        auto st = reveal_library_folder(f.app.state(), c.path, fake.launcher());
        if (c.error) {
            ASSERT_FALSE(st) << c.path;
            EXPECT_EQ(st.error().text(), c.error);
        } else {
            EXPECT_TRUE(st) << c.path;
        }
    }
    EXPECT_EQ(fake.waited.size(), 2u);  // only the two folders reached the file manager

    // A missing song is still revealed at its stored path.
    int64_t id = 0;
    build([&](LibraryBuilder& b) { id = b.song({.path = "/gone/x.mp3", .missing = true}); });
    // A fresh fake, so that index 0 is this call and not one of the folder calls above.
    FakeLauncher song;
    ASSERT_TRUE(reveal_song(f.app.state(), id, song.launcher()));
    EXPECT_EQ(song.waited.at(0)[song.waited[0].size() - 2], "array:string:file:///gone/x.mp3");
}

}  // namespace
}  // namespace zunavo::testing
