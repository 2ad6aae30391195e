#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/format_changes.h"

namespace zunavo {

// What tells one content of a file from another: its size and modification time.
struct FileStamp {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the open file `fd`; nothing when it cannot be read.
std::optional<FileStamp> stamp_of(int fd);

// Whether a file's format changes partway, as a walk found it: the scan's walk of each MPEG file
// it reads and each walk made for a play, kept for this process's life by path, so that a play
// or a preload of a file already read walks it no more. An entry holds for the content it was
// found of: a file written since (another size or time) is not known.
class FormatFindings {
  public:
    void remember(const std::string& path, FileStamp stamp, StreamKind kind, bool changes);
    std::optional<bool> known(const std::string& path, FileStamp stamp, StreamKind kind) const;
    // Whether a file changes format and its parts, found by a walk carried to its end.
    void remember_parts(const std::string& path, FileStamp stamp, StreamKind kind, bool changes,
                        std::vector<StreamPart> parts);
    std::optional<std::vector<StreamPart>> known_parts(const std::string& path, FileStamp stamp,
                                                       StreamKind kind) const;

  private:
    struct Finding {
        FileStamp stamp;
        StreamKind kind;
        bool changes;
        std::optional<std::vector<StreamPart>> parts{};
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Finding> findings_;
};

// The process's findings.
FormatFindings& format_findings();

// Whether the file at `path` changes format: known when a walk of its present content was made,
// else found by the bounded walk (stream_format_changes) and remembered. A file that cannot be
// opened has no change.
bool format_changes_of(const std::string& path, StreamKind kind);

// The parts of the file at `path` (stream_parts): known when a walk of its present content found
// them, else walked and remembered. Nothing when the file cannot be opened.
std::vector<StreamPart> stream_parts_of(const std::string& path, StreamKind kind);

}  // namespace zunavo
