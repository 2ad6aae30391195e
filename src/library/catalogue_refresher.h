#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/db.h"
#include "library/catalogue_changes.h"

namespace zunavo {

struct AppState;

// Computes the shared connection's kept catalogue data again after the library changes, on
// connections and a thread of its own (with a helper thread for the length of a refresh that
// has several kinds to compute), and hands the results to the shared connection. The
// summaries of a large library take tens of milliseconds to compute; done here, they are not
// computed by the first command after a change while it holds the shared lock.
//
// The first refresh computes every kind wanted from the start once (the data of rarely visited
// views waits until it is first asked for), so that a session's first views and searches
// find them ready; after that only what the shared connection keeps is refreshed. A result is
// handed over only if the shared connection has not changed since the refresher's read
// transaction began (see refresh_once).
class CatalogueRefresher {
  public:
    // Refreshes every kind of data the catalogue keeps.
    explicit CatalogueRefresher(AppState& state);
    CatalogueRefresher(AppState& state, std::vector<std::unique_ptr<KeptData>> kinds);
    ~CatalogueRefresher();
    CatalogueRefresher(const CatalogueRefresher&) = delete;
    CatalogueRefresher& operator=(const CatalogueRefresher&) = delete;

    // Starts the thread; its first refresh computes every kind of kept data wanted from the
    // start (KeptData::seed), so that the first views and searches of a session find them ready.
    void start();
    void stop();

    // Called on the refresher's thread once the kept data has caught up with commits of other
    // programs (CommitSignal::follow_other_programs), noticed when the refresher looks (about
    // every second, more often while a scan runs): what this program does after a change of its
    // own is done then. While they go on, at most every few seconds; the last of them about
    // a second after they end (OutsideChangePacer). Set before start().
    void on_other_programs_commits(std::function<void()> handler);

    // Until the first refresh and a refresh after every commit reported so far have finished;
    // false when `bound` passed first. While anyone waits, the refresher takes no rest between
    // refreshes.
    bool wait_current(std::chrono::milliseconds bound);
    // As wait_current, and until a look begun after the call (the refresher looks when a commit
    // is reported, else about every second) has found the kept data current or made it so:
    // commits of other programs, which are not reported, are covered too.
    bool wait_checked(std::chrono::milliseconds bound);

    // One refresh on the calling thread: what the shared connection keeps and is stale is
    // computed again and handed over. False when it could not be done now (the shared
    // connection is inside a transaction, or the database could not be read).
    bool refresh_once();
    // Makes the shared connection want every kind of kept data wanted from the start (see
    // KeptData::seed).
    void seed();

  private:
    void run();
    void run_rounds();
    // Opens the connection of worker 0 (the refresher's thread) or 1 (its helper).
    bool open_own(size_t worker);
    // Computes the kinds from `next` on (taking each by moving `next` on, so that two workers
    // share the list) on `own` and hands each over while the shared connection still stands
    // at `stamp`; stops once it does not (and tells the other worker by `out_of_date`).
    void compute_and_publish(db::Connection& own, const std::vector<KeptData*>& kinds,
                             std::atomic<size_t>& next, const CatalogueStamp& stamp,
                             std::atomic<bool>& out_of_date);
    // Announces other programs' changes when `announce` is set (and clears it).
    void announce_if(bool& announce);
    // Records that the look begun as `round` found the kept data current as of `commits`.
    void record_round(uint64_t round, uint64_t commits);
    // Ends this refresher's hold on other programs' changes (hold_other_programs_changes).
    void let_go();

    AppState& state_;
    std::vector<std::unique_ptr<KeptData>> kinds_;
    std::function<void()> on_others_;
    bool holds_ = false;  // under the shared connection's lock
    std::array<std::optional<db::Connection>, 2> own_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Callers of wait_current and wait_checked; they and the stop set cut_rest_.
    class Waiting {
      public:
        explicit Waiting(CatalogueRefresher& r);
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

      private:
        CatalogueRefresher& r_;
    };
    std::atomic<int> waiters_{0};
    std::atomic<bool> cut_rest_{false};

    std::mutex done_mutex_;
    std::condition_variable done_changed_;
    uint64_t done_ = 0;           // the commit count the last finished refresh followed
    bool warmed_ = false;         // the first refresh has finished
    uint64_t rounds_begun_ = 0;   // looks at the library begun so far
    uint64_t round_current_ = 0;  // the last look that found or made the kept data current
};

}  // namespace zunavo
