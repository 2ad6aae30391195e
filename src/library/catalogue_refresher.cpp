#include "library/catalogue_refresher.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "core/app_state.h"
#include "core/log.h"
#include "core/schema.h"
#include "library/albums.h"
#include "library/artists.h"
#include "library/duplicates.h"
#include "library/folders.h"
#include "library/fts_rank.h"
#include "library/listening_stats.h"
#include "library/outside_changes.h"
#include "library/smart_songs.h"
#include "library/smart_texts.h"
#include "library/song_lists.h"

namespace zunavo {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Commits come in bursts (a scan's batches, a purge with its clean-up); the refresher waits
// for this much quiet, which also lets the page's own reload after a change go first, but for
// no longer than kSettleMost in all: this program's own writes in a steady run (ratings one
// after another, the loudness measuring) never leave that much quiet.
constexpr milliseconds kSettle{50};
constexpr milliseconds kSettleMost{300};
// Between two refreshes at least this many times the last one's duration passes, so that a
// library changing all the time does not keep a core busy.
constexpr int kRestFactor = 4;
constexpr milliseconds kMinRest{100};
// Commits made by other programs are not reported; they are noticed this often.
constexpr milliseconds kPoll{1000};
// Another program's changes are announced at most this often: each makes the page read its
// views again, and another program's scan commits chunk after chunk (as the page's own reloads
// during a scan of this program's, ui/src/events.ts). The last change of such a stream is
// announced once the stream has been quiet for twice its usual pause (at least kStreamQuiet), so
// that it shows soon after the stream's end (OutsideChangePacer).
constexpr milliseconds kAnnounceEvery{4000};
constexpr milliseconds kStreamQuiet{500};
// While such a change waits, or a stream may go on, the refresher looks this often (a look that
// finds nothing new reads one number), so that the stream's pauses and last commit are found
// soon after they are made.
constexpr milliseconds kLookWhileWaiting{200};

// Whether a statement of the connection is still stepping: its reads may then come from an
// older state of the database than a new read transaction would see.
bool has_busy_statement(db::Connection& conn) {
    for (sqlite3_stmt* st = sqlite3_next_stmt(conn.raw(), nullptr); st != nullptr;
         st = sqlite3_next_stmt(conn.raw(), st))
        if (sqlite3_stmt_busy(st)) return true;
    return false;
}

std::vector<std::unique_ptr<KeptData>> every_kept_kind() {
    std::vector<std::unique_ptr<KeptData>> kinds;
    // Search needs the token counts and the artist list first.
    kinds.push_back(kept_token_counts());
    kinds.push_back(kept_artist_list());
    kinds.push_back(kept_library_figures());
    kinds.push_back(kept_large_folders());
    kinds.push_back(kept_album_lists());
    kinds.push_back(kept_composer_lists());
    // The slowest, and those of less visited views: last.
    kinds.push_back(kept_smart_songs());
    kinds.push_back(kept_genre_names());
    kinds.push_back(kept_duplicate_candidates());
    kinds.push_back(kept_listening_data());
    // Smart playlists' songs texts: megabytes of records each, for playlists perhaps not opened.
    kinds.push_back(kept_smart_texts());
    return kinds;
}

}  // namespace

CatalogueRefresher::CatalogueRefresher(AppState& state)
    : CatalogueRefresher(state, every_kept_kind()) {}

CatalogueRefresher::CatalogueRefresher(AppState& state,
                                       std::vector<std::unique_ptr<KeptData>> kinds)
    : state_(state), kinds_(std::move(kinds)) {}

CatalogueRefresher::~CatalogueRefresher() {
    stop();
}

void CatalogueRefresher::start() {
    if (thread_.joinable()) return;
    stop_ = false;
    {
        std::lock_guard lock(done_mutex_);
        done_ = state_.commits->count();
        warmed_ = false;
    }
    // The kept data answers commands until this process changes the library; other programs'
    // changes are followed here, before the page is told of them.
    {
        auto db = state_.lock_db();
        if (!std::exchange(holds_, true)) hold_other_programs_changes(*db, true);
    }
    thread_ = std::thread([this] { run(); });
}

void CatalogueRefresher::on_other_programs_commits(std::function<void()> handler) {
    on_others_ = std::move(handler);
}

void CatalogueRefresher::stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    cut_rest_ = true;
    state_.commits->wake_all();
    thread_.join();
    let_go();
}

void CatalogueRefresher::let_go() {
    auto db = state_.lock_db();
    if (std::exchange(holds_, false)) hold_other_programs_changes(*db, false);
}

CatalogueRefresher::Waiting::Waiting(CatalogueRefresher& r) : r_(r) {
    ++r_.waiters_;
    r_.cut_rest_ = true;
    r_.state_.commits->wake_all();
}

CatalogueRefresher::Waiting::~Waiting() {
    --r_.waiters_;
}

