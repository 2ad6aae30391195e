#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "audio/loudness_worker.h"
#include "audio_fixtures.h"
#include "core/app_state.h"
#include "core/schema.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

using testing::RecordingSink;
using testing::TempDir;

// A migrated library with songs inserted by hand, and the state the worker runs against. The
// state goes first: it stops and joins a worker thread while the sink still exists.
struct WorkerFixture {
    TempDir dir;
    RecordingSink events;
    std::unique_ptr<AppState> state;

    WorkerFixture() {
        const auto db = dir / "library.db";
        auto conn = open_library_db(db.string());
        EXPECT_TRUE(conn);
        EXPECT_TRUE(migrate_schema(*conn));
        state = std::make_unique<AppState>(db, dir / "artwork", dir / "playback",
                                           std::move(conn).value());
    }

    int64_t add_song(const std::string& path, int missing = 0) {
        auto db = state->lock_db();
        EXPECT_TRUE(db->execute(
            "INSERT INTO songs (path, title, artist, date_added, missing, file_size, file_mtime) "
            "VALUES (?1, 't', 'a', 0, ?2, 100, 1000)",
            {path, int64_t{missing}}));
        return db->last_insert_rowid();
    }
    void add_songs(int n) {
        for (int i = 1; i <= n; ++i) add_song("/m/" + std::to_string(i) + ".flac");
    }
    int64_t count(const std::string& where) {
        auto db = state->lock_db();
        return *db->query_int("SELECT COUNT(*) FROM songs WHERE " + where);
    }
    // The events as "name done/total" lines.
    std::vector<std::string> event_lines() {
        std::vector<std::string> out;
        for (const auto& e : events.snapshot()) {
            std::string line = e.name;
            if (e.payload.is_object())
                line += " " + std::to_string(e.payload["done"].get<uint64_t>()) + "/" +
                        std::to_string(e.payload["total"].get<uint64_t>());
            out.push_back(line);
        }
        return out;
    }
};

// Loudness from the file name's number, so each song's stored value can be checked.
Result<LoudnessMeasurement> fake_measure(const std::string& path) {
    const auto slash = path.rfind('/');
    const double n = std::stod(path.substr(slash + 1));
    return LoudnessMeasurement{-n, n / 100.0};
}

using Lines = std::vector<std::string>;

TEST(LoudnessWorker, SeventeenSongsInTwoBatches) {
    WorkerFixture f;
    f.add_songs(17);
    f.state->loudness_running = true;  // as the starter leaves it
    run_loudness_analysis(*f.state, f.events, fake_measure);

    EXPECT_EQ(f.event_lines(), (Lines{"loudness-progress 0/17", "loudness-progress 16/17",
                                      "loudness-progress 17/17", "loudness-finished"}));
    EXPECT_FALSE(f.state->loudness_running);
    auto db = f.state->lock_db();
    EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM songs WHERE loudness_state = 1 AND "
                             "loudness = -CAST(substr(path, 4) AS REAL) AND "
                             "peak = CAST(substr(path, 4) AS REAL) / 100"),
              17);
}

TEST(LoudnessWorker, NothingPendingSendsOnlyFinished) {
    WorkerFixture f;
    const int64_t measured = f.add_song("/m/1.flac");
    f.add_song("/m/2.flac", /*missing=*/1);
    {
        auto db = f.state->lock_db();
        ASSERT_TRUE(db->execute("UPDATE songs SET loudness_state = 1 WHERE id = ?1", {measured}));
    }
    std::atomic<int> calls = 0;
    f.state->loudness_running = true;
    run_loudness_analysis(*f.state, f.events, [&](const std::string& p) {
        ++calls;
        return fake_measure(p);
    });
    EXPECT_EQ(f.event_lines(), (Lines{"loudness-finished"}));
    EXPECT_EQ(calls, 0);  // the missing song is never read
    EXPECT_EQ(f.count("missing = 1 AND loudness_state = 0"), 1);
    EXPECT_FALSE(f.state->loudness_running);
}

