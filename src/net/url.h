#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zunavo::net {

// What kind of host a parsed URL carries.
enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

// An absolute URL read by the WHATWG URL Standard's basic parser (no base URL). Every text
// field is as the standard serialises it: the scheme lower-cased, the host in its serialised
// form (domains through UTS #46 to ASCII, IPv4 in dotted decimal, IPv6 in brackets), the
// path, query and fragment percent-encoded.
struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    HostKind host_kind = HostKind::None;
    std::string host;              // empty when host_kind is None or Empty
    std::optional<uint32_t> ipv4;  // the address when host_kind is Ipv4
    std::optional<uint16_t> port;  // none when absent or equal to the scheme's default port
    std::string path;              // the serialised path ("/a/b", or an opaque path)
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The whole URL as the standard serialises it (the `href`).
    std::string href() const;
};

// Parses `input` as an absolute URL; none when the standard's parser returns failure.
std::optional<Url> parse_url(std::string_view input);

// The four octets of an address in dotted decimal ("192.168.1.20").
std::string ipv4_to_string(uint32_t address);

}  // namespace zunavo::net
