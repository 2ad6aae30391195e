/*
 * Finds receivers by sending an SSDP search over UDP, then fetching the XML description behind
 * each answer over HTTP. Data narrows step by step: datagram to LOCATION text, text to a URL on a
 * home-network address, URL to description, description to a receiver with a checked base address.
 * Listening is over before the first fetch starts, and each phase has its own time budget. Input
 * that fails a step drops that one candidate, while a socket or send error ends the whole
 * discovery.
 */
#include "receiver/discovery.h"

// Must stand before pcre2.h, which uses it to map the generic pcre2_ names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcre2.h>
#include <sys/socket.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/unique_fd.h"
#include "receiver/home_network.h"
#include "text/unicode.h"

namespace zunavo::receiver {

const std::string_view kSearchMessage =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 2\r\n"
    "ST: urn:schemas-sony-com:service:ScalarWebAPI:1\r\n"
    "\r\n";

namespace {

constexpr size_t kReceiveBuffer = 4096;
constexpr size_t kDescriptionLimit = 256 * 1024;
constexpr uint16_t kApiPort = 10000;

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    const auto n = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past one code point or one ill-formed sequence and makes c negative for
        // the latter, so a good character is the slice from start to the new i.
        U8_NEXT(bytes.data(), i, n, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.data() + start, static_cast<size_t>(i - start));
        }
    }
    return out;
}

struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using Regex = std::unique_ptr<pcre2_code, CodeDeleter>;

// Compiles a pattern with Unicode meanings for \w and \s; the patterns here are fixed or built
// from fixed element names, so a failure is a programming error and matches nothing.
Regex compile(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return Regex(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                               PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr));
}

// The first capture group of every match of `re` in `subject`, left to right.
std::vector<std::string> captures(const Regex& re, std::string_view subject, bool first_only) {
    std::vector<std::string> out;
    if (!re) return out;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
        pcre2_match_data_create_from_pattern(re.get(), nullptr));
    PCRE2_SIZE start = 0;
    while (start <= subject.size()) {
        const int rc = pcre2_match(re.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                   subject.size(), start, 0, md.get(), nullptr);
        // rc is one more than the highest group that matched. Below 2 therefore covers no match, a
        // match without the first group and the negative error codes, among them the one for a
        // subject that isn't valid UTF-8.
        if (rc < 2) break;
        // Offsets come in pairs: ov[0] and ov[1] bound the whole match, ov[2] and ov[3] the first
        // group.
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        out.emplace_back(subject.substr(ov[2], ov[3] - ov[2]));
        if (first_only) break;
        // The patterns here always consume at least the opening "<".
        start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
    }
    return out;
}

// Goes through the text once and doesn't look at inserted text again. `from` must not be empty, or
// pos would stop advancing and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(s, pos, hit - pos);
        out += to;
    }
    out.append(s, pos);
    s = std::move(out);
}

// A description may list several service types, and one that is exactly "audio" after trimming is
// enough; "Audio" doesn't count.
bool offers_audio_service(std::string_view body) {
    static const Regex re = compile("<(?:\\w+:)?X_ScalarWebAPI_ServiceType>\\s*([^<]*?)\\s*<");
    for (const auto& type : captures(re, body, false)) {
        if (type == "audio") return true;
    }
    return false;
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// Gathers the distinct LOCATIONs of the answers within the listening window.
Result<std::vector<std::string>> search(const DiscoveryOptions& o) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return AppError::io(errno);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system pick a free port, and the devices send their answers back to it.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        return AppError::io(errno);
    }
    // With a TTL of 2 the search can pass one router at most.
    const unsigned char ttl = 2;
    if (::setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
        return AppError::io(errno);
    }
    // recv has to give up regularly so that the loop can send the next search and notice the end
    // of the window. The default of 250 ms becomes tv_sec 0 and tv_usec 250000; a timeout of zero
    // would make recv wait without limit.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(o.receive_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((o.receive_timeout.count() % 1000) * 1000);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return AppError::io(errno);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(o.destination);
    to.sin_port = htons(o.port);

    std::vector<std::string> locations;
    std::vector<char> buffer(kReceiveBuffer);
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    while (since(start) < o.window) {
        // Search number `sent`, counted from 0, is due after sent * search_interval: by default at
        // 0, 700 and 1400 ms. The later ones can go out late by up to one receive timeout, as recv
        // may be waiting when they fall due.
        if (sent < o.searches && since(start) >= sent * o.search_interval) {
            if (::sendto(fd.get(), kSearchMessage.data(), kSearchMessage.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
                return AppError::io(errno);
            }
            ++sent;
        }
        // MSG_TRUNC makes recv report the full length of a datagram even when the buffer holds
        // only part of it. One of 5000 bytes gives n = 5000, more than 4096, and is dropped
        // instead of being read cut off.
        const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_TRUNC);
        if (n < 0 || static_cast<size_t>(n) > buffer.size()) continue;
        auto location =
            location_from_answer(std::string_view(buffer.data(), static_cast<size_t>(n)));
        // A device may answer more than one search. The first arrival keeps its place, which later
        // decides the order of the fetches.
        if (location &&
            std::find(locations.begin(), locations.end(), *location) == locations.end()) {
            locations.push_back(std::move(*location));
        }
    }
    return locations;
}

}  // namespace