bool CatalogueRefresher::wait_current(milliseconds bound) {
    if (!thread_.joinable()) return false;
    const Waiting waiting(*this);
    const uint64_t target = state_.commits->count();
    std::unique_lock lock(done_mutex_);
    return done_changed_.wait_for(lock, bound, [&] { return warmed_ && done_ >= target; });
}

bool CatalogueRefresher::wait_checked(milliseconds bound) {
    if (!thread_.joinable()) return false;
    const Waiting waiting(*this);
    const uint64_t target = state_.commits->count();
    std::unique_lock lock(done_mutex_);
    const uint64_t after = rounds_begun_;
    return done_changed_.wait_for(
        lock, bound, [&] { return warmed_ && done_ >= target && round_current_ > after; });
}

void CatalogueRefresher::record_round(uint64_t round, uint64_t commits) {
    {
        std::lock_guard lock(done_mutex_);
        done_ = std::max(done_, commits);
        warmed_ = true;
        round_current_ = round;
    }
    done_changed_.notify_all();
}

void CatalogueRefresher::seed() {
    auto db = state_.lock_db();
    for (auto& kind : kinds_) kind->seed(*db);
}

bool CatalogueRefresher::open_own(size_t worker) {
    auto& own = own_.at(worker);
    if (own) return true;
    auto conn = open_library_db(state_.db_path.string());
    if (!conn) return false;
    // Its read transaction begins under the shared lock: a database that is busy for longer
    // than this is left for the next round rather than waited for.
    conn->set_busy_timeout(200);
    own.emplace(std::move(conn).value());
    return true;
}

namespace {

// Begins a read transaction on `conn` into `read` and takes its snapshot (the first read
// does); false when the database could not be read now.
bool begin_snapshot(db::Connection& conn, std::optional<db::Transaction>& read) {
    auto begun = db::Transaction::begin_read(conn);
    if (!begun) return false;
    read.emplace(std::move(begun).value());
    if (conn.query_int("SELECT COUNT(*) FROM (SELECT 1 FROM songs LIMIT 1)")) return true;
    read.reset();
    return false;
}

}  // namespace

void CatalogueRefresher::compute_and_publish(db::Connection& own,
                                             const std::vector<KeptData*>& kinds,
                                             std::atomic<size_t>& next, const CatalogueStamp& stamp,
                                             std::atomic<bool>& out_of_date) {
    for (size_t i = next++; i < kinds.size(); i = next++) {
        if (out_of_date) return;  // the rest would be out of date as well
        KeptData* kind = kinds[i];
        const bool computed = static_cast<bool>(kind->compute(own));
        auto db = state_.lock_db();
        auto now = catalogue_stamp(*db);
        // Commits of other programs since `stamp` leave the result usable (their changes are
        // told, and followed, at the next telling); any of this process's do not.
        const bool usable = now && usable_at(stamp, *now);
        if (computed && usable) {
            kind->publish(*db, stamp);
            continue;
        }
        kind->discard();
        if (!usable) out_of_date = true;
    }
}

bool CatalogueRefresher::refresh_once() {
    // Without a connection of its own nothing is refreshed; commands compute for themselves.
    if (!open_own(0)) return true;
    std::vector<KeptData*> todo;
    CatalogueStamp stamp;
    std::optional<db::Transaction> read, second_read;
    {
        auto db = state_.lock_db();
        if (db->in_transaction() || has_busy_statement(*db)) return false;
        auto current = catalogue_stamp(*db);
        if (!current) return true;
        stamp = *current;
        // What few songs changed is brought in here at once; the rest is computed below.
        for (auto& kind : kinds_)
            if (kind->stale(*db, stamp) && !kind->patch(*db, stamp)) todo.push_back(kind.get());
        if (todo.empty()) return true;
        // The read transactions take their snapshots here, while the shared connection stands
        // idle at `stamp` and cannot write. A commit made elsewhere before this point is seen
        // by all; one made after it moves the shared connection's stamp past `stamp`, and
        // then nothing computed here is handed over.
        // A database too busy to read now is tried again after the rest.
        if (!begin_snapshot(*own_[0], read)) return false;
        // With more than one kind to compute, a second worker shares them, so that after a
        // change the whole set is current again in about half the time.
        if (todo.size() > 1 && open_own(1)) begin_snapshot(*own_[1], second_read);
    }
    // Each worker takes the next kind in the list's order when it is free.
    std::atomic<size_t> next{0};
    std::atomic<bool> out_of_date{false};
    {
        std::optional<std::jthread> helper;  // joined when the scope ends, however it ends
        if (second_read)
            helper.emplace([&] {
                try {
                    compute_and_publish(*own_[1], todo, next, stamp, out_of_date);
                } catch (const std::exception& e) {
                    log::error("catalogue refresher", e.what());
                } catch (...) {
                    log::error("catalogue refresher", "unknown exception");
                }
            });
        compute_and_publish(*own_[0], todo, next, stamp, out_of_date);
    }
    return true;
}

