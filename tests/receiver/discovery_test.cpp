/*
 * Follows discovery from the raw SSDP answer to the finished list of receivers. The parsing steps
 * are tested alone first: the LOCATION line, the check on its address, the text of an XML element,
 * and the receiver built from a description. The last tests run the whole search against
 * FakeDevice, a UDP socket on loopback with its own thread, while a FakeTransport supplies the
 * descriptions. Both fakes keep what they were sent, so the tests can check the traffic as well as
 * the result.
 */
#include "receiver/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "fake_transport.h"

namespace zunavo::receiver {
namespace {

using testing::FakeTransport;

TEST(SsdpAnswer, FirstLocationLine) {
    // The search goes out byte for byte as this constant, so a changed length means a changed
    // message on the wire.
    EXPECT_EQ(kSearchMessage.size(), 129u);
    struct Case {
        std::string datagram;
        std::optional<std::string> location;
    };
    // The first LOCATION line wins, in either letter case, with blanks allowed before the colon
    // and trimmed around the value. Lines may end in a bare newline. The byte 0xFF is not valid
    // UTF-8 and turns into the replacement character EF BF BD. An empty value is still a found
    // line and gives "", whereas X-LOCATION and LOCATIONS are other names and give nothing.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nST: x\r\nLOCATION: http://192.168.1.20:61000/d.xml\r\n\r\n",
         "http://192.168.1.20:61000/d.xml"},
        {"HTTP/1.1 200 OK\r\nLocation:http://a/   \r\nlocation: http://b/\r\n", "http://a/"},
        {"HTTP/1.1 200 OK\nlocation \t: http://a/\n", "http://a/"},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://a/\xFF\r\n", "http://a/\xEF\xBF\xBD"},
        {"HTTP/1.1 200 OK\r\nLOCATION:\r\n", ""},
        {"HTTP/1.1 200 OK\r\nX-LOCATION: http://a/\r\nLOCATIONS: http://b/\r\n", std::nullopt},
        {"NOTIFY * HTTP/1.1\r\nUSN: uuid:1\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datagram);
        EXPECT_EQ(location_from_answer(c.datagram), c.location);
    }
}

TEST(SsdpAnswer, OnlyHomeNetworkAddressesAreFetched) {
    // These are private and link-local IPv4 addresses. The last one is written with a hexadecimal
    // part: 0xC0 is 192, so it reads as 192.168.1.20.
    for (const char* ok : {"http://192.168.1.20:61000/d.xml", "http://10.0.0.5/",
                           "http://172.16.3.4/", "http://169.254.1.1/", "http://0xC0.168.1.20/"}) {
        EXPECT_TRUE(description_url(ok).has_value()) << ok;
    }
    for (const char* no :
         {"", "nonsense", "http://127.0.0.1/", "http://8.8.8.8/", "http://172.32.0.1/",
          "http://receiver.local/", "http://[fe80::1]/", "foo:192.168.1.20"}) {
        EXPECT_FALSE(description_url(no).has_value()) << no;
    }
    // The host is what the URL standard reads, and the fetch goes to its written-back form.
    auto url = description_url("http://192.168.1.20\\@evil.example/x");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), "http://192.168.1.20/@evil.example/x");
}

