#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace zunavo::radio {

// What a station address asks of the relay: a stream to fetch as it is, a playlist (.pls or
// .m3u) that names the stream, or an HLS stream, which is refused. Told by the address's path
// ending alone (any letter case, the query cut off).
enum class StationLink { Stream, Playlist, Hls };
StationLink classify_station_link(std::string_view url);

// The first http:// or https:// entry of a PLS or M3U playlist's text ("FileN=" lines or
// plain lines; comments skipped).
std::optional<std::string> first_playlist_entry(std::string_view text);

// Fetches the playlist at `url` with the settings of `agent` and gives its first stream entry;
// the failure text is the client's, or "No stream found in the playlist".
Result<std::string> resolve_playlist(const net::HttpRequest& agent, const std::string& url);

}  // namespace zunavo::radio
