#pragma once

#include <functional>
#include <vector>

#include "core/db.h"
#include "library/song_query.h"

namespace zunavo {

// Songs whose file was not found, by path. The caller holds the db lock.
Result<std::vector<Song>> missing_songs(db::Connection& conn);

// How a write transaction is begun on a connection.
using BeginWrite = std::function<Result<db::Transaction>(db::Connection&)>;

// Deletes every missing song in one transaction (begun by `begin`, rolled back on failure),
// then runs the prune step. Answers how many songs were removed. The caller holds the write
// lock, and the db lock when `conn` is the shared connection.
Result<int64_t> purge_missing_songs(db::Connection& conn,
                                    const BeginWrite& begin = db::Transaction::begin);

}  // namespace zunavo
