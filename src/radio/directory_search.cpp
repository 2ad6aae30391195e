/*
 * Finds stations by asking the directory twice, first with the text as a name and then as a tag,
 * and merges both answers into one list. Each pass builds a URL, sends it, parses the JSON
 * straight from the response body and filters the parsed records. Both passes share the list of
 * accepted uuids, so a station that matches both ways appears once, at its place among the name
 * matches. A failure in either pass ends the search with an error, and stations already gathered
 * are dropped.
 */
#include "radio/directory_search.h"

#include <algorithm>
#include <cstdlib>

#include "radio/http_agent.h"
#include "text/unicode.h"

namespace zunavo::radio {

namespace {

constexpr const char* kDirectory = "https://all.api.radio-browser.info";

std::optional<std::string> non_empty(const std::optional<std::string>& v) {
    return v && !v->empty() ? v : std::nullopt;
}

}  // namespace

std::string directory_base_url() {
    static const std::string base = [] {
        const char* over = std::getenv("ZUNAVO_RADIO_DIRECTORY");
        // A variable that is set but empty counts as unset.
        return std::string(over && *over ? over : kDirectory);
    }();
    return base;
}

std::string percent_encode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kMarks = "-._~!()*";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and the shift below would
        // index outside kHex.
        const auto b = static_cast<unsigned char>(ch);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                           (b >= '0' && b <= '9') || kMarks.find(ch) != std::string_view::npos;
        if (plain) {
            out += ch;
        } else {
            out += '%';
            // High four bits first: a space, 0x20, becomes %20.
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

std::string search_query(std::string_view key, std::string_view text) {
    return percent_encode(key) + "=" + percent_encode(text) +
           "&hidebroken=true&order=clickcount&reverse=true&limit=60";
}

void accept_directory_stations(const std::vector<DirectoryStation>& found,
                               std::vector<std::string>& accepted_uuids,
                               std::vector<Station>& out) {
    for (const DirectoryStation& d : found) {
        if (d.hls != 0) continue;
        // A missing codec becomes an empty string and fails the test below, while "mp3" passes and
        // is stored as "MP3".
        const std::string codec = text::to_upper_full(d.codec.value_or(""));
        if (codec != "MP3" && codec != "AAC" && codec != "OGG" && codec != "AAC+") continue;
        if (d.url_resolved.empty()) continue;
        if (std::find(accepted_uuids.begin(), accepted_uuids.end(), d.stationuuid) !=
            accepted_uuids.end())
            continue;
        // Recorded only after the other checks, so a rejected record does not block a later usable
        // one with the same uuid.
        accepted_uuids.push_back(d.stationuuid);

        Station s;
        s.uuid = d.stationuuid;
        s.name = std::string(text::trim_white_space(d.name));
        s.url = d.url_resolved;
        s.homepage = non_empty(d.homepage);
        if (d.favicon && d.favicon->starts_with("https://")) s.favicon = d.favicon;
        s.country = non_empty(d.country);
        s.codec = codec;
        if (d.bitrate && *d.bitrate > 0) s.bitrate = d.bitrate;
        s.tags = non_empty(d.tags);
        out.push_back(std::move(s));
    }
}

Result<std::vector<Station>> search_station_directory(const std::string& query) {
    const std::string text(text::trim_white_space(query));
    net::HttpRequest agent = make_http_agent(std::chrono::seconds(15));
    std::vector<Station> out;
    std::vector<std::string> accepted;
    for (const char* key : {"name", "tag"}) {
        net::HttpRequest request = agent;
        request.url = directory_base_url() + "/json/stations/search?" + search_query(key, text);
        auto response = net::http_send(std::move(request));
        if (!response)
            return AppError::msg("Couldn't reach the station directory: " +
                                 response.error().text());
        net::HttpResponse& body = *response;
        // The lambda borrows the response, which must outlive the parse because the body is pulled
        // while the reader runs.
        auto found =
            read_directory_stations([&body](std::span<char> buf) { return body.read(buf); });
        if (!found)
            return AppError::msg("Unexpected answer from the station directory: " +
                                 found.error().text());
        accept_directory_stations(*found, accepted, out);
    }
    return out;
}

}  // namespace zunavo::radio
