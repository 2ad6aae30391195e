#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/db.h"
#include "library/catalogue_edits.h"

namespace zunavo {

// When data derived from the catalogue (token counts for ranking, the artist list, library
// figures, large folders) is still current for one connection.
//
// Other connections' commits (the scanner, the folder watcher) move SQLite's data version;
// this connection's own writes move its change counter. Writes known to leave every derived
// summary as it was (plays, ratings, favourites, loudness figures, playlists) are made on this
// connection and counted apart, so that listening, playlist edits and the loudness analysis
// do not throw the summaries away. Any other write does, which is the safe default for
// writers added later.
struct CatalogueStamp {
    int64_t data_version = 0;
    int64_t own_changes = 0;
    // While the connection holds other programs' changes (hold_other_programs_changes): the
    // commits this process has made on its other connections (commits_beside).
    std::optional<uint64_t> commits_beside;
    bool operator==(const CatalogueStamp&) const = default;
};

Result<CatalogueStamp> catalogue_stamp(db::Connection& conn);

// Another program's stream of commits (zunavo-cli importing beside the desktop) would make
// every command compute the summaries it reads again, after each commit. While a refresher
// follows other programs for `conn` (it makes the kept data current before it tells the page of
// their changes, at most every few seconds), a value kept on `conn` stays usable until this
// process changes the library: other programs' changes since are shown from the next telling
// on. `conn` reports its commits (report_commits); otherwise nothing is held. Each refresher
// that follows them holds once, and lets go once (`hold` false) when it stops.
void hold_other_programs_changes(db::Connection& conn, bool hold);

// Whether a value kept under `kept` may answer a command at `now`: nothing has changed since,
// or, while other programs' changes are held, nothing but other programs' commits.
bool usable_at(const std::optional<CatalogueStamp>& kept, const CatalogueStamp& now);

// Rows this connection changed in writes that no derived summary reads.
struct NeutralChanges {
    int64_t rows = 0;
};

// Runs `write`, whose rows changed on this connection touch only what no derived summary
// reads (plays, ratings, favourites, loudness, playlists), so that its changes do not count
// as catalogue changes.
template <typename Write>
auto without_catalogue_change(db::Connection& conn, Write&& write) {
    const int64_t before = conn.total_changes();
    auto result = std::forward<Write>(write)();
    conn.cache<NeutralChanges>().rows += conn.total_changes() - before;
    return result;
}

// A value derived from the catalogue, kept with the connection under one stamp. `kept` stays
// set once a value was computed (or wanted from start-up on), current or not: it tells the
// refresher what to compute again after a change.
template <typename T>
struct CatalogueCached {
    std::optional<CatalogueStamp> stamp;
    bool kept = false;
    T value{};
    // The position of the record of edits (catalogue_edits.h) the value describes, when it
    // can be brought up to date from there.
    std::optional<int64_t> edits_seen;
};

// How the connection's kept values that can be brought up to date from the record of edits
// were, after changes, counted: from the record, or computed whole.
struct KeptUpdates {
    int64_t patched = 0;
    int64_t computed = 0;
};

// Brings a kept value up to date by a function given the edits since the value's position,
// which answers false when it cannot (the value is then computed whole).
template <typename T>
using PatchFn = Result<bool> (*)(db::Connection&, T&, const CatalogueEdits&);

// A few hundred songs changed are brought in one by one; more are read whole.
inline constexpr size_t kMostPatchedSongs = 400;

// Brings `slot` up to date from the record of edits, if it can: true when done. `settled`:
// the connection holds no uncommitted writes of its own, so that the record's position it
// reads stays. A value that could not be brought up to date is left unusable (without a
// position): it may have been half changed. A failure to read is as "cannot": computing the
// value whole tells the caller what went wrong, if anything still does.
template <typename T>
bool patch_kept(db::Connection& conn, CatalogueCached<T>& slot, bool settled, PatchFn<T> patch) {
    if (!slot.edits_seen || !settled || patch == nullptr) return false;
    const int64_t since = *slot.edits_seen;
    slot.edits_seen.reset();
    const std::optional<int64_t> now = catalogue_edits_position(conn);
    if (!now) return false;
    const auto edits = catalogue_edits_between(conn, since, *now, kMostPatchedSongs);
    if (!edits || !*edits) return false;
    const auto done = patch(conn, slot.value, **edits);
    if (!done || !*done) return false;
    slot.edits_seen = *now;
    conn.cache<KeptUpdates>().patched += 1;
    return true;
}

// The record's position to keep with a value computed whole now, when it can be trusted.
inline std::optional<int64_t> edits_position_if(db::Connection& conn, bool settled) {
    if (!settled) return std::nullopt;
    return catalogue_edits_position(conn);
}

// The connection's kept value of type T, computed again by `compute` when the catalogue has
// changed since it was kept. The value stays with the connection: the pointer is good while
// the caller holds the connection's lock, and the caller may bring the value up to date with
// what does not count as a catalogue change (see the play log of the listening statistics).
//
// With `patch`, a value kept before is brought up to date from the record of edits when few
// songs changed (outside a transaction of the caller's, which may hold its own writes).
template <typename T, typename Compute>
Result<T*> kept_by_stamp(db::Connection& conn, Compute&& compute, PatchFn<T> patch = nullptr) {
    // Taken before computing: a change committed meanwhile moves the stamp again. So is the
    // record's position: the edits after it are brought in again, which changes nothing
    // where they were read already.
    ZN_TRY(const CatalogueStamp stamp, catalogue_stamp(conn));
    auto& slot = conn.cache<CatalogueCached<T>>();
    if (!usable_at(slot.stamp, stamp)) {
        slot.stamp.reset();
        const bool settled = !conn.in_transaction();
        if (!patch_kept(conn, slot, settled, patch)) {
            const auto seen = edits_position_if(conn, settled && patch != nullptr);
            ZN_TRY(T value, std::forward<Compute>(compute)());
            slot.value = std::move(value);
            slot.edits_seen = seen;
            if (patch != nullptr) conn.cache<KeptUpdates>().computed += 1;
        }
        slot.stamp = stamp;
    }
    slot.kept = true;
    return &slot.value;
}

// The connection's kept value of type T when it is usable (usable_at), else null; nothing is
// computed or brought up to date.
template <typename T>
Result<const T*> current_by_stamp(db::Connection& conn) {
    ZN_TRY(const CatalogueStamp stamp, catalogue_stamp(conn));
    const auto& slot = conn.cache<CatalogueCached<T>>();
    return usable_at(slot.stamp, stamp) ? &slot.value : nullptr;
}

// A copy of the connection's kept value of type T (see kept_by_stamp).
template <typename T, typename Compute>
Result<T> cached_by_stamp(db::Connection& conn, Compute&& compute, PatchFn<T> patch = nullptr) {
    ZN_TRY(T * value, kept_by_stamp<T>(conn, std::forward<Compute>(compute), patch));
    return *value;
}

// One kind of data the shared connection keeps, computed again off its lock after a change:
// `stale` and `publish` run on the shared connection under its lock, `compute` in between on
// another connection, inside a read transaction begun while the shared one stood at `stamp`.
class KeptData {
  public:
    virtual ~KeptData() = default;
    // Makes the shared connection want data of this kind, so that the next refresh computes
    // it although nothing has asked for it yet (warming the catalogue at start-up).
    virtual void seed(db::Connection& shared) = 0;
    // Whether the shared connection keeps data of this kind that is not current at `stamp`;
    // notes what to compute.
    virtual bool stale(db::Connection& shared, const CatalogueStamp& stamp) = 0;
    // Brings stale data up to date from the record of edits on the shared connection, which
    // stands at `stamp` outside a transaction; false when it cannot (it is then computed).
    virtual bool patch(db::Connection& shared, const CatalogueStamp& stamp) {
        (void)shared;
        (void)stamp;
        return false;
    }
    virtual Status compute(db::Connection& own) = 0;
    // Only called while the shared connection still stands at `stamp`.
    virtual void publish(db::Connection& shared, const CatalogueStamp& stamp) = 0;
    // Drops what compute made, when it is out of date before it could be published.
    virtual void discard() = 0;
};

// The KeptData of a value kept by cached_by_stamp<T>, computed by the same function. A value
// that is not `warmed` is computed only once a command has asked for it: data of a rarely
// visited view is not worked out at every start.
template <typename T>
class KeptByStamp final : public KeptData {
  public:
    using Compute = Result<T> (*)(db::Connection&);
    enum class Warm { at_start, when_asked };
    explicit KeptByStamp(Compute compute, Warm warm = Warm::at_start, PatchFn<T> patch = nullptr)
        : compute_(compute), warm_(warm), patch_(patch) {}

