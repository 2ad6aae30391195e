/*
 * Checks parse_url in two ways: against what Node's URL class answers for a list of tricky inputs,
 * and against fixed expectations for the kind of host and its numeric IPv4 address. For the first,
 * the inputs go to a temporary JSON file, url_reference.mjs reads them under node, and its JSON
 * output is compared index by index, so the order of kInputs ties question to answer. Without node
 * that comparison is skipped, while the second test needs nothing outside the process.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/command_output.h"
#include "support/temp_dir.h"

namespace zunavo::net {
namespace {

// Addresses that exercise every branch a receiver address or a device's LOCATION can take:
// IPv4 in its odd forms, credentials, ports, dot segments, backslashes, IDNA, IPv6, other
// schemes, and text the standard refuses.
const std::vector<std::string> kInputs = {
    "http://192.168.1.20:10000/sony",
    "HTTP://10.0.0.5:8080/api/?x=1#top",
    "http://192.168.1.20:80/sony",
    "https://192.168.1.20:443/",
    "http://192.168.1.20:65535",
    "http://192.168.1.20:65536/",
    "http://192.168.1.20:1x/",
    "http://192.168.1.20:/x",
    "http://192.168.1:10000/sony",
    "http://192.168.1.300/",
    "http://0xC0.0250.1.20/",
    "http://3232235796/",
    "http://0x7f.1/",
    "http://192.168.1.20./",
    "http://192.168.1.20../",
    "http://1.2.3.4.5/",
    "http://1.2.3.09/",
    "http://0x/",
    "http://foo.0x10/",
    "http://foo.09/",
    "http://example.com.1/",
    "http://user:pa:ss@192.168.1.20:10000/sony",
    "http://a@b@192.168.1.20/",
    "http://@192.168.1.20/",
    "http://user@/",
    "http://192.168.1.20\\@evil.example/x",
    "http:\\\\192.168.1.20\\sony\\audio",
    "http:192.168.1.20/x",
    "http:///192.168.1.20/x",
    "http://192.168.1.20/a/./b/../../c/%2e%2E/d/..",
    "http://192.168.1.20/sony:10000/sony",
    "http://192.168.1.20:10000/sony:10000/sony",
    "http://192.168.1.20/ä ö?q=ä '\"#frag ment`",
    "http://%31%39%32.168.1.20/",
    "http://\xEF\xBC\x91\xEF\xBC\x99\xEF\xBC\x92.168.1.20/",
    "http://EXAMPLE.com/",
    "http://b\xC3\xBC"
    "cher.example/",
    "http://xn--bcher-kva.example/",
    "http://exa mple.com/",
    "http://exa%25mple.com/",
    "http://[fe80::1]:10000/sony",
    "http://[::ffff:192.168.1.20]/",
    "http://[1:0:0:2:0:0:0:3]/",
    "http://[1::2::3]/",
    "http://[fe80::1/",
    "  \t http://192.168.1.20/\n sony  ",
    "ftp://192.168.1.20/",
    "ftp://192.168.1.20:21/",
    "file:///etc/hosts",
    "foo://192.168.1.20:10000/sony",
    "foo:bar baz",
    "foo://",
    "http://",
    "192.168.1.20:10000",
    "",
    "://192.168.1.20",
    "1http://192.168.1.20/",
};

// What Node's URL makes of each input, or nothing when node is not installed.
std::optional<nlohmann::json> node_answers(const testing::TempDir& dir) {
    const auto inputs = dir / "inputs.json";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before node opens it. dump() throws on invalid UTF-8, so an input added to kInputs
    // has to be valid UTF-8.
    std::ofstream(inputs) << nlohmann::json(kInputs).dump();
    const auto script = std::filesystem::path(__FILE__).parent_path() / "url_reference.mjs";
    const std::string cmd = "node '" + script.string() + "' '" + inputs.string() + "' 2>/dev/null";
    const auto out = testing::command_output(cmd);
    // Standard error is discarded above, so a shell that finds no node leaves empty output, which
    // becomes a skip instead of a parse error.
    if (!out || out->empty()) return std::nullopt;
    return nlohmann::json::parse(*out);
}

TEST(Url, AgreesWithNodesUrlOnTrickyInputs) {
    testing::TempDir dir;
    auto expected = node_answers(dir);
    if (!expected) GTEST_SKIP() << "node is not available";
    // Indexing this non-const array past its end would fill it with nulls, and a null counts as
    // "refused" below, so a short answer has to stop the test here.
    ASSERT_EQ(expected->size(), kInputs.size());
    for (size_t i = 0; i < kInputs.size(); ++i) {
        SCOPED_TRACE(kInputs[i]);
        const auto& want = (*expected)[i];
        const auto got = parse_url(kInputs[i]);
        if (want.is_null()) {
            EXPECT_FALSE(got.has_value()) << "parsed as " << got->href();
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->href(), want["href"].get<std::string>());
        EXPECT_EQ(got->host, want["hostname"].get<std::string>());
        // Node gives "" for a missing port and for the scheme's default one: http with :80 must
        // come back without a port, while ftp with :21 does the same.
        EXPECT_EQ(got->port ? std::to_string(*got->port) : "", want["port"].get<std::string>());
        EXPECT_EQ(got->path, want["pathname"].get<std::string>());
    }
}

TEST(Url, ReportsHostKindAndAddress) {
    struct Case {
        const char* input;
        HostKind kind;
        std::optional<uint32_t> ipv4;
    };
    const Case cases[] = {
        {"http://192.168.1:1/", HostKind::Ipv4, 0xC0A80001},
        {"http://0x0a.1/", HostKind::Ipv4, 0x0A000001},
        {"http://example.com/", HostKind::Domain, std::nullopt},
        {"http://[::1]/", HostKind::Ipv6, std::nullopt},
        {"foo://h/", HostKind::Opaque, std::nullopt},
        {"foo:x", HostKind::None, std::nullopt},
        {"file:///x", HostKind::Empty, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto u = parse_url(c.input);
        ASSERT_TRUE(u.has_value());
        EXPECT_EQ(u->host_kind, c.kind);
        EXPECT_EQ(u->ipv4, c.ipv4);
    }
}

}  // namespace
}  // namespace zunavo::net
