#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>

#include "core/app_state.h"
#include "drive_fixture.h"
#include "export/export_job.h"
#include "export/file_copy.h"
#include "export/file_names.h"
#include "support/app_fixture.h"
#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::FakeDrives;
using testing::kHangBound;
using testing::LibraryBuilder;
using testing::read_file;
using testing::RecordingSink;

// A set-up App with song files of its own on disk and their catalogue rows.
struct ExportTest : ::testing::Test {
    AppFixture f;
    FakeDrives drives;  // the destinations: drives.stick (removable) and folders under it
    fs::path music = f.dir / "music";
    std::vector<SongFile> songs;
    std::vector<int64_t> ids;

    void SetUp() override {
        ASSERT_TRUE(f.setup());
        fs::create_directories(music);
        auto db = f.app.state().lock_db();
        LibraryBuilder b(*db);
        for (int i = 1; i <= 12; ++i) {
            const fs::path p = music / ("track" + std::to_string(i) + (i == 3 ? ".FLAC" : ".mp3"));
            FakeDrives::write(p, "song " + std::to_string(i) + std::string(i * 10, 'x'));
            const std::string title = i == 2 ? "What?" : "Title " + std::to_string(i);
            ids.push_back(b.song(
                {.path = p.string(), .title = title, .artist = "Band", .duration = 100.0 + i}));
            songs.push_back({p.string(), title, "Band", 100.0 + i});
        }
    }

    ExportRequest request(std::string name = "Night Drive") {
        return {songs, drives.stick.string(), std::move(name)};
    }

    // Runs the job on this thread and answers its last event.
    RecordingSink::Event run(const ExportRequest& req) {
        f.events.clear();
        f.app.state().exporting = true;
        run_export(f.app.state(), f.events, drives.probe, req);
        EXPECT_FALSE(f.app.state().exporting.load());
        auto all = f.events.snapshot();
        EXPECT_FALSE(all.empty());
        return all.empty() ? RecordingSink::Event{} : all.back();
    }
    // Starts the export through the command, as the page does, and answers the job's last
    // event once its thread has ended.
    RecordingSink::Event run_command(const std::string& destination) {
        f.events.clear();
        const Json args = {{"songIds", ids}, {"name", "Night Drive"}, {"destination", destination}};
        EXPECT_TRUE(f.ok("export_songs", args).is_null());
        EXPECT_TRUE(f.app.wait_idle(kHangBound)) << "the export did not end";
        auto all = f.events.snapshot();
        EXPECT_FALSE(all.empty());
        return all.empty() ? RecordingSink::Event{} : all.back();
    }
    std::vector<Json> progress() {
        std::vector<Json> out;
        for (const auto& e : f.events.snapshot())
            if (e.name == "export-progress") out.push_back(e.payload);
        return out;
    }
};

TEST_F(ExportTest, CopiesNumberedFilesWithPlaylistThenSkipsThemOnARerun) {
    auto last = run(request());
    ASSERT_EQ(last.name, "export-finished") << last.payload.dump();
    const fs::path folder = drives.stick / "Night Drive";
    Json expected = {{"copied", 12},
                     {"skipped", 0},
                     {"failed", Json::array()},
                     {"cancelled", false},
                     {"folder", folder.string()},
                     {"volume", "STICK (" + drives.stick.string() + ")"}};
    EXPECT_EQ(last.payload, expected);
    EXPECT_EQ(last.payload.dump().find("\"copied\""), 1u);  // keys in their order

    EXPECT_EQ(read_file(folder / "01 - Title 1.mp3"), read_file(songs[0].path));
    EXPECT_TRUE(fs::exists(folder / "02 - What_.mp3"));
    EXPECT_TRUE(fs::exists(folder / "03 - Title 3.flac"));
    EXPECT_TRUE(fs::exists(folder / "12 - Title 12.mp3"));
    std::string m3u = read_file(folder / "Night Drive.m3u");
    EXPECT_TRUE(m3u.starts_with("#EXTM3U\n#EXTINF:101,Band - Title 1\n01 - Title 1.mp3\n")) << m3u;
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, 13u);

    const auto events = progress();
    ASSERT_EQ(events.size(), 13u);
    EXPECT_EQ(events[0], (Json{{"done", 0}, {"total", 12}, {"current", "Title 1"}}));
    EXPECT_EQ(events[12], (Json{{"done", 12}, {"total", 12}, {"current", ""}}));
    EXPECT_EQ(*f.app.state().last_export.lock(), folder);

    // Again: every file is there with its size; the playlist is written afresh.
    fs::remove(folder / "Night Drive.m3u");
    last = run(request());
    EXPECT_EQ(last.payload["copied"], 0);
    EXPECT_EQ(last.payload["skipped"], 12);
    EXPECT_EQ(read_file(folder / "Night Drive.m3u"), m3u);
}

