#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "radio/directory_reader.h"
#include "radio/stations.h"

namespace zunavo::radio {

// The directory's API address; ZUNAVO_RADIO_DIRECTORY (read once, at the first search)
// replaces it for tests.
std::string directory_base_url();

// Percent-encodes every byte except A-Z a-z 0-9 and - . _ ~ ! ( ) *, with upper-case hex.
std::string percent_encode(std::string_view bytes);

// The query string of one search: "{key}={text}&hidebroken=true&order=clickcount&reverse=true
// &limit=60", key and text encoded.
std::string search_query(std::string_view key, std::string_view text);

// Adds the stations of one answer that pass the filter (not HLS; MP3, AAC, OGG or AAC+; a
// stream address; a uuid not accepted before) to `out`, as Station records.
void accept_directory_stations(const std::vector<DirectoryStation>& found,
                               std::vector<std::string>& accepted_uuids, std::vector<Station>& out);

// Searches the directory by name, then by tag, and answers the stations kept from both.
Result<std::vector<Station>> search_station_directory(const std::string& query);

}  // namespace zunavo::radio
