#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/atomic_write.h"

struct stat;

namespace zunavo::scanner {

// One picture found in a file's tags.
struct TagPicture {
    bool front_cover = false;
    std::string mime_type;  // as the tag reports it, possibly empty
    std::vector<uint8_t> data;
};

// Shared by every file read in one scan run or watcher batch: the artwork cache folder and
// the cover found for each folder (folders compared as the same folder, not as text).
class ArtworkContext {
  public:
    explicit ArtworkContext(std::filesystem::path artwork_dir)
        : artwork_dir_(std::move(artwork_dir)) {}

    const std::filesystem::path& artwork_dir() const { return artwork_dir_; }

    // How a folder's cover is looked for.
    using CoverLook = std::optional<std::string> (*)(const std::string& folder);

    // The cover of `folder` as `look` finds it, looked for once per context and folder: the
    // readers of a folder's songs ask at about the same time, and those who ask while another
    // looks wait for its answer instead of listing the folder again.
    std::optional<std::string> folder_cover(const std::string& folder, CoverLook look);

  private:
    struct Folder {
        bool found = false;
        std::optional<std::string> cover;
    };

    std::filesystem::path artwork_dir_;
    std::mutex mutex_;
    std::condition_variable found_;
    // Keyed by the folder's normalised components so that same_folder paths meet; an entry
    // stays where it is while the map grows, so a waiter may hold on to it.
    std::unordered_map<std::string, Folder> folders_;
};

// Name of an embedded picture's cache file: 16 hex digits of SipHash-1-3 (keys 0) over the
// picture's length (8 bytes, little-endian) and bytes, then the extension of its media type.
std::string artwork_cache_name(const std::vector<uint8_t>& data, std::string_view mime_type);

// True when a file name (not a path) has an extension a folder's cover image may have (jpg,
// jpeg, png, webp; any letter case) and does not begin with ".".
bool is_image_name(const std::string& name);

// The cover image of one folder ("cover", "folder", ... by name, else "albumart*"), looked up
// once per context.
std::optional<std::string> find_folder_artwork(ArtworkContext& ctx, const std::string& folder);

// A song's cover: its embedded picture stored once in the cache folder, else a cover image in
// its folder, else one in its album folder. `pictures` is null when the file could not be read.
std::optional<std::string> song_artwork(const std::vector<TagPicture>* pictures,
                                        const std::string& song_folder,
                                        const std::string& album_folder, ArtworkContext& ctx);

// The covers and thumbnails are written whole and renamed into place.
using platform::write_file_atomically;

// Cover thumbnails: JPEGs of a cover scaled down to a grid tile's size, made once and kept in
// the thumbnail folder beside the cut covers.
std::filesystem::path thumbnail_dir(const std::filesystem::path& artwork_dir);

// One version of a picture file: a file rewritten or replaced by another gives another version.
struct PictureVersion {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t bytes = 0;
    int64_t mtime_ns = 0;
};
PictureVersion picture_version(const struct stat& st);

// Name of the thumbnail of `source` (as the page names it) in this version at `size` pixels:
// 16 hex digits of SipHash-1-3 over all three, then ".jpg". A changed source gets a new name,
// so a thumbnail is never stale; it is made again at the first request after the change.
std::string thumbnail_name(std::string_view source, const PictureVersion& version, int size);

}  // namespace zunavo::scanner
