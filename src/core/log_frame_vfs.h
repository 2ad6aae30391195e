#pragma once

struct sqlite3;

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
//
// The mark also binds the log to the database file as the programs last left it: its size, its
// modification time and a fingerprint of all it holds, taken when the log starts and after each
// sync of the database file (the end of a fold of the log into it); a fold keeps the fingerprint
// up to date block by block as it writes, so only a file changed by another means is read whole
// for it. Before the first write to the database file after such a point, the mark says that the
// file is being written, until the next sync. A log with the mark's salts beside a file that
// holds other bytes than the one bound (a copy restored from a backup, written while the log was
// still beside it) was written for another file, and reading it into this one would mix the two.
// A copy of the very file (copied, unpacked from an archive, touched: only its time differs) is
// the file the log was written for.
void keep_log_mark(const char* database);

// What the mark says of the write-ahead log beside the main database of `connection`.
enum class LogMark {
    own,      // the log the programs last started for this very file
    unknown,  // a log the mark does not name (none, or other salts), or a file left mid-write
    foreign,  // the log the mark names, beside a file other than the one it was started for
};
// Asked while no program has the log open (a log the connection read back after an exit that
// was not clean). A file of the bound size is read whole once and told by its fingerprint,
// whatever its time. A mark of the earliest form (salts alone) vouches for its log as before;
// one that bound only the file's first 64 KiB cannot tell a file of another time by its
// content, and says `unknown` for it unless its size or head differ.
LogMark read_log_mark(sqlite3* connection);

}  // namespace zunavo::db