TEST_F(ExportTest, ReplacesAFileOfAnotherSizeAndListsAMissingSource) {
    const fs::path folder = drives.stick / "Night Drive";
    FakeDrives::write(folder / "01 - Title 1.mp3", "stale");
    fs::remove(songs[4].path);
    auto last = run(request());
    ASSERT_EQ(last.name, "export-finished");
    EXPECT_EQ(read_file(folder / "01 - Title 1.mp3"), read_file(songs[0].path));
    EXPECT_EQ(last.payload["copied"], 11);
    EXPECT_EQ(last.payload["failed"],
              (Json::array({{{"file", "05 - Title 5.mp3"},
                             {"error", "No such file or directory (os error 2)"}}})));
    EXPECT_FALSE(fs::exists(folder / "05 - Title 5.mp3"));
    EXPECT_FALSE(fs::exists(folder / ".05 - Title 5.mp3.partial"));
    EXPECT_NE(read_file(folder / "Night Drive.m3u").find("05 - Title 5.mp3\n"), std::string::npos);
}

TEST_F(ExportTest, AFixedDiskHasNoVolumeAndAnEmptyNameExportsAsUntitled) {
    auto req = request("...");
    req.destination = (f.dir / "out").string();
    fs::create_directories(req.destination);
    auto last = run(req);
    ASSERT_EQ(last.name, "export-finished");
    EXPECT_TRUE(last.payload["volume"].is_null());
    EXPECT_TRUE(fs::exists(f.dir / "out/Untitled/Untitled.m3u"));
}

TEST_F(ExportTest, CancelStopsBeforeTheNextSong) {
    // The request arrives while song 5 (done 4) is being handled.
    f.events.on_event = [this](const RecordingSink::Event& e) {
        if (e.name == "export-progress" && e.payload["done"] == 4)
            f.app.state().export_cancel = true;
    };
    auto last = run(request());
    ASSERT_EQ(last.name, "export-finished");
    EXPECT_EQ(last.payload["cancelled"], true);
    EXPECT_EQ(last.payload["copied"], 5);
    const auto events = progress();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[4]["done"], 4);
    EXPECT_EQ(events[5], (Json{{"done", 12}, {"total", 12}, {"current", ""}}));
    const fs::path folder = drives.stick / "Night Drive";
    EXPECT_TRUE(fs::exists(folder / "05 - Title 5.mp3"));
    EXPECT_FALSE(fs::exists(folder / "06 - Title 6.mp3"));
    EXPECT_FALSE(fs::exists(folder / "Night Drive.m3u"));
    EXPECT_EQ(*f.app.state().last_export.lock(), folder);
}

TEST_F(ExportTest, NotEnoughSpaceEndsBeforeAnySong) {
    // A sparse song larger than the free space of the destination.
    const auto free = free_bytes(drives.stick);
    ASSERT_TRUE(free);
    const uint64_t size = *free + 3'000'000'000ull;
    if (::truncate(songs[0].path.c_str(), static_cast<off_t>(size)) != 0)
        GTEST_SKIP() << "no sparse file of " << size << " bytes here";
    auto last = run(request());
    ASSERT_EQ(last.name, "export-error");
    const std::string text = last.payload.get<std::string>();
    EXPECT_TRUE(
        text.starts_with("Not enough space on STICK (" + drives.stick.string() + "): needs "))
        << text;
    EXPECT_TRUE(text.ends_with(" free")) << text;
    EXPECT_TRUE(progress().empty());
    EXPECT_TRUE(fs::is_empty(drives.stick / "Night Drive"));
    EXPECT_FALSE(f.app.state().last_export.lock()->has_value());
}

