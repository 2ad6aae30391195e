#pragma once

#include <cstdint>
#include <optional>

#include "core/db.h"

struct sqlite3;

namespace zunavo::db {

// The number of commits that the write-ahead log's shared index of `conn`'s main database has
// counted: every program's commit adds one, in the order the commits are made; a fold of the
// log into the file (a checkpoint, also one that starts the log afresh) adds none. Read from the
// index's header in shared memory, as SQLite reads it, without a lock: none when the header
// cannot be read whole now (a writer is changing it). The connection must have read the
// database before (which opens the index). The number wraps at 2^32, and starts again when the
// index is rebuilt (after a program ended while writing it, or when no program had the library
// open). None as well for an index of a format other than the one known here.
std::optional<uint32_t> wal_commit_number(Connection& conn);
// The same through a connection's handle; safe in the connection's own hooks.
std::optional<uint32_t> wal_commit_number(sqlite3* db);
// Whether the shared index of `conn`'s main database is of the one format whose header is read
// here (the commit number is none for any other); none when the header cannot be read now.
std::optional<bool> wal_index_known(Connection& conn);

}  // namespace zunavo::db
