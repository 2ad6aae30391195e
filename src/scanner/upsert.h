#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/song_reader.h"
#include "scanner/statement_cache.h"

namespace zunavo::scanner {

// Cuts an artist text into the names it credits (";", "/", ",", " & ", " feat. ", ...),
// first written form of each name kept; never empty ("Unknown Artist").
std::vector<std::string> split_artists(std::string_view text);

// Which name table get_or_create_named works on.
enum class NameTable { Artists, Genres, Composers };

// The id of the row whose key is the name's lower-cased trim, created when missing.
Result<int64_t> get_or_create_named(StatementCache& sc, NameTable table, std::string_view name);

struct UpsertResult {
    int64_t song_id = 0;
    bool inserted = false;
};

// Writes one scanned song inside the caller's transaction: album, album artist and genre rows,
// the song row (rewriting `existing_id`, or a missing song the file was moved from, or a new
// row), its artist and composer credits and its full-text row.
Result<UpsertResult> upsert_song(StatementCache& sc, const std::string& path,
                                 const ScannedSong& song, std::optional<int64_t> existing_id);

}  // namespace zunavo::scanner
