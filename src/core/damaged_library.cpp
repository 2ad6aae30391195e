#include "core/damaged_library.h"

#include <sqlite3.h>

namespace zunavo {

bool is_damaged_library(const AppError& error) {
    if (error.kind() != AppError::Kind::Sql) return false;
    const std::string& text = error.text();
    return text == sqlite3_errstr(SQLITE_CORRUPT) || text == sqlite3_errstr(SQLITE_NOTADB) ||
           text.rfind("malformed database schema", 0) == 0;
}

std::string damaged_library_step(const std::filesystem::path& library) {
    const std::string file = library.filename().string();
    return "The library file is damaged and has been kept as it is. To start a new library, "
           "move " +
           file + " together with " + file + "-wal and " + file + "-shm out of the folder " +
           library.parent_path().string() + "; or put copies of all three back in their place.";
}

}  // namespace zunavo
