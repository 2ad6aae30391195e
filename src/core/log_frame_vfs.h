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

}  // namespace zunavo::db
