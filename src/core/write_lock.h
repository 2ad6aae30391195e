#pragma once

#include <mutex>

namespace zunavo {

struct AppState;

// The library write lock, held by each long writer of the catalogue (a scan, a watcher batch, a
// purge, a loudness batch) for its whole write. It is taken in two steps, always in this order:
// AppState::write_lock, which orders the writers of this process, then an advisory lock on the
// file "library.db.write-lock" beside the database, which orders them with the writers of every
// other process on the same data folder (the program and zunavo-cli, or two zunavo-cli), so
// that two scans never import the same new files at once. Both wait for the holder to finish.
// The file lock belongs to the open file, so it is released when the guard closes it, also
// when the process ends without releasing it.
class LibraryWriteLock {
  public:
    explicit LibraryWriteLock(AppState& state);
    ~LibraryWriteLock();
    LibraryWriteLock(const LibraryWriteLock&) = delete;
    LibraryWriteLock& operator=(const LibraryWriteLock&) = delete;

  private:
    std::unique_lock<std::mutex> local_;
    int fd_ = -1;
};

}  // namespace zunavo