TEST_F(ExportTest, AFolderFailureIsAnExportErrorAPlaylistFailureIsListed) {
    // A file where the export folder should go.
    FakeDrives::write(drives.stick / "Night Drive", "a file");
    auto last = run(request());
    ASSERT_EQ(last.name, "export-error");
    EXPECT_EQ(last.payload, "Can't create " + (drives.stick / "Night Drive").string() +
                                ": Not a directory (os error 20)");

    // A folder where the playlist should go: every song is handled, and the summary lists the
    // playlist's failure after the songs'.
    fs::remove(drives.stick / "Night Drive");
    fs::create_directories(drives.stick / "Night Drive/Night Drive.m3u");
    last = run(request());
    ASSERT_EQ(last.name, "export-finished") << last.payload.dump();
    EXPECT_EQ(last.payload["copied"], 12);
    EXPECT_EQ(last.payload["failed"],
              Json::array(
                  {Json{{"file", "Night Drive.m3u"}, {"error", "Is a directory (os error 21)"}}}));
    EXPECT_EQ(progress().size(), 13u);
    EXPECT_EQ(*f.app.state().last_export.lock(), drives.stick / "Night Drive");
}

// A rerun whose songs are all there already writes nothing: a playlist that says the same is
// left as it is, so that a drive with no room left (here: no temporary file can be made) ends
// the export as usual. A playlist that changed and cannot be written keeps its old text whole,
// and the summary says that it failed.
TEST_F(ExportTest, ARerunWithNothingToCopyNeedsNoRoomForItsPlaylist) {
    const fs::path folder = drives.stick / "Night Drive";
    const fs::path playlist = folder / "Night Drive.m3u";
    ASSERT_EQ(run(request()).name, "export-finished");
    const std::string text = read_file(playlist);
    struct stat before {};
    ASSERT_EQ(::stat(playlist.c_str(), &before), 0);
    // Where the playlist's temporary file would go, nothing can be made.
    fs::create_directories(folder / ".Night Drive.m3u.partial");

    auto last = run(request());
    ASSERT_EQ(last.name, "export-finished") << last.payload.dump();
    EXPECT_EQ(last.payload["skipped"], 12);
    EXPECT_EQ(last.payload["failed"], Json::array());
    struct stat after {};
    ASSERT_EQ(::stat(playlist.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the playlist was written again";
    EXPECT_EQ(read_file(playlist), text);

    // The songs' artist changed: the playlist's lines would change, and cannot be written.
    for (auto& song : songs) song.artist = "Other Band";
    last = run(request());
    ASSERT_EQ(last.name, "export-finished") << last.payload.dump();
    EXPECT_EQ(last.payload["skipped"], 12);
    ASSERT_EQ(last.payload["failed"].size(), 1u) << last.payload.dump();
    EXPECT_EQ(last.payload["failed"][0]["file"], "Night Drive.m3u");
    EXPECT_EQ(read_file(playlist), text) << "the old playlist is whole";
}

// Something that is not a regular file where a song's file was (replaced after the last scan).
enum class NotAFile { Fifo, LinkToDevice, Device, Folder };

// False when this system does not let the test make it (a device node needs the privilege).
bool replace_with(const fs::path& path, NotAFile kind) {
    fs::remove(path);
    switch (kind) {
        case NotAFile::Fifo:
            return ::mkfifo(path.c_str(), 0644) == 0;
        case NotAFile::LinkToDevice:
            fs::create_symlink("/dev/zero", path);
            return true;
        case NotAFile::Device:  // the numbers of /dev/zero
            return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
        case NotAFile::Folder:
            return fs::create_directory(path);
    }
    return false;
}

// A FIFO would block the copy for ever (no writer ever comes) and a device like /dev/zero
// would fill the drive: each is that song's failure at once, and the export goes on.
TEST_F(ExportTest, ASourceThatIsNotARegularFileFailsAtOnce) {
    const struct {
        size_t song;
        NotAFile kind;
        const char* file;
        const char* error;
    } cases[] = {
        {1, NotAFile::Fifo, "02 - What_.mp3", "Not a regular file"},
        {3, NotAFile::LinkToDevice, "04 - Title 4.mp3", "Not a regular file"},
        {5, NotAFile::Device, "06 - Title 6.mp3", "Not a regular file"},
        {7, NotAFile::Folder, "08 - Title 8.mp3", "Is a directory (os error 21)"},
    };
    // A FIFO where the first song's temporary file goes would block its open the same way.
    const fs::path folder = drives.stick / "Night Drive";
    fs::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder / ".01 - Title 1.mp3.partial").c_str(), 0644), 0);
    Json failed = Json::array(
        {{{"file", "01 - Title 1.mp3"}, {"error", "No such device or address (os error 6)"}}});
    for (const auto& c : cases) {
        if (!replace_with(songs[c.song].path, c.kind)) {
            std::cerr << "no " << c.file << " case here: " << std::strerror(errno) << "\n";
            fs::remove(songs[c.song].path);
            failed.push_back(
                {{"file", c.file}, {"error", "No such file or directory (os error 2)"}});
            continue;
        }
        failed.push_back({{"file", c.file}, {"error", c.error}});
    }

    auto last = run_command(drives.stick.string());
    ASSERT_EQ(last.name, "export-finished") << last.payload.dump();
    EXPECT_EQ(last.payload["failed"], failed);
    EXPECT_EQ(last.payload["copied"], 7);
    for (const auto& c : cases) {
        EXPECT_FALSE(fs::exists(folder / c.file)) << c.file;
        EXPECT_FALSE(fs::exists(folder / ("." + std::string(c.file) + ".partial"))) << c.file;
    }
    EXPECT_TRUE(fs::exists(folder / "Night Drive.m3u"));
    // The flag is down: the next export is accepted; the first song's way is clear again.
    last = run_command(drives.stick.string());
    EXPECT_EQ(last.payload["skipped"], 7);
    EXPECT_EQ(last.payload["copied"], 1);
}

