#pragma once

#include <string>

#include "core/db.h"

namespace zunavo {

inline constexpr int kSchemaVersion = 9;

// Opens a library connection with the fixed settings: WAL journal, synchronous NORMAL,
// foreign keys on, 15 s busy timeout, a page cache of up to 32 MiB and no memory mapping.
Result<db::Connection> open_library_db(const std::string& path);

// Frees the pages `conn` keeps in its page cache (those of statements still stepping stay).
// For a connection that reads much now and then and sits idle in between.
Status release_page_cache(db::Connection& conn);

// Brings a database of any older version to kSchemaVersion; a later version is left alone.
Status migrate_schema(db::Connection& conn);
// The same, stopping after the step that writes `target` (1, 3, 4, 5, 6, 7 or 8).
Status migrate_schema_to(db::Connection& conn, int target);

// Whole Unix seconds now, 0 for a clock before 1970.
int64_t unix_now();

}  // namespace zunavo
