#pragma once

#include <QString>
#include <array>
#include <filesystem>
#include <optional>

namespace zunavo::shell {

// The sizes, in pixels of the shorter side, at which a cover is served besides its own: the page
// asks for the smallest that covers its box (a list row's picture of 32-40 px up to a grid tile
// of 256 px, twice that on a HiDPI screen). The web engine keeps each picture decoded at the
// size served, four bytes a pixel: steps of at most 1.5 from 128 px on keep that within about
// twice the pixels drawn.
inline constexpr std::array<int, 6> kThumbnailSizes = {64, 128, 192, 256, 384, 512};

// The thumbnail size a local-file request's query asks for ("size=256"); nothing when it asks
// for none, for another size, or for anything else besides.
std::optional<int> requested_thumbnail_size(const QString& query);

// Where the thumbnail of the picture open as `fd` (asked for as `source`) lies in `dir`: its
// name follows the file's version, so it is made again after the picture changes. Nothing when
// the file cannot be looked at.
std::optional<std::filesystem::path> thumbnail_target(const std::filesystem::path& dir,
                                                      const std::string& source, int fd, int size);

// What making a thumbnail came to.
enum class Thumbnail {
    made,      // written to the target
    original,  // the picture is no larger than the thumbnail: serve it as it is
    failed,    // not a picture Qt decodes, or the thumbnail could not be written
};

// Reads the picture from `fd` (by position, leaving the file's offset alone), decodes it scaled
// down so its shorter side is `size` and writes it as a JPEG to `target`, creating its folder.
// Blocking: runs on a worker thread, never the GUI thread.
Thumbnail make_thumbnail(int fd, int size, const std::filesystem::path& target);

}  // namespace zunavo::shell
