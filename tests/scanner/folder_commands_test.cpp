// The music-folder commands: how the list changes, what is granted, the answers and errors.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <future>
#include <system_error>

#include "scanner/inotify_watcher.h"
#include "scanner_fixtures.h"

namespace zunavo {
namespace {

using testing::ScanApp;
namespace fs = std::filesystem;

class FolderCommands : public ::testing::Test {
  protected:
    ScanApp app;
    // Folders standing for C:\Music, D:\Audio, C:\ and the like.
    fs::path c = app.dir / "c";
    fs::path c_music = c / "Music";
    fs::path d = app.dir / "d";
    fs::path d_audio = d / "Audio";

    FolderCommands() {
        for (const auto& p : {c_music / "Rock", d_audio, app.dir / "e" / "New"})
            fs::create_directories(p);
    }
    std::vector<std::string> stored() {
        auto r = load_library_folders(app.state());
        EXPECT_TRUE(r);
        return r ? *r : std::vector<std::string>{};
    }
    std::string main_folder() {
        return app.with_db([](db::Connection& conn) {
            auto v = get_setting(conn, "music_folder");
            return v && *v ? **v : std::string("<none>");
        });
    }
    CommandAnswer call(const std::string& name, Json args) {
        auto a = app.call(name, std::move(args));
        app.wait_idle();
        return a;
    }
};

TEST_F(FolderCommands, SetMusicFolderPutsItFirstAndDropsNestedFolders) {
    using L = std::vector<std::string>;
    const std::string cm = c_music.string(), da = d_audio.string();
    struct Case {
        std::string path;
        L want;
    };
    const std::vector<Case> cases = {
        {(app.dir / "e" / "New").string(), {(app.dir / "e" / "New").string(), cm, da}},
        {(c_music / "Rock").string(), {(c_music / "Rock").string(), da}},
        {d.string(), {d.string(), cm}},
        {cm + "/", {cm + "/", da}},  // the same folder, spelt as passed
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        app.set_folders({cm, da});
        auto a = call("set_music_folder", {{"path", k.path}});
        ASSERT_TRUE(a.ok) << a.value;
        EXPECT_EQ(stored(), k.want);
        EXPECT_EQ(main_folder(), k.want.front());
        EXPECT_EQ(a.value["musicFolder"], k.want.front());
        EXPECT_EQ(app.shell.granted.back(), fs::path(k.path));
        EXPECT_EQ(app.shell.granted_files.at(k.path), GrantedFiles::songs_and_pictures);
    }
    auto bad = call("set_music_folder", {{"path", (c_music / "nope").string()}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "Not a folder: " + (c_music / "nope").string());
}

TEST_F(FolderCommands, AddLibraryFoldersCoversReplacesAndIgnores) {
    const std::string cm = c_music.string();
    app.set_folders({cm});
    const size_t grants_before = app.shell.granted.size();
    auto a = call("add_library_folders",
                  {{"paths",
                    {(c_music / "Rock").string(), c.string(), (app.dir / "x" / "missing").string(),
                     c.string(), d_audio.string()}}});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["added"], Json({c.string(), d_audio.string()}));
    EXPECT_EQ(a.value["alreadyIncluded"], Json({(c_music / "Rock").string(), c.string()}));
    EXPECT_EQ(a.value["ignored"], 1);
    EXPECT_EQ(a.value["settings"]["folders"], Json({c.string(), d_audio.string()}));
    EXPECT_EQ(stored(), (std::vector<std::string>{c.string(), d_audio.string()}));
    EXPECT_EQ(app.shell.granted.size(), grants_before + 2);
    for (const auto& added : {c, d_audio})
        EXPECT_EQ(app.shell.granted_files.at(added), GrantedFiles::songs_and_pictures) << added;
    std::vector<std::string> keys;
    for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"added", "alreadyIncluded", "ignored", "settings"}));

    // Adding a parent of a later folder replaces it in place at the end.
    app.set_folders({cm, d_audio.string()});
    ASSERT_TRUE(call("add_library_folders", {{"paths", {d.string()}}}).ok);
    EXPECT_EQ(stored(), (std::vector<std::string>{cm, d.string()}));

    // Nothing to add: nothing saved, no scan started.
    app.events.clear();
    auto none = call("add_library_folders", {{"paths", Json::array()}});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.value["added"], Json::array());
    EXPECT_EQ(none.value["ignored"], 0);
    EXPECT_TRUE(app.event_names().empty());
}

