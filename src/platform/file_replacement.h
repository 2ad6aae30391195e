#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace zunavo::platform {

// A new version of a file, built beside it and put in its place whole or not at all.
//
// begin() makes a hidden temporary file in the file's own folder (created exclusively, with the
// file's permission bits and, where the system allows, its owner) and copies the content into it:
// a clone where the file system shares blocks, else a copy in the kernel, else through a buffer.
// The caller changes the copy through fd(). commit() flushes it to the disk, renames it over the
// file and flushes the folder, so that at every moment the name holds either the old content or
// the complete new one. Until commit() succeeds the file is untouched; the destructor removes a
// copy that was never committed.
//
// The temporary file stays locked (flock) while it is written, so that a clean-up of leftovers
// (remove_replacement_leftover) never takes one that is still in use.
class FileReplacement {
  public:
    // `target` is the file to replace, symbolic links already resolved. Fails with "not enough
    // space on {folder}" when the copy does not fit, else with the system's error.
    static Result<FileReplacement> begin(const std::string& target, int source_fd);

    FileReplacement(FileReplacement&& o) noexcept;
    FileReplacement& operator=(FileReplacement&& o) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    int fd() const { return fd_.get(); }
    const std::string& target() const { return target_; }
    const std::string& temp_path() const { return temp_; }

    Status commit();

  private:
    FileReplacement(UniqueFd fd, std::string target, std::string temp)
        : fd_(std::move(fd)), target_(std::move(target)), temp_(std::move(temp)) {}
    void discard();

    UniqueFd fd_;
    std::string target_;
    std::string temp_;
};

// The error for a write that ran out of room (ENOSPC, EDQUOT) in `folder`, else the system's.
AppError write_error(int errnum, const std::string& folder);

// The folder part of a path ("." for a bare name).
std::string folder_of(const std::string& path);

// The file a path names, symbolic links followed; the path itself when it cannot be resolved.
std::string resolve_links(const std::string& path);

// Whether a file name is one of the temporary names FileReplacement makes.
bool is_replacement_leftover(std::string_view name);

// Removes such a temporary file, left in the folder by a process that ended before its commit,
// unless a replacement still holds it. Answers whether it was removed.
bool remove_replacement_leftover(int dir_fd, const char* name);

// The moments of a replacement that tests can stop the process at.
enum class ReplacementStep {
    Copied,   // the copy is complete and not yet changed
    Writing,  // before each change the caller makes to the copy
    Changed,  // the caller is done changing the copy
    Flushed,  // the copy is on the disk, not yet renamed
    Renamed,  // the copy has the file's name; the folder is not yet flushed
};

// Installs a function called at each step (nothing to remove it). For tests only: a test that
// ends the process at a step shows what a crash at that moment leaves behind.
void set_replacement_hook(std::function<void(ReplacementStep)> hook);
void replacement_step(ReplacementStep step);

}  // namespace zunavo::platform