std::optional<std::string> location_from_answer(std::string_view datagram) {
    const std::string text = lossy_utf8(datagram);
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = text::trim_white_space(line.substr(0, colon));
        if (text::to_lower_ascii(name) != "location") continue;
        return std::string(text::trim_white_space(line.substr(colon + 1)));
    }
    return std::nullopt;
}

std::optional<net::Url> description_url(std::string_view location) {
    auto url = net::parse_url(location);
    // The host kind is tested before ipv4 is read. A host written as a name is refused too, as
    // nothing is looked up here.
    if (!url || url->host_kind != net::HostKind::Ipv4 || !is_home_network_address(*url->ipv4)) {
        return std::nullopt;
    }
    return url;
}

std::optional<std::string> xml_element_text(std::string_view document, std::string_view name) {
    const std::string n(name);
    // `name` goes into the pattern unescaped, so it must be a plain element name. The opening tag
    // may carry a prefix but no attributes, and the text may not contain child elements:
    // "<av:modelName> X1 </av:modelName>" gives "X1".
    const Regex re = compile("<(?:\\w+:)?" + n + ">\\s*([^<]*?)\\s*</(?:\\w+:)?" + n + ">");
    auto found = captures(re, document, true);
    if (found.empty()) return std::nullopt;
    std::string text = std::move(found.front());
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    replace_all(text, "&quot;", "\"");
    replace_all(text, "&apos;", "'");
    // The ampersand comes last so that nothing is decoded twice: "&amp;lt;" ends as "&lt;",
    // whereas decoding it first would go on to produce "<".
    replace_all(text, "&amp;", "&");
    return text;
}

std::optional<Receiver> receiver_from_description(std::string_view body, const net::Url& location) {
    if (!text::is_valid_utf8(body) || !offers_audio_service(body)) return std::nullopt;
    std::string base =
        xml_element_text(body, "X_ScalarWebAPI_BaseURL")
            .value_or("http://" + location.host + ":" + std::to_string(kApiPort) + "/sony");
    auto checked = check_receiver_address(base);
    if (!checked) return std::nullopt;
    Receiver r;
    r.name = xml_element_text(body, "friendlyName").value_or(kDefaultReceiverName);
    r.model = xml_element_text(body, "modelName").value_or("");
    r.base_url = std::move(*checked);
    return r;
}

Result<std::vector<Receiver>> discover_receivers(HttpTransport& http,
                                                 const DiscoveryOptions& options) {
    ZN_TRY(auto locations, search(options));
    std::vector<Receiver> found;
    // The clock starts after the search, so listening time doesn't count against the fetch budget.
    const auto start = std::chrono::steady_clock::now();
    size_t fetched = 0;
    for (const auto& location : locations) {
        const auto url = description_url(location);
        if (!url) continue;
        const auto left = options.fetch_budget - since(start);
        if (fetched == options.max_descriptions || left <= std::chrono::milliseconds::zero()) {
            break;
        }
        // Counted before the outcome is known, so failed fetches use up max_descriptions too,
        // while a LOCATION refused above does not.
        ++fetched;
        // The description is fetched where the parser says the LOCATION points, never at the
        // raw text, which another URL reader could take to name a different host.
        HttpRequest request;
        request.method = "GET";
        request.url = url->href();
        // The last fetches get only what remains: with 18.5 s of the 20 s spent, the limit is 1.5
        // s instead of 4 s.
        request.time_limit = std::min(options.fetch_limit, left);
        request.body_limit = kDescriptionLimit;
        // A redirect could lead away from the host that description_url checked and that the
        // fallback base address is built from.
        request.follow_redirects = false;
        auto outcome = http.exchange(request);
        const auto* response = std::get_if<HttpResponse>(&outcome);
        if (response == nullptr || !response->body) continue;
        auto receiver = receiver_from_description(*response->body, *url);
        if (!receiver) continue;
        // Different LOCATIONs can lead to the same base address; the one fetched first is kept.
        const bool known = std::any_of(found.begin(), found.end(), [&](const Receiver& r) {
            return r.base_url == receiver->base_url;
        });
        if (!known) found.push_back(std::move(*receiver));
    }
    return found;
}

}  // namespace zunavo::receiver