    void seed(db::Connection& shared) override {
        if (warm_ == Warm::at_start) shared.cache<CatalogueCached<T>>().kept = true;
    }
    bool stale(db::Connection& shared, const CatalogueStamp& stamp) override {
        const auto& slot = shared.cache<CatalogueCached<T>>();
        return slot.kept && slot.stamp != stamp;
    }
    bool patch(db::Connection& shared, const CatalogueStamp& stamp) override {
        auto& slot = shared.cache<CatalogueCached<T>>();
        if (!patch_kept(shared, slot, true, patch_)) return false;
        slot.stamp = stamp;
        return true;
    }
    // Inside the refresher's read transaction: the record's position is that of its snapshot.
    Status compute(db::Connection& own) override {
        seen_ = edits_position_if(own, patch_ != nullptr);
        ZN_TRY(T value, compute_(own));
        value_ = std::move(value);
        return {};
    }
    void publish(db::Connection& shared, const CatalogueStamp& stamp) override {
        auto& slot = shared.cache<CatalogueCached<T>>();
        if (value_ && slot.stamp != stamp) {
            slot.value = std::move(*value_);
            slot.stamp = stamp;
            slot.edits_seen = seen_;
            if (patch_ != nullptr) shared.cache<KeptUpdates>().computed += 1;
        }
        value_.reset();
    }
    void discard() override { value_.reset(); }

  private:
    Compute compute_;
    Warm warm_;
    PatchFn<T> patch_;
    std::optional<T> value_;
    std::optional<int64_t> seen_;
};

}  // namespace zunavo