TEST(DeviceDescription, ElementText) {
    struct Case {
        const char* document;
        const char* name;
        std::optional<std::string> text;
    };
    // Entities are replaced in a single pass, so "&amp;lt;" becomes "&lt;" and not "<", and
    // numeric ones such as "&#65;" stay as they are. A self-closed tag or one with attributes is
    // passed over and the search goes on to the next plain one. Namespace prefixes are ignored and
    // need not agree between the opening and closing tag. Names are case-sensitive, and text
    // broken by a nested tag gives nothing.
    const Case cases[] = {
        {"<root><friendlyName> Living Room &amp; Kitchen </friendlyName></root>", "friendlyName",
         "Living Room & Kitchen"},
        {"<friendlyName>&amp;lt;</friendlyName>", "friendlyName", "&lt;"},
        {"<friendlyName>&lt;&gt;&quot;&apos;&#65;</friendlyName>", "friendlyName", "<>\"'&#65;"},
        {"<friendlyName></friendlyName>", "friendlyName", ""},
        {"<friendlyName/><friendlyName x=\"1\">a</friendlyName><friendlyName>b</friendlyName>",
         "friendlyName", "b"},
        {"<av:X_ScalarWebAPI_BaseURL>http://x</dev:X_ScalarWebAPI_BaseURL>",
         "X_ScalarWebAPI_BaseURL", "http://x"},
        {"<friendlyName>one</friendlyName><friendlyName>two</friendlyName>", "friendlyName", "one"},
        {"<FriendlyName>a</FriendlyName>", "friendlyName", std::nullopt},
        {"<friendlyName>a<b/></friendlyName>", "friendlyName", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(xml_element_text(c.document, c.name), c.text);
    }
}

std::string description(const std::string& inner) {
    return "<?xml version=\"1.0\"?><root><device>" + inner + "</device></root>";
}

TEST(DeviceDescription, AudioServiceBaseAddressNameAndModel) {
    const auto location = *description_url("http://192.168.1.20:61000/desc.xml");
    // The audio service comes third, after system and avContent, and has blanks around it. It is
    // found only if the reader looks past the first service type and trims the text.
    const std::string audio =
        "<av:X_ScalarWebAPI_ServiceList><av:X_ScalarWebAPI_ServiceType>system"
        "</av:X_ScalarWebAPI_ServiceType><X_ScalarWebAPI_ServiceType>avContent"
        "</X_ScalarWebAPI_ServiceType><av:X_ScalarWebAPI_ServiceType> audio\n"
        "</av:X_ScalarWebAPI_ServiceType></av:X_ScalarWebAPI_ServiceList>";
    struct Case {
        std::string body;
        std::optional<std::string> json;  // the receiver found, or none
    };
    // Without a base address in the description, one is built from the host of the LOCATION with
    // port 10000 and path /sony, so port 61000 is not carried over. A given base address loses its
    // trailing slash and must be http on a home-network IPv4 address, otherwise the device is
    // dropped. A missing name becomes "Sony receiver" but an empty one stays empty. The service
    // type must be exactly "audio", and a stray 0xC3 byte, which is invalid UTF-8, rejects the
    // whole description.
    const Case cases[] = {
        {description(audio),
         R"({"name":"Sony receiver","model":"","baseUrl":"http://192.168.1.20:10000/sony"})"},
        {description("<friendlyName>Den</friendlyName><modelName>STR</modelName>" + audio +
                     "<av:X_ScalarWebAPI_BaseURL>http://192.168.1.21:10000/sony/"
                     "</av:X_ScalarWebAPI_BaseURL>"),
         R"({"name":"Den","model":"STR","baseUrl":"http://192.168.1.21:10000/sony"})"},
        {description("<friendlyName></friendlyName>" + audio),
         R"({"name":"","model":"","baseUrl":"http://192.168.1.20:10000/sony"})"},
        {description("<X_ScalarWebAPI_ServiceType>audio<X_ScalarWebAPI_ServiceType>"),
         R"({"name":"Sony receiver","model":"","baseUrl":"http://192.168.1.20:10000/sony"})"},
        {description("<X_ScalarWebAPI_ServiceType>Audio</X_ScalarWebAPI_ServiceType>"), {}},
        {description("<X_ScalarWebAPI_ServiceType>audio-ex</X_ScalarWebAPI_ServiceType>"), {}},
        {description(audio +
                     "<X_ScalarWebAPI_BaseURL>https://192.168.1.20/sony</X_ScalarWebAPI_BaseURL>"),
         {}},
        {description(audio +
                     "<X_ScalarWebAPI_BaseURL>http://8.8.8.8/sony</X_ScalarWebAPI_BaseURL>"),
         {}},
        {description(audio +
                     "<X_ScalarWebAPI_BaseURL>http://r.local/sony</X_ScalarWebAPI_BaseURL>"),
         {}},
        {description(audio + "<friendlyName>\xC3</friendlyName>"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = receiver_from_description(c.body, location);
        // Once both sides agree on whether there is a receiver, the expected text exists whenever
        // r does, which the dereference below relies on.
        ASSERT_EQ(r.has_value(), c.json.has_value());
        if (r) {
            EXPECT_EQ(receiver_to_json(*r).dump(), *c.json);
        }
    }
}

// A device on loopback that answers every search with the same datagrams, and keeps the
// searches it received. Stops and is joined when it goes.
class FakeDevice {
  public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back for
    // port(). The thread starts last, because serve() uses the socket and its timeout.
    explicit FakeDevice(std::vector<std::string> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // 50 ms. The receive gives up that often, which lets serve() look at stop_ again; with a
        // receive that blocked forever, the join in the destructor would hang.
        timeval tv{0, 50000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] { serve(); });
    }
    // The socket is closed only after the join, since the thread may still be receiving on it.
    ~FakeDevice() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    // Returns a copy taken under the lock, as the thread may be adding to the list.
    std::vector<std::string> searches() {
        std::lock_guard lock(mutex_);
        return searches_;
    }

  private:
    void serve() {
        char buf[2048];
        while (!stop_) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Also the ordinary path when the 50 ms run out without a datagram.
            if (n < 0) continue;
            {
                // The search is recorded before it is answered, so a client that has seen an
                // answer can count on its search being in the list. The lock is released before
                // sending.
                std::lock_guard lock(mutex_);
                searches_.emplace_back(buf, static_cast<size_t>(n));
            }
            for (const auto& a : answers_) {
                ::sendto(fd_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }

    std::vector<std::string> answers_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> searches_;
    std::thread thread_;
};

std::string answer(const std::string& location) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + location +
           "\r\nST: urn:schemas-sony-com:service:ScalarWebAPI:1\r\n\r\n";
}

const char* const kAudio = "<X_ScalarWebAPI_ServiceType>audio</X_ScalarWebAPI_ServiceType>";

TEST(Discovery, SearchesThreeTimesAndFetchesEachDeviceOnce) {
    // Makes the last LOCATION more than 4100 characters long. Its host would be acceptable, yet
    // the address must not show up among the fetched ones below.
    std::string big(4100, 'x');
    FakeDevice device({answer("http://192.168.1.20:61000/desc.xml"),
                       "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.7/d.xml\r\n"
                       "LOCATION: http://10.0.0.8/d.xml\r\n\r\n",
                       answer("http://127.0.0.1:61000/desc.xml"), answer("http://8.8.8.8/d.xml"),
                       answer("http://169.254.9.9/slow.xml"), answer("http://10.0.0.9/" + big)});
    const std::map<std::string, HttpOutcome> descriptions = {
        // Not found, yet it names the audio service: accepted.
        {"http://192.168.1.20:61000/desc.xml",
         HttpResponse{404,
                      description("<friendlyName>First</friendlyName>" + std::string(kAudio))}},
        // The same device by another LOCATION: dropped, the first keeps its name.
        {"http://10.0.0.7/d.xml",
         HttpResponse{200, description("<friendlyName>Second</friendlyName>" + std::string(kAudio) +
                                       "<X_ScalarWebAPI_BaseURL>http://192.168.1.20:10000/sony/"
                                       "</X_ScalarWebAPI_BaseURL>")}},
        {"http://169.254.9.9/slow.xml", HttpFailure{"timeout: global"}},
    };
    // An address without an entry in the map fails like a dead host. The comparison of fetched
    // addresses at the end is what catches an unwanted request.
    FakeTransport http([&](const HttpRequest& r) -> HttpOutcome {
        auto it = descriptions.find(r.url);
        return it == descriptions.end() ? HttpOutcome(HttpFailure{"connection failed"})
                                        : it->second;
    });
    DiscoveryOptions options;
    // Sends the search straight to the fake device on loopback, at the port it was given. The
    // search count and window keep their defaults.
    options.destination = INADDR_LOOPBACK;
    options.port = device.port();
    auto found = discover_receivers(http, options);
    ASSERT_TRUE(found.ok()) << found.error().text();
    // Two descriptions lead to the same base address: the first by the default built from its
    // LOCATION host, the second by its own element once the trailing slash is gone. They merge
    // into one receiver. The device whose fetch timed out is left out without failing the search.
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(receiver_to_json(found->front()).dump(),
              R"({"name":"First","model":"","baseUrl":"http://192.168.1.20:10000/sony"})");

    const auto searches = device.searches();
    // Each search draws the same six datagrams, so up to eighteen answers arrive, but a LOCATION
    // seen again is not fetched again.
    ASSERT_EQ(searches.size(), 3u);
    for (const auto& s : searches) EXPECT_EQ(s, kSearchMessage);

    std::vector<std::string> fetched;
    for (const auto& r : http.requests()) {
        fetched.push_back(r.url);
        EXPECT_EQ(r.method, "GET");
        EXPECT_FALSE(r.follow_redirects);
        EXPECT_EQ(r.body_limit, 256u * 1024);
        // Checked as an upper bound, not as an exact value.
        EXPECT_LE(r.time_limit, std::chrono::milliseconds(4000));
    }
    EXPECT_EQ(fetched,
              (std::vector<std::string>{"http://192.168.1.20:61000/desc.xml",
                                        "http://10.0.0.7/d.xml", "http://169.254.9.9/slow.xml"}));
}

TEST(Discovery, FetchesAtMostTheAllowedNumberOfDescriptions) {
    FakeDevice device({answer("http://10.0.0.1/d.xml"), answer("http://10.0.0.2/d.xml"),
                       answer("http://10.0.0.3/d.xml")});
    // The three hosts differ and the descriptions give no base address, so each would become a
    // receiver of its own. Merging duplicates can't be what brings the number down to two.
    FakeTransport http([](const HttpRequest& r) -> HttpOutcome {
        return HttpResponse{200,
                            description("<friendlyName>" + r.url + "</friendlyName>" + kAudio)};
    });
    DiscoveryOptions options;
    options.destination = INADDR_LOOPBACK;
    options.port = device.port();
    options.searches = 1;
    options.window = std::chrono::milliseconds(1000);
    options.max_descriptions = 2;
    auto found = discover_receivers(http, options);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->size(), 2u);
    // The cap holds for the requests made, not merely for the receivers returned.
    EXPECT_EQ(http.requests().size(), 2u);
}

TEST(Discovery, AFailedSearchFailsWithTheSystemsText) {
    FakeTransport http([](const HttpRequest&) -> HttpOutcome { return HttpFailure{"unused"}; });
    DiscoveryOptions options;
    options.destination = INADDR_BROADCAST;  // refused without SO_BROADCAST
    auto found = discover_receivers(http, options);
    ASSERT_FALSE(found.ok());
    // A failed system call has the kind Io and carries the system's error text, unlike the Msg
    // errors made from a receiver's answer.
    EXPECT_EQ(found.error().kind(), AppError::Kind::Io);
    EXPECT_NE(found.error().text().find("(os error"), std::string::npos) << found.error().text();
    EXPECT_TRUE(http.requests().empty());
}

}  // namespace
}  // namespace zunavo::receiver
