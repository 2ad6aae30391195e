#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/db.h"

namespace zunavo {

// When data derived from the catalogue (token counts for ranking, the artist list, library
// figures, large folders) is still current for one connection.
//
// Other connections' commits (the scanner, the folder watcher, the loudness worker) move
// SQLite's data version; this connection's own writes move its change counter. Writes known
// to leave every derived summary as it was (plays, ratings, favourites) are counted apart and
// do not count as catalogue changes, so listening does not throw the summaries away. Any
// other write does, which is the safe default for writers added later.
struct CatalogueStamp {
    int64_t data_version = 0;
    int64_t own_changes = 0;
    bool operator==(const CatalogueStamp&) const = default;
};

Result<CatalogueStamp> catalogue_stamp(db::Connection& conn);

// Rows this connection changed in listening writes.
struct ListeningChanges {
    int64_t rows = 0;
};

// Runs `write` (rows changed on this connection that only touch listening figures) so that
// its changes do not count as catalogue changes.
template <typename Write>
auto as_listening_change(db::Connection& conn, Write&& write) {
    const int64_t before = conn.total_changes();
    auto result = std::forward<Write>(write)();
    conn.cache<ListeningChanges>().rows += conn.total_changes() - before;
    return result;
}

// A value derived from the catalogue, kept with the connection under one stamp.
template <typename T>
struct CatalogueCached {
    std::optional<CatalogueStamp> stamp;
    T value{};
};

// The connection's kept value of type T, computed again by `compute` when the catalogue has
// changed since it was kept.
template <typename T, typename Compute>
Result<T> cached_by_stamp(db::Connection& conn, Compute&& compute) {
    // Taken before computing: a change committed meanwhile moves the stamp again.
    ZN_TRY(const CatalogueStamp stamp, catalogue_stamp(conn));
    auto& slot = conn.cache<CatalogueCached<T>>();
    if (slot.stamp == stamp) return slot.value;
    slot.stamp.reset();
    ZN_TRY(T value, std::forward<Compute>(compute)());
    slot.value = value;
    slot.stamp = stamp;
    return value;
}

}  // namespace zunavo
