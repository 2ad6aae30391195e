#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/url.h"
#include "receiver/http.h"
#include "receiver/saved_receiver.h"

namespace zunavo::receiver {

// The SSDP search for devices of the receiver API (129 bytes, CR LF line ends).
extern const std::string_view kSearchMessage;

// Timing and destination of one discovery. The defaults are the ones the program uses: three
// searches 700 ms apart to the SSDP multicast group, a 3 s listening window, then at most 32
// description fetches of at most 4 s each within 20 s in all.
struct DiscoveryOptions {
    uint32_t destination = 0xEFFFFFFA;  // 239.255.255.250
    uint16_t port = 1900;
    std::chrono::milliseconds window{3000};
    std::chrono::milliseconds search_interval{700};
    int searches = 3;
    std::chrono::milliseconds receive_timeout{250};
    size_t max_descriptions = 32;
    std::chrono::milliseconds fetch_limit{4000};
    std::chrono::milliseconds fetch_budget{20000};
};

// The value of the first LOCATION header of an SSDP answer (the name matched without regard
// to ASCII case, both sides trimmed); none when it has no such line.
std::optional<std::string> location_from_answer(std::string_view datagram);

// The LOCATION as a URL whose host is a home-network IPv4 address; none for any other.
std::optional<net::Url> description_url(std::string_view location);

// The text of the first element `name` (any namespace prefix) with white space trimmed and the
// five predefined entities decoded once; none when no element matches.
std::optional<std::string> xml_element_text(std::string_view document, std::string_view name);

// Reads a device description fetched from `location`: none unless it names the "audio" service
// type and its base address passes the address rule.
std::optional<Receiver> receiver_from_description(std::string_view body, const net::Url& location);

// Searches the home network and reads each answering device's description, in the order the
// answers came. Fails only when the socket cannot be set up or a search cannot be sent.
Result<std::vector<Receiver>> discover_receivers(HttpTransport& http,
                                                 const DiscoveryOptions& options = {});

}  // namespace zunavo::receiver
