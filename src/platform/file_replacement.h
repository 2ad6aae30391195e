#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace zunavo::platform {

// What tells one file from another at a name: the file itself (device and inode) and its last
// change (size and modification time). A replacement's copy keeps it through the rename.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file a path names, symbolic links followed; nothing when it cannot be
// looked at.
std::optional<FileIdentity> identity_at(const std::string& path);

// A new version of a file, built beside it and put in its place whole or not at all.
//
// begin() makes a hidden temporary file in the file's own folder (created exclusively, with the
// file's permission bits, its extended attributes, its access list or none whatever the folder's
// default list, and, where the system allows, its owner and group) and copies the content into it:
// a clone where the file system shares blocks, else a copy in the kernel, else through a buffer.
// The caller changes the copy through fd(). commit() flushes it to the disk, renames it over the
// file and flushes the folder, so that at every moment the name holds either the old content or the
// complete new one. Until commit() succeeds the file is untouched; the destructor removes a copy
// that was never committed.
//
// The new file is a file of its own: other hard links to the old one keep the old content.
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

    // flush(), then replace().
    Status commit();
    // Gives the copy the file's mode again (writing to it may have cleared its set-id bits) and
    // flushes it to the disk; answers its identity, which the file will have once replaced. No
    // change may follow.
    Result<FileIdentity> flush();
    // Renames the flushed copy over the file and flushes the folder.
    Status replace();

  private:
    FileReplacement(UniqueFd fd, std::string target, std::string temp, unsigned mode)
        : fd_(std::move(fd)), target_(std::move(target)), temp_(std::move(temp)), mode_(mode) {}
    void discard();

    UniqueFd fd_;
    std::string target_;
    std::string temp_;
    unsigned mode_ = 0;  // the file's permission bits, set-id bits included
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

// Removes every such file of a folder that no replacement still holds; answers how many.
size_t remove_replacement_leftovers(const std::string& folder);

// The moments of a replacement that tests can stop the process at.
enum class ReplacementStep {
    Copied,   // the copy is complete and not yet changed
    Writing,  // before each change the caller makes to the copy
    Changed,  // the caller is done changing the copy
    Flushed,  // the copy is on the disk and its identity handed out, not yet renamed
    Renamed,  // the copy has the file's name; the folder is not yet flushed
};

// Installs a function called at each step (nothing to remove it). For tests only: a test that
// ends the process at a step shows what a crash at that moment leaves behind.
void set_replacement_hook(std::function<void(ReplacementStep)> hook);
void replacement_step(ReplacementStep step);

}  // namespace zunavo::platform
