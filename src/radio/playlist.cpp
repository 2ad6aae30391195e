/*
 * Sorts station links by their ending and turns a playlist link into the first stream address the
 * playlist names. Resolving downloads the text, requires valid UTF-8 and scans it line by line,
 * accepting both key=value entries and bare addresses. The address found is returned as it stands,
 * so a playlist that names another playlist is not followed further.
 */
#include "radio/playlist.h"

#include "text/unicode.h"

namespace zunavo::radio {

namespace {

// The largest playlist read: a playlist is a few lines of text.
constexpr std::size_t kMaxPlaylistBytes = 65536;

}  // namespace

StationLink classify_station_link(std::string_view url) {
    std::string lower = text::to_lower_full(url);
    // The query is cut first, so "/live.m3u?id=5" still counts as a playlist.
    if (const auto q = lower.find('?'); q != std::string::npos) lower.resize(q);
    if (lower.ends_with(".m3u8")) return StationLink::Hls;
    if (lower.ends_with(".pls") || lower.ends_with(".m3u")) return StationLink::Playlist;
    return StationLink::Stream;
}

std::optional<std::string> first_playlist_entry(std::string_view text) {
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = text::trim_white_space(line);
        if (line.starts_with('#')) continue;
        std::string_view candidate = line;
        if (const auto eq = line.find('='); eq != std::string_view::npos) {
            const std::string key = text::to_lower_full(line.substr(0, eq));
            if (key.size() >= 4 && key.starts_with("file"))
                candidate = text::trim_white_space(line.substr(eq + 1));
        }
        if (candidate.starts_with("http://") || candidate.starts_with("https://"))
            return std::string(candidate);
    }
    return std::nullopt;
}

Result<std::string> resolve_playlist(const net::HttpRequest& agent, const std::string& url) {
    net::HttpRequest request = agent;
    request.url = url;
    ZN_TRY(auto response, net::http_send(std::move(request)));
    ZN_TRY(std::string body, response.read_all(kMaxPlaylistBytes));
    if (!text::is_valid_utf8(body)) return AppError::msg("io: the playlist is not UTF-8 text");
    if (auto entry = first_playlist_entry(body)) return std::move(*entry);
    return AppError::msg("No stream found in the playlist");
}

}  // namespace zunavo::radio
