// The library scan: counts, change detection between scans, missing and removed songs,
// moved files, chunked import, events and the one-scan-at-a-time flag.
#include <gtest/gtest.h>

#include <utime.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "scanner/import.h"
#include "scanner/scan_job.h"
#include "scanner_fixtures.h"
#include "support/busy_watch.h"

namespace zunavo {

bool operator==(const ScanCounts& a, const ScanCounts& b) {
    return a.added == b.added && a.updated == b.updated && a.missing == b.missing &&
           a.removed == b.removed && a.total == b.total;
}
std::ostream& operator<<(std::ostream& o, const ScanCounts& c) {
    return o << scan_counts_json(c).dump();
}

namespace {

using testing::count;
using testing::make_audio;
using testing::make_png;
using testing::ScanApp;
using testing::text;
using testing::write_file;
namespace fs = std::filesystem;

// A valid WAV file of 80 silent samples (10 ms at 8 kHz, 16-bit mono): the smallest song.
std::string tiny_wav() {
    constexpr uint32_t kData = 160;
    std::string out;
    const auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    out += "RIFF";
    put(36 + kData, 4);
    out += "WAVEfmt ";
    put(16, 4);
    put(1, 2);         // PCM
    put(1, 2);         // mono
    put(8000, 4);      // sample rate
    put(8000 * 2, 4);  // bytes a second
    put(2, 2);         // bytes a frame
    put(16, 2);        // bits a sample
    out += "data";
    put(kData, 4);
    out.append(kData, '\0');
    return out;
}

void set_mtime(const fs::path& p, time_t t) {
    struct utimbuf times {};
    times.actime = t;
    times.modtime = t;
    ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

class ScanTest : public ::testing::Test {
  protected:
    ScanApp app;
    fs::path music = app.music;

    ScanCounts scan() {
        auto r = scan_library(app.state(), app.events);
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
        return r ? *r : ScanCounts{};
    }
    template <typename T>
    T db(const std::string& sql) {
        return app.with_db([&](db::Connection& c) {
            if constexpr (std::is_same_v<T, int64_t>)
                return count(c, sql);
            else
                return text(c, sql);
        });
    }
    void build_library() {
        make_audio(music / "Band" / "Record" / "01 - One.mp3",
                   {{"title", "One"}, {"artist", "Band"}, {"album", "Record"}}, "-c:a libmp3lame");
        make_audio(music / "Band" / "Record" / "Disc 2" / "02 Two.flac",
                   {{"title", "Two"}, {"artist", "Band"}, {"album", "Record"}}, "-c:a flac");
        make_audio(music / "Loose" / "07 - Untagged.m4a", {}, "-c:a aac");
        make_png(music / "Band" / "Record" / "cover.png");
        write_file(music / "Loose" / "notes.txt", "not audio");
        write_file(music / "Loose" / "broken.ogg", "not audio either");
    }
};

TEST_F(ScanTest, FirstImportThenRescanWithoutChanges) {
    build_library();
    app.set_folders({music.string()});
    EXPECT_EQ(scan(), (ScanCounts{4, 0, 0, 0, 4}));

    EXPECT_EQ(db<std::string>("SELECT title || '|' || track_number FROM songs WHERE path LIKE "
                              "'%Untagged.m4a'"),
              "Untagged|7");
    // The disc folder joins its parent's album; the folder cover reaches the album.
    EXPECT_EQ(db<int64_t>("SELECT COUNT(DISTINCT album_id) FROM songs WHERE artist = 'Band'"), 1);
    EXPECT_EQ(db<std::string>("SELECT artwork_path FROM albums WHERE name = 'Record'"),
              (music / "Band" / "Record" / "cover.png").string());
    EXPECT_EQ(db<std::string>("SELECT display_artist FROM albums WHERE name = 'Record'"), "Band");
    // Statistics exist after the first scan.
    EXPECT_GT(db<int64_t>("SELECT COUNT(*) FROM sqlite_stat1"), 0);

    std::vector<Json> progress;
    for (const auto& e : app.events.snapshot())
        if (e.name == "scan-progress") progress.push_back(e.payload);
    ASSERT_EQ(progress.size(), 4u) << Json(progress).dump();
    EXPECT_EQ(progress[0].dump(), R"({"phase":"discovering","processed":0,"total":0})");
    EXPECT_EQ(progress[1].dump(), R"({"phase":"reading","processed":0,"total":4})");
    EXPECT_EQ(progress[2].dump(), R"({"phase":"reading","processed":4,"total":4})");
    EXPECT_EQ(progress[3].dump(), R"({"phase":"finishing","processed":4,"total":4})");

    app.events.clear();
    EXPECT_EQ(scan(), (ScanCounts{0, 0, 0, 0, 4}));
    progress.clear();
    for (const auto& e : app.events.snapshot())
        if (e.name == "scan-progress") progress.push_back(e.payload);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[1].dump(), R"({"phase":"reading","processed":0,"total":0})");
    EXPECT_EQ(progress[2].dump(), R"({"phase":"finishing","processed":0,"total":0})");
}

TEST_F(ScanTest, RetagMoveDeleteAddAndReturn) {
    build_library();
    app.set_folders({music.string()});
    scan();
    const int64_t one_id = db<int64_t>("SELECT id FROM songs WHERE title = 'One'");
    const int64_t two_id = db<int64_t>("SELECT id FROM songs WHERE title = 'Two'");
    EXPECT_TRUE(app.with_db([&](db::Connection& c) {
        return c.execute("UPDATE songs SET favorite = 1, play_count = 5 WHERE id IN (?1, ?2)",
                         {one_id, two_id});
    }));

    // Retag: a new file under the old name, with a new modification time.
    const fs::path untagged = music / "Loose" / "07 - Untagged.m4a";
    make_audio(untagged, {{"title", "Now Tagged"}}, "-c:a aac");
    set_mtime(untagged, 1'700'000'000);
    // Move: same bytes, other folder.
    fs::create_directories(music / "Elsewhere");
    fs::rename(music / "Band" / "Record" / "01 - One.mp3", music / "Elsewhere" / "one.mp3");
    // Delete, and add.
    fs::remove(music / "Band" / "Record" / "Disc 2" / "02 Two.flac");
    make_audio(music / "New" / "new.wav", {}, "-c:a pcm_s16le");

    // added: new.wav; updated: the retagged file and the relinked move; missing: the moved
    // file's old path and the deleted file.
    EXPECT_EQ(scan(), (ScanCounts{1, 2, 2, 0, 4}));
    EXPECT_EQ(db<std::string>("SELECT path || '|' || favorite || play_count || missing FROM "
                              "songs WHERE id = " +
                              std::to_string(one_id)),
              (music / "Elsewhere" / "one.mp3").string() + "|150");
    EXPECT_EQ(db<int64_t>("SELECT missing FROM songs WHERE id = " + std::to_string(two_id)), 1);
    EXPECT_EQ(db<int64_t>("SELECT COUNT(*) FROM songs WHERE title = 'Now Tagged'"), 1);

    // A song flagged already is not counted again; its file coming back is an update.
    EXPECT_EQ(scan(), (ScanCounts{0, 0, 0, 0, 4}));
    make_audio(music / "Band" / "Record" / "Disc 2" / "02 Two.flac", {{"title", "Two"}},
               "-c:a flac");
    EXPECT_EQ(scan(), (ScanCounts{0, 1, 0, 0, 5}));
    EXPECT_EQ(db<std::string>("SELECT missing || favorite || play_count FROM songs WHERE id = " +
                              std::to_string(two_id)),
              "015");
}

TEST_F(ScanTest, FoldersLeavingTheListAndUnreachableFolders) {
    const fs::path other = app.dir / "other";
    make_audio(music / "a.mp3", {{"title", "A"}}, "-c:a libmp3lame");
    make_audio(other / "b.mp3", {{"title", "B"}}, "-c:a libmp3lame");
    app.set_folders({music.string(), other.string()});
    EXPECT_EQ(scan(), (ScanCounts{2, 0, 0, 0, 2}));

    // An unplugged folder: its songs are flagged, not deleted, while another folder exists.
    fs::rename(other, app.dir / "unplugged");
    EXPECT_EQ(scan(), (ScanCounts{0, 0, 1, 0, 1}));
    // None exists: an error naming the first folder; nothing changes.
    fs::rename(music, app.dir / "gone");
    auto r = scan_library(app.state(), app.events);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Music folder not found: " + music.string());
    EXPECT_EQ(db<int64_t>("SELECT COUNT(*) FROM songs WHERE missing = 0"), 1);
    fs::rename(app.dir / "gone", music);

    // A folder that left the list: its songs are removed, missing or not.
    app.set_folders({music.string()});
    EXPECT_EQ(scan(), (ScanCounts{0, 0, 0, 1, 1}));
    EXPECT_EQ(db<int64_t>("SELECT COUNT(*) FROM songs"), 1);
    EXPECT_EQ(db<int64_t>("SELECT COUNT(*) FROM albums"), 1);  // pruned

    // An empty list touches nothing and sends no progress.
    app.set_folders({});
    app.events.clear();
    EXPECT_EQ(scan(), (ScanCounts{}));
    EXPECT_TRUE(app.event_names().empty());
    EXPECT_EQ(db<int64_t>("SELECT COUNT(*) FROM songs"), 1);
}

TEST_F(ScanTest, FilesReadAgainAndFilesNot) {
    write_file(music / "old.mp3", "x");
    set_mtime(music / "old.mp3", -1000);  // before 1970: read on every scan
    write_file(music / "same.mp3", "abc");
    set_mtime(music / "same.mp3", 1'600'000'000);
    app.set_folders({music.string()});
    EXPECT_EQ(scan(), (ScanCounts{2, 0, 0, 0, 2}));
    EXPECT_EQ(scan(), (ScanCounts{0, 1, 0, 0, 2}));
    // Same size and second: not read again, whatever the content.
    write_file(music / "same.mp3", "xyz");
    set_mtime(music / "same.mp3", 1'600'000'000);
    EXPECT_EQ(scan(), (ScanCounts{0, 1, 0, 0, 2}));
    set_mtime(music / "same.mp3", 1'600'000'001);
    EXPECT_EQ(scan(), (ScanCounts{0, 2, 0, 0, 2}));
}

TEST_F(ScanTest, LargeImportCommitsInChunks) {
    for (int i = 0; i < 251; ++i) write_file(music / ("f" + std::to_string(i) + ".mp3"), "x");
    app.set_folders({music.string()});
    EXPECT_EQ(scan().added, 251u);
    std::vector<std::string> reading;
    for (const auto& e : app.events.snapshot())
        if (e.name == "scan-progress" && e.payload["phase"] == "reading")
            reading.push_back(std::to_string(e.payload["processed"].get<int>()) + "/" +
                              std::to_string(e.payload["total"].get<int>()));
    EXPECT_EQ(reading, (std::vector<std::string>{"0/251", "250/251", "251/251"}));
}

// The page's playlist edits while a rescan updates thousands of songs all succeed: each waits
// for the scan's chunk (or the loudness worker's batch) to commit instead of failing with
// "database is locked". The adds are sent a few at a time as the scan reports each chunk, so
// they meet its writes from the first chunk to the last.
TEST(ScanBesidePageEdits, PlaylistAddsDuringARescanAllSucceed) {
    constexpr int kFiles = 3000, kAdds = 200, kAddsAChunk = 20;
    struct Adds {
        std::atomic<bool> armed{false};
        std::mutex m;
        std::condition_variable cv;
        int sent = 0, answered = 0;
        std::vector<std::string> failures;
    } adds;
    testing::AppFixture f;
    int64_t playlist = 0;
    std::vector<int64_t> songs;
    // Sends up to `n` more adds, each of the next song; false once all were sent.
    const auto send = [&](int n) {
        for (int i = 0; i < n; ++i) {
            int64_t song = 0;
            {
                const std::lock_guard lock(adds.m);
                if (adds.sent == kAdds) return;
                song = songs[static_cast<size_t>(adds.sent++)];
            }
            ASSERT_TRUE(f.app.dispatch(
                "playlist_add", Json{{"playlistId", playlist}, {"songIds", Json::array({song})}},
                [&adds](CommandAnswer a) {
                    {
                        const std::lock_guard lock(adds.m);
                        ++adds.answered;
                        if (!a.ok) adds.failures.push_back(*a.json_text());
                    }
                    adds.cv.notify_all();
                }));
        }
    };
    f.events.on_event = [&](const testing::RecordingSink::Event& e) {
        if (adds.armed && e.name == "scan-progress" && e.payload["phase"] == "reading")
            send(kAddsAChunk);
    };
    ASSERT_TRUE(f.setup());
    const fs::path music = f.dir / "music";
    const std::string wav = tiny_wav();
    for (int i = 0; i < kFiles; ++i)
        write_file(music / ("d" + std::to_string(i / 100)) / (std::to_string(i) + ".wav"), wav);
    {
        auto db = f.app.state().lock_db();
        ASSERT_TRUE(save_library_folders(*db, {music.string()}));
    }
    auto first = scan_library(f.app.state(), f.events);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_EQ(first->added, static_cast<uint64_t>(kFiles));
    playlist = f.ok("new_playlist", {{"name", "During"}, {"kind", "normal"}})["id"];
    {
        auto db = f.app.state().lock_db();
        auto st = db->prepare("SELECT id FROM songs ORDER BY id LIMIT ?1");
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->bind(1, int64_t{kAdds}));
        while (*st->step()) songs.push_back(st->get_int(0));
        ASSERT_EQ(songs.size(), static_cast<size_t>(kAdds));
    }
    for (const auto& entry : fs::recursive_directory_iterator(music))
        if (entry.is_regular_file()) set_mtime(entry.path(), 1'500'000'000);

    adds.armed = true;
    ASSERT_TRUE(f.call("rescan_library").ok);
    ASSERT_TRUE(f.events.wait_for("scan-finished"));
    adds.armed = false;
    send(kAdds);  // those the scan's reports did not send
    {
        std::unique_lock lock(adds.m);
        ASSERT_TRUE(
            adds.cv.wait_for(lock, testing::kHangBound, [&] { return adds.answered == kAdds; }));
        EXPECT_EQ(adds.failures.size(), 0u) << adds.failures.front();
    }
    EXPECT_EQ(f.events.count("scan-error"), 0u);
    for (const auto& e : f.events.snapshot())
        if (e.name == "scan-finished") {
            EXPECT_EQ(e.payload["updated"], kFiles);
        }
    auto db = f.app.state().lock_db();
    EXPECT_EQ(
        *db->query_int("SELECT COUNT(*) FROM playlist_songs WHERE playlist_id = ?1", {playlist}),
        kAdds);
}

// A page's write that waits for the library's write lock when a rescan's chunk ends goes in
// before the scan's next chunk, not after its last one. Here the rating is kept from the shared
// connection (held by the test) as the first chunk's commit is reported, and let go once the
// scan gives it its turn, or else once the second chunk is reported; the song's rating as each
// chunk's commit is reported tells when it went in.
TEST(ScanBesidePageEdits, AWaitingRatingGoesInBeforeTheNextChunk) {
    constexpr int kFiles = 3 * static_cast<int>(scanner::kImportChunk);
    testing::AppFixture f;
    ASSERT_TRUE(f.app.open(f.paths()));
    AppState& state = f.app.state();
    const fs::path music = f.dir / "music";
    const std::string wav = tiny_wav();
    for (int i = 0; i < kFiles; ++i)
        write_file(music / ("d" + std::to_string(i / 100)) / (std::to_string(i) + ".wav"), wav);
    {
        auto db = state.lock_db();
        ASSERT_TRUE(save_library_folders(*db, {music.string()}));
    }
    ASSERT_TRUE(scan_library(state, f.events));
    int64_t song = 0;
    {
        auto db = state.lock_db();
        song = *db->query_int("SELECT MIN(id) FROM songs");
    }
    for (const auto& entry : fs::recursive_directory_iterator(music))
        if (entry.is_regular_file()) set_mtime(entry.path(), 1'500'000'000);
    auto reader = open_library_db(state.db_path.string());
    ASSERT_TRUE(reader);

    std::vector<int64_t> rated;  // the song's rating as each chunk was reported (scan thread)
    std::atomic<size_t> reports{0};
    bool held = false;  // this thread holds the shared connection (under the sighting's lock)
    testing::Sighting step;
    f.events.on_event = [&](const testing::RecordingSink::Event& e) {
        if (e.name != "scan-progress" || e.payload["phase"] != "reading" ||
            e.payload["processed"] == 0)
            return;
        rated.push_back(*reader->query_int("SELECT rating FROM songs WHERE id = ?1", {song}));
        step.notify([&] { ++reports; });
        // After the first chunk, the scan goes on once the rating waits.
        if (rated.size() == 1) step.wait_until([&] { return held; });
    };
    Result<ScanCounts> rescan = AppError::msg("not run");
    std::promise<CommandAnswer> answer;
    {
        std::jthread scan([&] { rescan = scan_library(state, f.events); });
        ASSERT_TRUE(step.wait_until([&] { return reports > 0; }));
        auto connection = state.lock_db();
        ASSERT_TRUE(f.app.dispatch("rate_song", Json{{"songId", song}, {"stars", 4}},
                                   [&](CommandAnswer a) { answer.set_value(std::move(a)); }));
        // Not waits for time: the rating is on its way to the connection held here; then the
        // scan towards its turn for the rating, or else its second chunk.
        const auto bound = std::chrono::steady_clock::now() + testing::kHangBound;
        while (state.waiting_for_library() == 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        step.notify([&] { held = true; });
        while (state.write_turns.turns_given() == 0 && reports < 2 &&
               std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
    }
    f.events.on_event = nullptr;
    ASSERT_TRUE(rescan) << rescan.error().text();
    EXPECT_EQ(rescan->updated, static_cast<uint64_t>(kFiles));
    auto rating = answer.get_future();
    ASSERT_EQ(rating.wait_for(testing::kHangBound), std::future_status::ready);
    const CommandAnswer a = rating.get();
    EXPECT_TRUE(a.ok) << *a.json_text();
    EXPECT_EQ(rated, (std::vector<int64_t>{0, 4, 4}));
}

// A failing chunk of a first import rolls back alone: every earlier chunk stays committed.
TEST_F(ScanTest, FailedChunkKeepsEarlierChunks) {
    struct Case {
        int files;
        int failing;  // the file whose song write fails
        int64_t kept;
        std::vector<uint64_t> calls;
    };
    for (const Case& c : {Case{260, 255, 250, {0, 250}}, Case{510, 505, 500, {0, 250, 500}}}) {
        const fs::path dir = music / std::to_string(c.files);
        std::vector<scanner::ImportItem> items;
        for (int i = 0; i < c.files; ++i) {
            const auto p = dir / ("f" + std::to_string(i) + ".mp3");
            write_file(p, "x");
            items.push_back({p.string(), std::nullopt});
        }
        auto conn = open_library_db(app.state().db_path.string());
        ASSERT_TRUE(conn);
        // Each case is a first import, into an empty catalogue.
        ASSERT_TRUE(conn->exec("DELETE FROM songs; DROP TRIGGER IF EXISTS temp.boom"));
        ASSERT_TRUE(
            conn->exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON songs WHEN NEW.title = 'f" +
                       std::to_string(c.failing) + "' BEGIN SELECT RAISE(ABORT, 'boom'); END"));
        scanner::ArtworkContext ctx(app.state().artwork_dir);
        scanner::ImportCounters counters;
        std::vector<uint64_t> calls;
        auto st = scanner::import_batch(
            *conn, {dir.string()}, ctx, items, counters,
            [&](const char*, uint64_t done, uint64_t) { calls.push_back(done); });
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), "boom");
        EXPECT_FALSE(conn->in_transaction());
        EXPECT_EQ(*conn->query_int("SELECT COUNT(*) FROM songs"), c.kept);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(ScanTest, PruneFailureIsAScanErrorAndImportsStay) {
    write_file(music / "a.mp3", "x");
    app.set_folders({music.string()});
    EXPECT_TRUE(app.with_db([](db::Connection& c) {
        return c.exec(
            "CREATE TRIGGER boom BEFORE UPDATE ON albums BEGIN "
            "SELECT RAISE(ABORT, 'prune failed'); END");
    }));
    run_library_scan(app.state(), app.events);
    EXPECT_EQ(app.last_payload("scan-error"), Json("prune failed"));
    EXPECT_EQ(db<int64_t>("SELECT COUNT(*) FROM songs"), 1);
    // The loudness worker it started may already be reporting.
    std::vector<std::string> names;
    for (const auto& n : app.event_names())
        if (n.rfind("loudness-", 0) != 0) names.push_back(n);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "scan-error");
    EXPECT_EQ(names.back(), "library-changed");
}

TEST_F(ScanTest, OneScanAtATimeAndTheClosingEvents) {
    write_file(music / "a.mp3", "x");
    app.set_folders({music.string()});
    {
        // Hold the write lock, as a running watcher batch would: the scan waits behind it.
        std::lock_guard busy(app.state().write_lock);
        start_library_scan(app.state(), app.events);
        EXPECT_TRUE(app.state().scanning.load());
        // Asked before the waiting scan reads the folder list: that scan is this one.
        auto answer = app.call("rescan_library");  // answers null
        EXPECT_TRUE(answer.ok);
        EXPECT_TRUE(answer.value.is_null());
        auto settings = app.call("get_settings");
        EXPECT_EQ(settings.value["scanning"], true);
    }
    ASSERT_TRUE(app.wait_event("library-changed"));
    app.wait_idle();
    // The scan's own closing events, then the loudness worker it started.
    std::vector<std::string> closing;
    for (const auto& n : app.event_names())
        if (n.rfind("scan-", 0) == 0 ? n != "scan-progress" : n != "loudness-progress")
            closing.push_back(n);
    EXPECT_EQ(closing,
              (std::vector<std::string>{"scan-finished", "library-changed", "loudness-finished"}));
    EXPECT_FALSE(app.state().scanning.load());

    // After the end a new request starts a scan again.
    EXPECT_TRUE(app.call("rescan_library").ok);
    ASSERT_TRUE(app.wait_event("scan-finished", 2));
    EXPECT_EQ(app.last_payload("scan-finished")["added"], 0);
}

// Two folders removed one after the other while the first removal's scan runs: the second
// removal's scan follows it, so only the third folder's songs stay.
TEST_F(ScanTest, AFolderRemovedDuringAScanIsScannedAfterIt) {
    std::vector<fs::path> folders;
    for (const char* name : {"a", "b", "c"}) {
        folders.push_back(app.dir / name);
        make_audio(folders.back() / (std::string(name) + ".mp3"), {{"title", name}},
                   "-c:a libmp3lame");
    }
    app.set_folders({folders[0].string(), folders[1].string(), folders[2].string()});
    ASSERT_TRUE(scan_library(app.state(), app.events));
    ASSERT_EQ(db<int64_t>("SELECT COUNT(*) FROM songs"), 3);
    app.events.clear();

    // The first removal's scan is held once it has read the folder list.
    std::mutex m;
    std::condition_variable cv;
    bool held = false, go = false;
    app.events.on_event = [&](const testing::RecordingSink::Event& e) {
        if (e.name != "scan-progress" || e.payload["phase"] != "discovering") return;
        std::unique_lock lock(m);
        if (held) return;
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return go; });
    };
    ASSERT_TRUE(app.call("remove_library_folder", {{"path", folders[0].string()}}).ok);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, testing::kHangBound, [&] { return held; }));
    }
    ASSERT_TRUE(app.call("remove_library_folder", {{"path", folders[1].string()}}).ok);
    // More requests meanwhile make no more scans than one.
    ASSERT_TRUE(app.call("rescan_library").ok);
    ASSERT_TRUE(app.call("rescan_library").ok);
    {
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(app.wait_event("scan-finished", 2));
    app.wait_idle();
    app.events.on_event = nullptr;
    EXPECT_EQ(app.events.count("scan-finished"), 2u);
    EXPECT_EQ(db<std::string>("SELECT group_concat(title) FROM songs"), "c");
}

TEST_F(ScanTest, FailingStartSendsErrorThenLibraryChanged) {
    app.set_folders({(app.dir / "nowhere").string()});
    start_library_scan(app.state(), app.events);
    ASSERT_TRUE(app.wait_event("library-changed"));
    app.wait_idle();
    const auto names = app.event_names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "scan-error");
    EXPECT_EQ(names[1], "library-changed");
    EXPECT_EQ(app.last_payload("scan-error"),
              Json("Music folder not found: " + (app.dir / "nowhere").string()));
}

}  // namespace
}  // namespace zunavo
