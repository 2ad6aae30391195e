#pragma once

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell_services.h"
#include "platform/unique_fd.h"

namespace zunavo::shell {

// Decodes %XX escapes once. A malformed escape gives nothing.
std::optional<std::string> percent_decode(std::string_view text);

// True when `path` is `root` or lies below it, compared component by component (so /music
// does not contain /music2). Both paths must be absolute and free of "." and "..".
bool path_within(const std::filesystem::path& root, const std::filesystem::path& path);

// A file of a granted folder, open for reading, and the path it was asked for by.
struct GrantedFile {
    platform::UniqueFd fd;
    std::filesystem::path path;
};

// Whether the page may load a file of a music folder by its name: a song the scanner takes or
// a picture beside one. Only the file's own name is looked at.
bool is_song_or_picture(const std::filesystem::path& file);

// The folders, and the single files, whose files the page may load through the local-file
// scheme. Grants come from worker threads and the GUI thread, look-ups from the GUI thread.
class AssetScope {
  public:
    // Grants a folder as it is named and as it really is (every symbolic link on the way
    // resolved), so a music folder that is itself a link keeps working; of its files, those
    // `files` names.
    void grant(const std::filesystem::path& folder, GrantedFiles files);

    // Grants one file alone, as it is named and as it really is; nothing else of its folder.
    void grant_file(const std::filesystem::path& file);

    // The folders granted (not single files) with these files of theirs, as they were named.
    std::vector<std::filesystem::path> folders(GrantedFiles files) const;

    // The absolute path named by the still percent-encoded path of a request URL when it lies
    // inside a granted folder that admits its name; nothing for a malformed escape, a NUL, a
    // relative path or a "." or ".." component. Does not look at the disk.
    std::optional<std::filesystem::path> resolve(std::string_view encoded_path) const;

    // Opens the file a request path names when it is a regular file whose real location lies
    // inside the real location of a granted folder that admits it there: a link inside a grant
    // that leads out of every grant, or to a file of a music folder by another name, is
    // refused. The file is opened first and the opened file is checked, so a link swapped in
    // between cannot redirect the read; a FIFO is never waited on.
    std::optional<GrantedFile> open(std::string_view encoded_path) const;

  private:
    struct Grant {
        std::filesystem::path named;  // as the folder or file was given, lexically normal
        std::filesystem::path real;   // symbolic links resolved
        bool single_file = false;     // only this path, nothing below it
        GrantedFiles files = GrantedFiles::every_file;

        // Whether `path` falls under this grant taken at `root`, its named or its real path,
        // and is a file the grant admits.
        bool covers(const std::filesystem::path& path, const std::filesystem::path& root) const;
    };
    void add(Grant grant);
    bool holds_real(const std::filesystem::path& real) const;

    mutable std::shared_mutex mutex_;
    std::vector<Grant> grants_;
};

}  // namespace zunavo::shell
