/*
 * Tells two failures of opening the library apart by error text and words what the user does about
 * each. A foreign log is known by the one constant that foreign_log_error also puts in the error,
 * so the two cannot drift apart. Damage is known by SQLite's own messages. The step functions only
 * build text and touch no file.
 */
#include "core/damaged_library.h"

#include <sqlite3.h>

namespace zunavo {

namespace {
constexpr const char* kForeignLogText =
    "The library's log (its -wal file) was not written for the library file beside it";
}  // namespace

AppError foreign_log_error() {
    return AppError::sql(kForeignLogText);
}

bool is_foreign_log(const AppError& error) {
    return error.kind() == AppError::Kind::Sql && error.text() == kForeignLogText;
}

std::string foreign_log_step(const std::filesystem::path& library) {
    // For /data/a.db these are a.db and /data; a bare file name leaves the folder empty.
    const std::string file = library.filename().string();
    const std::string folder = library.parent_path().string();
    return file + " itself is sound, and both files have been kept as they are: " + file +
           "-wal holds changes made to another file (a later " + file +
           ", as when it was put back from a backup while that log was still beside it, or "
           "another library). Put back the " +
           file + " they were written for to open the library with those changes. Or, to open " +
           file + " as it is, without the changes in " + file + "-wal, move " + file + "-wal and " +
           file + "-shm together out of the folder " + folder +
           " and keep them: they are the only copy of those changes.";
}

bool is_damaged_library(const AppError& error) {
    if (error.kind() != AppError::Kind::Sql) return false;
    const std::string& text = error.text();
    // The first two messages must match whole. The schema message goes on to name the faulty
    // object, as in "malformed database schema (t1)", so only its start is compared.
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