// A cancel while the song being handled is a FIFO ends the export (the FIFO failing at once),
// and later exports are accepted again.
TEST_F(ExportTest, CancelEndsAnExportHeldAtAFifo) {
    ASSERT_TRUE(replace_with(songs[4].path, NotAFile::Fifo));
    std::promise<void> at_fifo, cancelled;
    auto cancel_sent = cancelled.get_future().share();
    f.events.on_event = [&at_fifo, cancel_sent](const RecordingSink::Event& e) {
        if (e.name != "export-progress" || e.payload["done"] != 4) return;
        at_fifo.set_value();
        cancel_sent.wait();
    };
    f.events.clear();
    const Json args = {
        {"songIds", ids}, {"name", "Night Drive"}, {"destination", drives.stick.string()}};
    ASSERT_TRUE(f.ok("export_songs", args).is_null());
    ASSERT_EQ(at_fifo.get_future().wait_for(kHangBound), std::future_status::ready);
    EXPECT_TRUE(f.ok("cancel_export").is_null());
    cancelled.set_value();
    ASSERT_TRUE(f.events.wait_for("export-finished"));
    ASSERT_TRUE(f.app.wait_idle(kHangBound));
    f.events.on_event = nullptr;

    const Json finished = f.events.snapshot().back().payload;
    EXPECT_EQ(finished["cancelled"], true);
    EXPECT_EQ(finished["copied"], 4);
    EXPECT_EQ(finished["failed"],
              (Json::array({{{"file", "05 - Title 5.mp3"}, {"error", "Not a regular file"}}})));
    EXPECT_EQ(run_command(drives.stick.string()).payload["skipped"], 4);
}

