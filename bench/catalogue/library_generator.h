#pragma once

#include <cstdint>
#include <string>

#include "core/db.h"

namespace zunavo::bench {

struct LibrarySize {
    int64_t songs = 100'000;
    int64_t albums = 10'000;
    int64_t artists = 5'000;
    int64_t plays = 200'000;
    int64_t composers = 2'000;
    int64_t genres = 40;
};

// The music folder the generated song paths lie under.
inline constexpr const char* kMusicFolder = "/bench/music";

// Fills an empty library database (already at the current schema) with a deterministic
// catalogue of the given size: artists, albums with display artists, years and covers, songs
// under <music>/<artist>/<album>/, credits, composers, genres, full-text rows, play history,
// favourites, ratings, loudness, a few missing songs and some playlists; then the catalogue
// indexes and ANALYZE, as after the first scan.
Status generate_library(db::Connection& conn, const LibrarySize& size, int64_t now);

}  // namespace zunavo::bench