TEST_F(FolderCommands, RemoveLibraryFolder) {
    const std::string cm = c_music.string(), da = d_audio.string();
    app.set_folders({cm, da});
    auto same = call("remove_library_folder", {{"path", cm + "//"}});
    ASSERT_TRUE(same.ok) << same.value;
    EXPECT_EQ(same.value["folders"], Json({da}));
    EXPECT_EQ(main_folder(), da);

    app.set_folders({cm, da});
    auto other_case = call("remove_library_folder", {{"path", (c / "music").string()}});
    ASSERT_TRUE(other_case.ok);
    EXPECT_EQ(other_case.value["folders"], Json({cm, da}));

    app.set_folders({cm});
    auto last = call("remove_library_folder", {{"path", cm}});
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.value, "Zunavo needs at least one music folder");
    EXPECT_EQ(stored(), (std::vector<std::string>{cm}));
    app.set_folders({});
    EXPECT_EQ(call("remove_library_folder", {{"path", cm}}).value,
              "Zunavo needs at least one music folder");
}

TEST_F(FolderCommands, SettingAFolderScansItAndStartsTheWatcher) {
    testing::write_file(c_music / "a.mp3", "x");
    auto a = app.call("set_music_folder", {{"path", c_music.string()}});
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(app.wait_event("scan-finished"));
    EXPECT_EQ(app.last_payload("scan-finished")["added"], 1);
    ASSERT_TRUE(app.app.wait_idle(std::chrono::seconds(60)));  // the watcher is set up meanwhile
    EXPECT_NE(*app.state().watcher.lock(), nullptr);
    app.wait_idle();
}

// Watching a large tree means a watch per folder: the command answers without waiting for
// that walk (here it cannot even begin, the watcher's slot being held), and the watcher is set
// up once the walk is done, or, past the system's limit on watches, the page is told so.
TEST_F(FolderCommands, LargeTreesAreWatchedWithoutWaiting) {
    // Made and removed in memory where there is a memory file system: on a busy disk, removing
    // 100,000 folders alone takes minutes.
    struct Tree {
        fs::path root;
        Tree() {
            const fs::path base =
                fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
            std::string name = (base / "zunavo-big-XXXXXX").string();
            if (::mkdtemp(name.data()) != nullptr) root = name;
        }
        ~Tree() {
            std::error_code ec;
            if (!root.empty()) fs::remove_all(root, ec);
        }
    } tree;
    ASSERT_FALSE(tree.root.empty());
    const fs::path big = tree.root / "big";
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 1000; ++j)
            fs::create_directories(big / std::to_string(i) / std::to_string(j));

    std::promise<CommandAnswer> answered;
    auto answer = answered.get_future();
    {
        const auto held = app.state().watcher.lock();
        ASSERT_TRUE(app.app.dispatch("set_music_folder", Json{{"path", big.string()}},
                                     [&](CommandAnswer a) { answered.set_value(std::move(a)); }));
        const bool in_time = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(in_time) << "the command waited for the watcher";
    }
    const CommandAnswer a = answer.get();
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["musicFolder"], big.string());

    ASSERT_TRUE(app.app.wait_idle(std::chrono::seconds(120)));
    const bool watching = *app.state().watcher.lock() != nullptr;
    bool told = false;
    for (const auto& e : app.events.snapshot())
        told = told || (e.name == "scan-error" && e.payload == scanner::kWatchLimitReached);
    EXPECT_NE(watching, told) << "set up, or refused at the watch limit: exactly one";
}

}  // namespace
}  // namespace zunavo

namespace zunavo {
namespace {

// Whether a song's file is cut short, as the page asks before it ends the song at its listed
// length: a cut MP3 whose Info header tells the whole is; the same recording whole, and one of
// two sample rates joined end to end (the web view reads it longer than one part), are not.
TEST(SongFileCutCommand, AnswersForTheSongsFile) {
    testing::ScanApp app;
    const auto& m = app.music;
    const std::string mp3 = "-c:a libmp3lame -b:a 64k -id3v2_version 0";
    testing::make_audio(m / "whole.mp3", {}, "-ar 44100 " + mp3, "sine=f=440:d=4");
    testing::make_audio(m / "other rate.mp3", {}, "-ar 48000 " + mp3, "sine=f=440:d=4");
    const std::string whole = testing::read_file(m / "whole.mp3");
    testing::write_file(m / "cut.mp3", whole.substr(0, whole.size() / 2));
    testing::write_file(m / "joined.mp3", whole + testing::read_file(m / "other rate.mp3"));
    int64_t id = 0;
    const auto song = [&](const std::string& name) {
        app.with_db([&](db::Connection& c) {
            EXPECT_TRUE(c.execute(
                "INSERT INTO songs (path, title, artist, date_added) VALUES (?1, 't', 'a', 0)",
                {(m / name).string()}));
            id = c.last_insert_rowid();
        });
        return app.call("song_file_cut", {{"songId", id}});
    };
    for (const auto& [name, cut] :
         {std::pair{"cut.mp3", true}, {"whole.mp3", false}, {"joined.mp3", false}}) {
        const auto answer = song(name);
        ASSERT_TRUE(answer.ok) << name << ": " << answer.value.dump();
        EXPECT_EQ(answer.value, Json(cut)) << name;
    }
    EXPECT_EQ(app.err("song_file_cut", {{"songId", id + 100}}), "Song not found");
}

}  // namespace
}  // namespace zunavo