void CatalogueRefresher::run() {
    try {
        run_rounds();
        return;
    } catch (const std::exception& e) {
        log::error("catalogue refresher", e.what());
    } catch (...) {
        log::error("catalogue refresher", "unknown exception");
    }
    // Nothing follows other programs' changes any more: commands compute what they read.
    let_go();
}

void CatalogueRefresher::run_rounds() {
    seed();
    // The first round refreshes at once (the seeded data), without waiting for a commit.
    bool first = true;
    uint64_t seen = state_.commits->count();
    std::optional<int64_t> last_version;
    // Another program committed since the kept data was last made current.
    bool others = false;
    // A look decided that other programs' changes are to be announced: done once the kept
    // data is current.
    bool announce = false;
    OutsideChangePacer pacer(kAnnounceEvery, kStreamQuiet);
    Clock::time_point last_look = Clock::now();
    // A look at other programs' commits: one read of the log index's commit number.
    const auto look = [&] {
        last_look = Clock::now();
        const bool changed_elsewhere = state_.commits->take_other_programs_commits();
        if (changed_elsewhere) others = true;
        if (pacer.look(last_look, changed_elsewhere)) announce = true;
    };
    // When the next look is due: about every second, more often while the pacer asks for one.
    const auto next_look = [&] {
        auto at = last_look + kPoll;
        if (const auto wanted = pacer.next_look())
            at = std::min({at, *wanted, last_look + kLookWhileWaiting});
        return at;
    };
    const auto until = [](Clock::time_point at) {
        return std::clamp(std::chrono::ceil<milliseconds>(at - Clock::now()), milliseconds(1),
                          kPoll);
    };
    Clock::time_point rest_until = Clock::now();
    // The shortest rest, after the last refresh: an announcement waits no longer.
    Clock::time_point short_rest_until = Clock::now();
    while (!stop_) {
        uint64_t count = first ? seen : state_.commits->wait_past(seen, stop_, until(next_look()));
        first = false;
        const auto settle_end = Clock::now() + kSettleMost;
        while (!stop_ && count != seen && Clock::now() < settle_end) {
            const uint64_t later = state_.commits->wait_past(count, stop_, kSettle);
            if (later == count) break;
            count = later;
        }
        // The rest is cut short by the stop and by anyone waiting for current data; another
        // program's change to announce ends it after the shortest rest. Other programs'
        // commits are looked for meanwhile, at their usual pace, however long the last
        // refresh (and so the rest) took. The flag is cleared before the stop and the waiters
        // are looked at, so a later setting of it is not missed.
        for (;;) {
            const auto now = Clock::now();
            const auto end = announce ? std::min(rest_until, short_rest_until) : rest_until;
            if (now >= end) break;
            cut_rest_ = false;
            if (stop_ || waiters_ > 0) break;
            if (now >= next_look()) {
                look();
                continue;
            }
            state_.commits->wait_past(count, cut_rest_, until(std::min(end, next_look())));
            count = state_.commits->count();
        }
        if (stop_) break;
        look();
        // A scan commits batch after batch, and each would throw away the last refresh: the
        // scan's time is better spent scanning. Its last commit is noticed once it ends.
        // Another program's change is still announced meanwhile.
        if (state_.scanning.load() && !announce) {
            rest_until = Clock::now() + kMinRest;
            continue;
        }
        // Likewise another program's stream of commits between two announcements: the kept
        // data is made current when the stream's change is announced (commands answer from
        // it meanwhile, hold_other_programs_changes).
        if (count == seen && pacer.pending() && !announce && waiters_ == 0) continue;
        uint64_t round = 0;
        {
            std::lock_guard lock(done_mutex_);
            round = ++rounds_begun_;
        }
        // Without a reported commit, only another program's commit asks for a refresh; it
        // shows in this connection's data version.
        std::optional<int64_t> version;
        if (open_own(0))
            if (auto v = own_[0]->query_int("PRAGMA data_version")) version = *v;
        if (count == seen && version && version == last_version && !others) {
            record_round(round, count);  // nothing changed since the last refresh
            announce_if(announce);
            continue;
        }

        const auto began = Clock::now();
        const bool finished = refresh_once();
        // A round reads much of the library into the workers' page caches; the memory goes
        // back until the next round (a failure only keeps it).
        for (auto& own : own_)
            if (own) (void)release_page_cache(*own);
        const auto took = Clock::now() - began;
        rest_until = Clock::now() + std::max<Clock::duration>(kMinRest, took * kRestFactor);
        short_rest_until = Clock::now() + kMinRest;
        if (!finished) continue;  // the shared connection was busy: again after the rest
        last_version = version;
        seen = count;
        others = false;
        record_round(round, count);
        announce_if(announce);
    }
}

void CatalogueRefresher::announce_if(bool& announce) {
    if (!std::exchange(announce, false)) return;
    if (on_others_) on_others_();
}

}  // namespace zunavo