TEST(LoudnessWorker, FailedFilesAreMarkedAndKeepTheirValues) {
    WorkerFixture f;
    f.add_songs(3);
    {
        auto db = f.state->lock_db();
        ASSERT_TRUE(db->execute("UPDATE songs SET loudness = -5, peak = 0.5 WHERE id = 2"));
    }
    f.state->loudness_running = true;
    run_loudness_analysis(*f.state, f.events,
                          [](const std::string& p) -> Result<LoudnessMeasurement> {
                              if (p == "/m/2.flac") return AppError::msg("silent");
                              if (p == "/m/3.flac") throw std::runtime_error("decoder fault");
                              return fake_measure(p);
                          });
    auto db = f.state->lock_db();
    auto st = db->prepare("SELECT loudness_state, loudness, peak FROM songs ORDER BY id");
    ASSERT_TRUE(st);
    std::vector<std::tuple<int64_t, std::optional<double>, std::optional<double>>> rows;
    while (*st->step())
        rows.emplace_back(st->get_int(0), st->get_opt_double(1), st->get_opt_double(2));
    using Row = decltype(rows)::value_type;
    EXPECT_EQ(rows,
              (std::vector<Row>{{1, -1.0, 0.01}, {2, -5.0, 0.5}, {2, std::nullopt, std::nullopt}}));
}

// With the real analysis: a FIFO in place of a song would block the run and a link to
// /dev/zero would be decoded for ever. Both fail at once, the real song is measured, and the
// run reports its end.
TEST(LoudnessWorker, FifosAndDevicesFailWithoutStallingTheRun) {
    WorkerFixture f;
    ASSERT_EQ(::mkfifo((f.dir / "fifo.flac").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", f.dir / "zero.mp3");
    const int64_t fifo = f.add_song((f.dir / "fifo.flac").string());
    const int64_t zero = f.add_song((f.dir / "zero.mp3").string());
    const int64_t real = f.add_song(testing::fixture("tone.flac"));
    f.state->loudness_running = true;
    run_loudness_analysis(*f.state, f.events);

    EXPECT_EQ(f.event_lines(),
              (Lines{"loudness-progress 0/3", "loudness-progress 3/3", "loudness-finished"}));
    EXPECT_EQ(f.count("loudness_state = 2 AND id IN (" + std::to_string(fifo) + ", " +
                      std::to_string(zero) + ")"),
              2);
    EXPECT_EQ(f.count("loudness_state = 1 AND id = " + std::to_string(real)), 1);
}

TEST(LoudnessWorker, DatabaseErrorInThirdBatchKeepsTheFirstTwo) {
    WorkerFixture f;
    f.add_songs(40);
    {
        auto db = f.state->lock_db();
        ASSERT_TRUE(
            db->exec("CREATE TRIGGER fail_40 BEFORE UPDATE ON songs WHEN NEW.id = 40 "
                     "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
    }
    f.state->loudness_running = true;
    ::testing::internal::CaptureStderr();
    run_loudness_analysis(*f.state, f.events, fake_measure);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, "loudness: disk I/O error\n");
    EXPECT_EQ(f.count("loudness_state = 1"), 32);
    EXPECT_EQ(f.count("loudness_state = 0 AND id > 32"), 8);
    EXPECT_EQ(f.event_lines(), (Lines{"loudness-progress 0/40", "loudness-progress 16/40",
                                      "loudness-progress 32/40", "loudness-finished"}));
    EXPECT_FALSE(f.state->loudness_running);
}

TEST(LoudnessWorker, UnopenableDatabaseStillEndsTheRun) {
    TempDir dir;
    auto conn = open_library_db((dir / "a.db").string());
    ASSERT_TRUE(conn);
    AppState state(dir / "no-such-folder" / "library.db", dir.path(), dir.path(),
                   std::move(conn).value());
    RecordingSink events;
    state.loudness_running = true;
    ::testing::internal::CaptureStderr();
    run_loudness_analysis(state, events, fake_measure);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("loudness: ", 0), 0u) << err;
    ASSERT_EQ(events.snapshot().size(), 1u);
    EXPECT_EQ(events.snapshot()[0].name, "loudness-finished");
    EXPECT_FALSE(state.loudness_running);
}

// The scanner changed a song's row (new size and time, pending again) while the worker measured
// the old content: that measurement is dropped and the new content is measured.
TEST(LoudnessWorker, ContentChangedWhileMeasuringIsMeasuredAgain) {
    WorkerFixture f;
    f.add_songs(3);
    std::mutex m;
    std::map<std::string, int> calls;
    f.state->loudness_running = true;
    run_loudness_analysis(
        *f.state, f.events, [&](const std::string& p) -> Result<LoudnessMeasurement> {
            int n;
            {
                std::lock_guard lock(m);
                n = ++calls[p];
            }
            if (p == "/m/2.flac" && n == 1) {
                auto other = open_library_db(f.state->db_path.string());
                EXPECT_TRUE(
                    other->execute("UPDATE songs SET file_size = 200, file_mtime = 2000, "
                                   "loudness_state = 0 WHERE id = 2"));
                return LoudnessMeasurement{-99, 0.99};  // the old content's figure
            }
            return fake_measure(p);
        });
    EXPECT_EQ(calls["/m/2.flac"], 2);
    auto db = f.state->lock_db();
    EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM songs WHERE id = 2 AND loudness = -2 AND "
                             "loudness_state = 1"),
              1);
    EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM songs WHERE loudness_state = 1"), 3);
}

