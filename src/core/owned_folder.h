#pragma once

#include <filesystem>

#include "core/result.h"

namespace zunavo {

// A folder of temporary files that belongs to one process: `root`/{tag}, beside the lock file
// `root`/{tag}.lock, which the process holds (an flock) for as long as the OwnedFolder lives.
// The kernel drops the lock when the process ends, however it ends, so a later start can tell
// the folders of running processes from those left behind (remove_unowned). Several processes
// on one data folder (the desktop program and zunavo-cli) each have their own folder under the
// same root. When the OwnedFolder goes, an empty folder is removed with its lock file; a folder
// with content is left as it is, with its lock file, and the next start that finds it unowned
// removes both.
class OwnedFolder {
  public:
    // Makes `root` (with its parents), a new lock file in it, locked, and the folder itself,
    // named by the process id and a random number. The system's error when a step fails.
    static Result<OwnedFolder> claim(const std::filesystem::path& root);

    OwnedFolder(OwnedFolder&& other) noexcept;
    OwnedFolder& operator=(OwnedFolder&& other) noexcept;
    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;
    ~OwnedFolder();

    const std::filesystem::path& path() const { return path_; }

    // Makes the folder and its lock file again, under the same names and locked, when they were
    // deleted under the process (the user emptying the cache folder): a folder made again
    // without its lock would be taken for a dead process's and emptied by the next start of
    // another. Nothing when both are in place (two file look-ups). The system's error when a
    // step fails. Not safe to call from two threads at once.
    Status reclaim();

  private:
    // Removes the folder, and then its lock file, when the folder is empty; releases the lock.
    void release();

    OwnedFolder(int lock_fd, std::filesystem::path path)
        : lock_fd_(lock_fd), path_(std::move(path)) {}

    int lock_fd_ = -1;
    std::filesystem::path path_;
};

// Deletes from `root` what no running process owns: each folder whose lock file nobody holds,
// with its lock file, a folder without a lock file, and any other entry (a file left directly
// in `root` by an older version of the program). The folders of live owners, this process's
// included, stay. Never fails: entries that cannot be read or removed are passed over.
void remove_unowned(const std::filesystem::path& root);

}  // namespace zunavo