// When the program quits, the copy in progress is abandoned between its chunks: its temporary
// file goes, the file it would have replaced stays, and the job ends.
TEST_F(ExportTest, QuittingAbandonsTheCopyInProgress) {
    const fs::path folder = drives.stick / "Night Drive";
    FakeDrives::write(folder / "03 - Title 3.flac", "stale");
    f.events.on_event = [this](const RecordingSink::Event& e) {
        if (e.name == "export-progress" && e.payload["done"] == 2)
            f.app.state().jobs.request_stop();
    };
    auto last = run(request());
    ASSERT_EQ(last.name, "export-finished") << last.payload.dump();
    EXPECT_EQ(last.payload["cancelled"], true);
    EXPECT_EQ(last.payload["copied"], 2);
    EXPECT_EQ(last.payload["failed"], Json::array());
    EXPECT_EQ(read_file(folder / "03 - Title 3.flac"), "stale");
    EXPECT_FALSE(fs::exists(folder / ".03 - Title 3.flac.partial"));
    EXPECT_FALSE(fs::exists(folder / "Night Drive.m3u"));
    const auto events = progress();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3], (Json{{"done", 12}, {"total", 12}, {"current", ""}}));
}

// A destination that does not exist yet is made with its missing parents; one that is a file
// is the job's "Can't create" error; a relative one is refused before any job starts.
TEST_F(ExportTest, DestinationIsMadeWithItsParentsOrCannotBeCreated) {
    const fs::path deep = drives.stick / "new/deeper";
    auto last = run_command(deep.string());
    ASSERT_EQ(last.name, "export-finished") << last.payload.dump();
    EXPECT_EQ(last.payload["copied"], 12);
    EXPECT_EQ(last.payload["folder"], (deep / "Night Drive").string());
    EXPECT_TRUE(fs::exists(deep / "Night Drive/Night Drive.m3u"));

    const fs::path file = drives.stick / "a file";
    FakeDrives::write(file, "not a folder");
    for (const fs::path& dest : {file, file / "below"}) {
        last = run_command(dest.string());
        ASSERT_EQ(last.name, "export-error") << dest;
        EXPECT_EQ(last.payload, "Can't create " + (dest / "Night Drive").string() +
                                    ": Not a directory (os error 20)");
    }
    EXPECT_EQ(read_file(file), "not a folder");
    EXPECT_EQ(*f.app.state().last_export.lock(), deep / "Night Drive");

    EXPECT_EQ(f.err("export_songs", {{"songIds", ids}, {"name", "x"}, {"destination", "rel/dir"}}),
              "Choose a folder to export to");
    EXPECT_FALSE(fs::exists("rel"));
}

TEST_F(ExportTest, CommandsStartOneJobAtATimeAndRefuseBadRequests) {
    EXPECT_EQ(
        f.err("export_songs",
              {{"songIds", Json::array()}, {"name", "x"}, {"destination", drives.stick.string()}}),
        "Nothing to export");
    EXPECT_EQ(f.err("export_songs",
                    {{"songIds", {999}}, {"name", "x"}, {"destination", drives.stick.string()}}),
              "Nothing to export");
    EXPECT_FALSE(f.app.state().exporting.load());
    EXPECT_EQ(f.err("reveal_export"), "Nothing exported yet");
    EXPECT_EQ(f.err("eject_export_drive"), "Nothing exported yet");

    // The first job waits at its first song until the second request was refused.
    std::promise<void> refused;
    auto release = refused.get_future().share();
    f.events.on_event = [release](const RecordingSink::Event& e) {
        if (e.name == "export-progress" && e.payload["done"] == 0) release.wait();
    };
    const Json args = {
        {"songIds", ids}, {"name", "Night Drive"}, {"destination", drives.stick.string()}};
    EXPECT_TRUE(f.ok("export_songs", args).is_null());
    EXPECT_EQ(f.err("export_songs", args), "An export is already running");
    refused.set_value();
    ASSERT_TRUE(f.events.wait_for("export-finished"));
    // The flag is down before the event goes: the next export is accepted at once.
    EXPECT_TRUE(f.ok("export_songs", args).is_null());
    ASSERT_TRUE(f.events.wait_for("export-finished", 2));
    EXPECT_EQ(f.events.snapshot().back().payload["skipped"], 12);
    EXPECT_TRUE(f.ok("cancel_export").is_null());
}

}  // namespace
}  // namespace zunavo