// A scan that ends just as the worker finds nothing left sees the flag still set and starts
// nobody; the worker must notice the new songs itself.
TEST(LoudnessWorker, SongsAddedAsTheRunEndsAreMeasured) {
    WorkerFixture f;
    f.add_songs(1);
    int ends = 0;
    f.state->loudness_running = true;
    run_loudness_analysis(*f.state, f.events, fake_measure, [&] {
        if (ends++ > 0) return;
        f.add_song("/m/2.flac");
        start_loudness_worker(*f.state, f.events);  // what the scan does; the flag is set
    });
    EXPECT_EQ(f.event_lines(),
              (Lines{"loudness-progress 0/1", "loudness-progress 1/1", "loudness-finished",
                     "loudness-progress 0/1", "loudness-progress 1/1", "loudness-finished"}));
    EXPECT_EQ(f.count("loudness_state = 1"), 2);
    EXPECT_FALSE(f.state->loudness_running);
}

// At most two files are analysed at once, and two are: the first files of the run wait for a
// second one to be under way (or for a third, which would show a third thread).
TEST(LoudnessWorker, AnalysesTwoAtATime) {
    WorkerFixture f;
    f.add_songs(20);
    std::mutex m;
    std::condition_variable cv;
    int active = 0, most = 0;
    f.state->loudness_running = true;
    run_loudness_analysis(*f.state, f.events, [&](const std::string& p) {
        std::unique_lock lock(m);
        most = std::max(most, ++active);
        cv.notify_all();
        cv.wait_for(lock, testing::kHangBound, [&] { return most >= 2; });
        --active;
        return fake_measure(p);
    });
    EXPECT_EQ(most, 2);
    EXPECT_EQ(f.count("loudness_state = 1"), 20);
}

// The starter runs one worker at a time, on a job thread of the state's, and none once the
// program is stopping.
TEST(LoudnessWorker, StarterRunsOneWorkerAtATime) {
    WorkerFixture f;
    f.add_song("/nonexistent/1.flac");
    const auto idle = [&] { return f.state->jobs.wait_idle(testing::kHangBound); };
    f.state->loudness_running = true;  // a run is going on
    start_loudness_worker(*f.state, f.events);
    ASSERT_TRUE(idle());  // no thread was started: nothing to wait for
    EXPECT_TRUE(f.events.snapshot().empty());

    f.state->loudness_running = false;
    start_loudness_worker(*f.state, f.events);
    ASSERT_TRUE(f.events.wait_for("loudness-finished"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(f.event_lines(),
              (Lines{"loudness-progress 0/1", "loudness-progress 1/1", "loudness-finished"}));
    EXPECT_FALSE(f.state->loudness_running);
    EXPECT_EQ(f.count("loudness_state = 2"), 1);  // the file does not exist

    f.add_song("/nonexistent/2.flac");
    f.state->jobs.stop_and_join();
    start_loudness_worker(*f.state, f.events);
    EXPECT_FALSE(f.state->loudness_running);  // left clear for a later start
    EXPECT_EQ(f.events.count("loudness-finished"), 1u);
}

// A stop request ends a run between files: the batch in hand is not written, songs of later
// batches stay pending, and the run still ends with the flag clear and "loudness-finished".
TEST(LoudnessWorker, StopEndsTheRunBetweenFiles) {
    WorkerFixture f;
    f.add_songs(40);
    f.state->loudness_running = true;
    std::atomic<int> calls = 0;
    run_loudness_analysis(*f.state, f.events, [&](const std::string& p) {
        // The first file of the second batch asks for the stop, as the program's end would.
        if (++calls == 17) f.state->jobs.request_stop();
        return fake_measure(p);
    });
    EXPECT_EQ(f.count("loudness_state = 1"), 16);
    EXPECT_EQ(f.count("loudness_state = 0"), 24);
    EXPECT_LE(calls.load(), 18);  // at most the other pool thread's file in hand
    EXPECT_EQ(f.event_lines(),
              (Lines{"loudness-progress 0/40", "loudness-progress 16/40", "loudness-finished"}));
    EXPECT_FALSE(f.state->loudness_running);
}

}  // namespace
}  // namespace zunavo
