#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/db.h"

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
    bool operator==(const CatalogueStamp&) const = default;
};

Result<CatalogueStamp> catalogue_stamp(db::Connection& conn);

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
};

// The connection's kept value of type T, computed again by `compute` when the catalogue has
// changed since it was kept. The value stays with the connection: the pointer is good while
// the caller holds the connection's lock, and the caller may bring the value up to date with
// what does not count as a catalogue change (see the play log of the listening statistics).
template <typename T, typename Compute>
Result<T*> kept_by_stamp(db::Connection& conn, Compute&& compute) {
    // Taken before computing: a change committed meanwhile moves the stamp again.
    ZN_TRY(const CatalogueStamp stamp, catalogue_stamp(conn));
    auto& slot = conn.cache<CatalogueCached<T>>();
    if (slot.stamp != stamp) {
        slot.stamp.reset();
        ZN_TRY(T value, std::forward<Compute>(compute)());
        slot.value = std::move(value);
        slot.stamp = stamp;
    }
    slot.kept = true;
    return &slot.value;
}

// A copy of the connection's kept value of type T (see kept_by_stamp).
template <typename T, typename Compute>
Result<T> cached_by_stamp(db::Connection& conn, Compute&& compute) {
    ZN_TRY(T * value, kept_by_stamp<T>(conn, std::forward<Compute>(compute)));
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
    explicit KeptByStamp(Compute compute, Warm warm = Warm::at_start)
        : compute_(compute), warm_(warm) {}

    void seed(db::Connection& shared) override {
        if (warm_ == Warm::at_start) shared.cache<CatalogueCached<T>>().kept = true;
    }
    bool stale(db::Connection& shared, const CatalogueStamp& stamp) override {
        const auto& slot = shared.cache<CatalogueCached<T>>();
        return slot.kept && slot.stamp != stamp;
    }
    Status compute(db::Connection& own) override {
        ZN_TRY(T value, compute_(own));
        value_ = std::move(value);
        return {};
    }
    void publish(db::Connection& shared, const CatalogueStamp& stamp) override {
        auto& slot = shared.cache<CatalogueCached<T>>();
        if (value_ && slot.stamp != stamp) {
            slot.value = std::move(*value_);
            slot.stamp = stamp;
        }
        value_.reset();
    }
    void discard() override { value_.reset(); }

  private:
    Compute compute_;
    Warm warm_;
    std::optional<T> value_;
};

}  // namespace zunavo
