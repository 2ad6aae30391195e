#pragma once

namespace zunavo::db {

// The name of a file layer over the library's default one that writes each frame of a
// write-ahead log in one system call instead of two. The library writes a frame as its 24-byte
// header and then its page, at adjacent offsets; this layer holds a small write to a log file
// until the file's next operation and joins it to a write that continues it. Every other
// operation writes what is held first, so the file reads, syncs, sizes and closes as if each
// write had been made at once, and a failure to write held bytes is that operation's error.
// Files other than logs pass through unchanged. Registered on first use; nullptr (the default
// layer) when registering fails.
const char* log_frame_vfs();

// The layer also keeps, for the databases named here, a mark of their write-ahead log: each
// time a connection of this process starts the log afresh (writes its header), the header's two
// salts are written to the file "<database>.log-mark". SQLite draws the second salt at random
// for every new header, so a log whose header has the mark's salts is one that a program
// keeping the mark wrote for this database, and any other log (another library's, an older
// copy) has other salts. `database` is the name SQLite gives the database file
// (sqlite3_db_filename); it is kept from before the log's first write on.
void keep_log_mark(const char* database);

// Whether the write-ahead log beside `database` (same name as above) has the salts of its mark.
// false when either file is missing or too short.
bool log_has_mark(const char* database);

}  // namespace zunavo::db
