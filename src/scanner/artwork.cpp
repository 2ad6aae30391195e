/*
 * Finds the cover picture of a song and names the files in which covers and thumbnails are kept.
 * song_artwork stores an embedded picture under a name derived from its bytes, and otherwise turns
 * to the image files in the song's folder and then the album's. Folder lookups go through the
 * shared ArtworkContext, whose mutex guards the map of answers but is not held while a folder is
 * listed. Since names are hashes of their inputs, the same input leads back to the same file.
 */
#include "scanner/artwork.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/siphash.h"
#include "library/library_folders.h"
#include "text/unicode.h"

namespace zunavo::scanner {

namespace fs = std::filesystem;

namespace {

// The folder's path reduced to its components (separator runs, a trailing separator and "."
// components dropped), as the key of the per-context cache: paths that name the same folder meet.
std::string folder_key(const std::string& folder) {
    // The leading slash is kept, so "/a" and "a" stay different keys. "/music//a/./" becomes
    // "/music/a".
    std::string out = !folder.empty() && folder[0] == '/' ? "/" : "";
    size_t i = 0;
    bool first = true;
    while (i < folder.size()) {
        while (i < folder.size() && folder[i] == '/') ++i;
        if (i >= folder.size()) break;
        size_t j = folder.find('/', i);
        if (j == std::string::npos) j = folder.size();
        const std::string_view name(folder.data() + i, j - i);
        // A "." survives only as the first component of a relative path: "./a" stays "./a", while
        // "/./a" becomes "/a". Components of ".." are copied as they are and links are not
        // resolved.
        if (name != "." || (first && out.empty())) {
            if (!out.empty() && out.back() != '/') out.push_back('/');
            out.append(name);
        }
        first = false;
        i = j;
    }
    return out;
}

// Letter case does not matter, and a type not listed here, an empty one included, gets "jpg".
std::string extension_for(std::string_view mime) {
    const std::string m = text::to_lower_ascii(mime);
    if (m == "image/png") return "png";
    if (m == "image/bmp") return "bmp";
    if (m == "image/gif") return "gif";
    return "jpg";
}

// A cover is shown from its file: a FIFO or a device (a link to /dev/zero) by a cover's name
// is no picture and would hang whoever reads it.
bool is_regular_file_at(int dir_fd, const std::string& name) {
    // Flags of 0 make fstatat follow links, so a link to a regular file counts as one and a link
    // to a device does not.
    struct stat st {};
    return ::fstatat(dir_fd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

std::string stem_of(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Lists the folder for its cover image.
std::optional<std::string> look_for_folder_cover(const std::string& folder) {
    std::optional<std::string> value;
    // A folder that cannot be opened gives none, just like one without a cover.
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::vector<std::string> images;
        while (const dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (is_image_name(name) && is_regular_file_at(::dirfd(dir), name))
                images.push_back(std::move(name));
        }
        ::closedir(dir);
        // readdir promises no order, so sorting makes the choice repeatable. The names below form
        // a set without ranking: the first sorted image with one of them wins, so "album.jpg" is
        // chosen before "cover.jpg".
        std::sort(images.begin(), images.end());  // byte order: upper case first
        static constexpr std::array<std::string_view, 6> kNames = {"cover",  "front",   "album",
                                                                   "folder", "artwork", "albumart"};
        auto pick = [&]() -> const std::string* {
            for (const auto& img : images) {
                const std::string stem = text::to_lower_ascii(stem_of(img));
                if (std::find(kNames.begin(), kNames.end(), stem) != kNames.end()) return &img;
            }
            // Reached only when no image has an exact name. Accepts longer stems such as
            // "AlbumArt_Small"; the bare "albumart" was already matched above.
            for (const auto& img : images) {
                const std::string stem = text::to_lower_ascii(stem_of(img));
                if (stem.size() > 8 && stem.compare(0, 8, "albumart") == 0) return &img;
            }
            return nullptr;
        };
        // `chosen` points into `images`, so the path must be built before that vector goes out of
        // scope.
        if (const std::string* chosen = pick()) value = (fs::path(folder) / *chosen).string();
    }
    return value;
}

}  // namespace

bool is_image_name(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string ext = text::to_lower_ascii(name.substr(dot + 1));
    return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "webp";
}

std::optional<std::string> ArtworkContext::folder_cover(const std::string& folder, CoverLook look) {
    std::string key = folder_key(folder);
    std::unique_lock lock(mutex_);
    // Whoever inserts the entry does the looking; later callers find it present and wait. The
    // insertion happens under the lock, so exactly one caller per key gets `first`.
    auto [it, first] = folders_.try_emplace(std::move(key));
    Folder& entry = it->second;
    if (!first) {
        // One condition variable serves all folders, so a waiter may be woken by another folder's
        // answer; the predicate sends it back to waiting until its own entry is found.
        found_.wait(lock, [&] { return entry.found; });
        return entry.cover;
    }
    // The lock is released while the folder is read, so lookups of other folders can go on
    // meanwhile.
    lock.unlock();
    std::optional<std::string> cover;
    try {
        cover = look(folder);
    } catch (...) {
        // Out of memory: the waiters are answered "none" rather than left waiting.
    }
    lock.lock();
    // The cover is stored together with `found` under the lock, so a waiter that sees `found` also
    // sees the final cover. `found` must be set after a failed look too, or the waiters would
    // never wake.
    entry.cover = cover;
    entry.found = true;
    lock.unlock();
    found_.notify_all();
    return cover;
}

std::string artwork_cache_name(const std::vector<uint8_t>& data, std::string_view mime_type) {
    std::vector<uint8_t> message(8 + data.size());
    const uint64_t len = data.size();
    // Lowest byte first: a length of 258 gives 2, 1 and then six zeros.
    for (int i = 0; i < 8; ++i) message[i] = static_cast<uint8_t>((len >> (8 * i)) & 0xff);
    std::copy(data.begin(), data.end(), message.begin() + 8);
    return fmt::format("{:016x}.{}", siphash13(message), extension_for(mime_type));
}

std::optional<std::string> find_folder_artwork(ArtworkContext& ctx, const std::string& folder) {
    return ctx.folder_cover(folder, look_for_folder_cover);
}

std::optional<std::string> song_artwork(const std::vector<TagPicture>* pictures,
                                        const std::string& song_folder,
                                        const std::string& album_folder, ArtworkContext& ctx) {
    if (pictures && !pictures->empty()) {
        // A picture marked as front cover is preferred, else the first one is taken. Only that one
        // is tried: if it has no bytes or cannot be stored, the search moves on to the folders.
        auto front = std::find_if(pictures->begin(), pictures->end(),
                                  [](const TagPicture& p) { return p.front_cover; });
        const TagPicture& chosen = front != pictures->end() ? *front : pictures->front();
        if (!chosen.data.empty()) {
            const fs::path target =
                ctx.artwork_dir() / artwork_cache_name(chosen.data, chosen.mime_type);
            struct stat st {};
            // The name follows from the content, so an existing file is reused without writing.
            // The path is returned only if the file was there or the write succeeded.
            if (::stat(target.c_str(), &st) == 0 || write_file_atomically(target, chosen.data))
                return target.string();
        }
    }
    // If both arguments name the same folder, the second lookup is answered from the context
    // without another listing.
    if (auto cover = find_folder_artwork(ctx, song_folder)) return cover;
    return find_folder_artwork(ctx, album_folder);
}

fs::path thumbnail_dir(const fs::path& artwork_dir) {
    return artwork_dir / "thumbs";
}

PictureVersion picture_version(const struct stat& st) {
    // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005. This tells
    // apart two writes within the same second where the file system records such times.
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<uint64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::string thumbnail_name(std::string_view source, const PictureVersion& version, int size) {
    std::vector<uint8_t> message;
    // Room for the path and six fields of 8 bytes each.
    message.reserve(source.size() + 8 * 6);
    auto put = [&message](uint64_t value) {
        for (int i = 0; i < 8; ++i)
            message.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xff));
    };
    // Fixed-width fields first, then the path: no two inputs give the same message.
    put(version.device);
    put(version.inode);
    put(version.bytes);
    // The cast keeps the bit pattern, so a time before 1970 still gives a distinct value.
    put(static_cast<uint64_t>(version.mtime_ns));
    put(static_cast<uint64_t>(size));
    put(source.size());
    message.insert(message.end(), source.begin(), source.end());
    return fmt::format("{:016x}.jpg", siphash13(message));
}

}  // namespace zunavo::scanner
