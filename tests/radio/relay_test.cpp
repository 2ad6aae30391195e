/*
 * Checks RadioRelay from the outside, with a scripted station on one loopback socket and a raw
 * client socket on the other. A test registers a station URL with record(), turns the returned
 * address into a request target, and compares the bytes the client reads up to the close with what
 * the station sent or with an exact error text. Titles and byte counts come back through callbacks
 * that can run on the relay's own threads, so the collectors lock and are declared before the
 * relay, which makes them outlive it. Later tests shorten or lengthen RelayLimits so that one
 * chosen limit, or one chosen departure, is what ends a connection.
 */
#include "radio/relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <regex>

#include "audio/audio_fixtures.h"
#include "net/loopback_server.h"
#include "radio/icy_stream.h"
#include "support/wait.h"

namespace zunavo::radio {
namespace {

using testing::LoopbackPeer;
using testing::LoopbackServer;

// The titles the relay reported, in order, with a wait for the next one.
struct Titles {
    // Guards seen, which the relay's callback fills while the test thread may be reading it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> seen;

    // The returned function keeps a pointer to this object, so a Titles must stay in place and
    // outlive the relay that was given its callback.
    TitleCallback callback() {
        return [this](const std::string& key, const std::string& title) {
            std::lock_guard lock(mutex);
            seen.emplace_back(key, title);
            changed.notify_all();
        };
    }
    // Returns a copy made under the lock, so a test can compare it at leisure while the relay is
    // still able to report.
    std::vector<std::pair<std::string, std::string>> snapshot() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

// A plain client of the relay: sends one request and reads the answer to its end.
struct Answer {
    // Runs through the blank line that ends it. An answer without a blank line lands here whole
    // and leaves body empty; when nothing was received, both stay empty.
    std::string head;
    std::string body;
};
// A socket connected to the relay on `port` (-1 when it cannot connect). Its reads give up
// after the tests' hang bound, so that a relay that never answers fails the test.
int connect_client(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval bound{};
    // The count is used as whole seconds, so kHangBound has to be a duration in seconds.
    bound.tv_sec = testing::kHangBound.count();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return fd;
}

// send() may take just part of the data, so the rest is offered again until none is left.
// MSG_NOSIGNAL turns a connection the relay has already closed into an error return instead of a
// SIGPIPE that would kill the test program. A failed send ends the loop quietly, and the caller's
// checks on the answer show the result.
void send_request(int fd, std::string_view request) {
    while (!request.empty()) {
        ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        request.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Relies on the relay closing the connection after its answer, because the loop reads up to the
// close and does not look at Content-Length. A read that times out ends the loop in the same way,
// so a hang shows up as a short or empty answer that fails the caller's comparison.
Answer fetch(uint16_t port, const std::string& request) {
    const int fd = connect_client(port);
    Answer a;
    if (fd >= 0) {
        send_request(fd, request);
        std::string all;
        char buf[8192];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            all.append(buf, static_cast<std::size_t>(n));
        // The four bytes of the blank line belong to the head. For "HTTP/1.1 200 OK\r\n\r\nAB" the
        // match is at 15, so the head is the first 19 bytes and the body is "AB".
        const auto end = all.find("\r\n\r\n");
        a.head = all.substr(0, end == std::string::npos ? all.size() : end + 4);
        if (end != std::string::npos) a.body = all.substr(end + 4);
        ::close(fd);
    }
    return a;
}

std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The path and query of a relay address.
std::string target_of(const std::string& address) {
    return address.substr(address.find('/', std::string("http://").size()));
}

// An empty head gives an empty string, which is how a connection closed without an answer matches
// a case whose status is "".
std::string status_line(const Answer& a) {
    return a.head.substr(0, a.head.find("\r\n"));
}

// A station that answers every request from a table of paths.
struct Station {
    struct Route {
        std::string head;  // the whole answer head
        std::string body;
    };
    // The handler reads this table without taking the mutex, so a test fills it before the relay
    // can send its first request. The keys include the query, if there is one.
    std::map<std::string, Route> routes;
    std::mutex mutex;
    std::vector<std::string> requests;
    // Declared after the members its handler uses, so it is constructed last and destroyed first.
    LoopbackServer server{[this](LoopbackPeer& peer) {
        const std::string req = peer.read_request();
        if (req.empty()) return;
        // Takes the request to be a GET, whose target starts at offset 4. In "GET /live997
        // HTTP/1.1" the next space is at 12, so the path is the 8 characters from 4.
        const std::string path = req.substr(4, req.find(' ', 4) - 4);
        {
            // The inner block releases the lock before the answer is sent, so a slow transfer does
            // not hold up another request or the test.
            std::lock_guard lock(mutex);
            requests.push_back(req);
        }
        auto it = routes.find(path);
        if (it == routes.end()) {
            peer.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        peer.send(it->second.head);
        // Sent in uneven pieces, as a network would deliver them.
        std::string_view body = it->second.body;
        // The sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, then 9840 % 9001 + 1 = 840, so audio
        // and metadata blocks get cut at many different offsets. The + 1 keeps a piece from
        // becoming empty, which would loop forever. A last piece larger than the rest is clamped
        // by both substr and min.
        for (std::size_t piece = 1; !body.empty(); piece = piece * 3 % 9001 + 1) {
            if (!peer.send(body.substr(0, piece))) return;
            body.remove_prefix(std::min(piece, body.size()));
        }
    }};
    std::string url(const std::string& path) const { return server.url(path); }
};

// Builds a Shoutcast-style head, whose status line starts with "ICY" instead of an HTTP version.
// With metaint 0 the tests expect the body to pass through unchanged.
std::string icy_head(std::size_t metaint, std::string_view type = "audio/mpeg") {
    return "ICY 200 OK\r\nContent-Type: " + std::string(type) +
           "\r\nicy-metaint: " + std::to_string(metaint) + "\r\n\r\n";
}

// No Content-Length: the body is the station's bytes up to the close, so a listener sees a
// stream that ends early as ended rather than cut short of an announced length.
const char* kSuccessHead =
    "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n"
    "Access-Control-Allow-Origin: *\r\nCache-Control: no-cache, no-store\r\n"
    "Accept-Ranges: none\r\nConnection: close\r\n\r\n";

TEST(RadioRelay, StreamsAudioWithoutMetadataAndReportsTitles) {
    Station station;
    const std::string audio = testing::mp3_frames(100000);
    // The empty block and the second "One" must not be reported: the title callback fires on a
    // change, so each stream yields just "One" and then "Two".
    const std::vector<std::string> blocks = {"StreamTitle='One';", "", "StreamTitle='One';",
                                             "StreamTitle='Two';"};
    for (std::size_t metaint : {16000, 997, 8192}) {
        station.routes["/live" + std::to_string(metaint)] = {
            icy_head(metaint), testing::icy_body(audio, metaint, blocks)};
    }
    station.routes["/plain"] = {
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n",
        audio};

    Titles titles;
    auto relay = RadioRelay::start(titles.callback());
    ASSERT_TRUE(relay.ok()) << relay.error().text();
    for (std::size_t metaint : {16000, 997, 8192}) {
        SCOPED_TRACE(metaint);
        const std::string key = "k" + std::to_string(metaint);
        const std::string address =
            (*relay)->record(key, station.url("/live" + std::to_string(metaint)));
        Answer a = fetch((*relay)->port(), get(target_of(address)));
        EXPECT_EQ(a.head, kSuccessHead);
        // Compares inside EXPECT_TRUE so that a failure prints the size and not the whole audio.
        // If a metadata block leaked through, or a byte were lost at an interval's edge, the
        // strings would differ.
        EXPECT_TRUE(a.body == audio) << a.body.size();
    }
    auto seen = titles.snapshot();
    // The fetches ran one after another, so the expected titles are grouped by key in the order of
    // the loop above.
    std::vector<std::pair<std::string, std::string>> want;
    for (std::string k : {"k16000", "k997", "k8192"}) {
        want.emplace_back(k, "One");
        want.emplace_back(k, "Two");
    }
    EXPECT_EQ(seen, want);

    // No interval: every byte passes; a type that is not audio becomes audio/mpeg.
    Answer plain =
        fetch((*relay)->port(), get(target_of((*relay)->record("p", station.url("/plain")))));
    EXPECT_EQ(plain.head, kSuccessHead);
    EXPECT_TRUE(plain.body == audio);

    // Stations insert metadata blocks when the request asks for them, so each request the relay
    // sent upstream must carry this header, the one for the plain station included.
    std::lock_guard lock(station.mutex);
    for (const auto& req : station.requests)
        EXPECT_NE(req.find("\r\nIcy-MetaData: 1\r\n"), std::string::npos) << req;
}

// The relay tells how many audio bytes each stream has passed the page: from its first bytes
// on, at most once per interval, until the report limit is passed. Metadata blocks are not
// audio and are not counted.
TEST(RadioRelay, ReportsTheAudioBytesPassedAsTheStreamStarts) {
    Station station;
    const std::string audio = testing::mp3_frames(100000);
    station.routes["/live"] = {icy_head(997),
                               testing::icy_body(audio, 997, {"StreamTitle='One';"})};
    // A limit no stream can reach, so reports go on to the end.
    constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* what;
        std::chrono::milliseconds every;
        uint64_t until;
    } cases[] = {
        {"every write, to the end", std::chrono::milliseconds(0), kAll},
        {"every write, until 30,000 bytes", std::chrono::milliseconds(0), 30000},
        {"once an hour", std::chrono::hours(1), kAll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh relay, mutex and list for each case keep the counts of one case out of the next.
        // The relay's callback refers to both, so they are declared ahead of it.
        std::mutex mutex;
        std::vector<std::pair<std::string, uint64_t>> flows;
        RelayLimits limits;
        limits.flow_report_every = c.every;
        limits.flow_report_until = c.until;
        Titles titles;
        auto relay = RadioRelay::start(titles.callback(), limits,
                                       [&](const std::string& key, uint64_t bytes) {
                                           std::lock_guard lock(mutex);
                                           flows.emplace_back(key, bytes);
                                       });
        ASSERT_TRUE(relay.ok()) << relay.error().text();
        Answer a =
            fetch((*relay)->port(), get(target_of((*relay)->record("k", station.url("/live")))));
        ASSERT_TRUE(a.body == audio) << a.body.size();
        // The client can see the end of the body before the relay's connection thread has
        // finished, so the reports are read once the connection has ended.
        ASSERT_TRUE((*relay)->wait_connections_ended(testing::kHangBound));
        std::lock_guard lock(mutex);
        ASSERT_FALSE(flows.empty());
        for (std::size_t i = 0; i < flows.size(); ++i) {
            EXPECT_EQ(flows[i].first, "k");
            // Each report is a running total for the stream, not the size of the latest write, so
            // the numbers must strictly rise.
            if (i > 0) {
                EXPECT_GT(flows[i].second, flows[i - 1].second);
            }
        }
        // The first report does not wait for the interval to pass. With an hour between reports it
        // is therefore the single one, and it already counts some bytes.
        if (c.every.count() > 0) {
            EXPECT_EQ(flows.size(), 1u);
            EXPECT_GT(flows.front().second, 0u);
        } else if (c.until == kAll) {
            // Equality also shows that metadata is left out, since counting the blocks would push
            // the last total past the size of the audio.
            EXPECT_EQ(flows.back().second, audio.size());
        } else {
            // The report that reaches the limit is still sent and is the last one. With totals of
            // 28,000 and then 31,000, for example, 31,000 would be reported and nothing after it,
            // so the last total is at or above 30,000 and the one before it is below.
            EXPECT_GE(flows.back().second, c.until);
            EXPECT_LT(flows.back().second, audio.size());
            ASSERT_GE(flows.size(), 2u);
            EXPECT_LT(flows[flows.size() - 2].second, c.until);
        }
    }
}

TEST(RadioRelay, AddressTokenAndKeys) {
    Station station;
    // Four letters are not recognisable audio. They pass because an "ICY" status line is accepted
    // as a stream by itself; under an ordinary HTTP head they would be refused.
    station.routes["/a"] = {icy_head(0), "AAAA"};
    station.routes["/b"] = {icy_head(0), "BBBB"};
    Titles titles;
    auto relay = RadioRelay::start(titles.callback());
    ASSERT_TRUE(relay.ok());
    RadioRelay& r = **relay;
    EXPECT_TRUE(std::regex_match(r.token(), std::regex("[0-9a-f]{32}")));
    EXPECT_NE(make_relay_token(), make_relay_token());

    const std::string first = r.record("one", station.url("/a"));
    EXPECT_EQ(first, "http://127.0.0.1:" + std::to_string(r.port()) + "/stream/one?t=" + r.token());
    EXPECT_EQ(fetch(r.port(), get(target_of(first))).body, "AAAA");
    // Recording a key again: later connections stream the new address.
    r.record("one", station.url("/b"));
    // The address from the first record() call still works, because it is built from the key and
    // the token and does not depend on the station's URL.
    EXPECT_EQ(fetch(r.port(), get(target_of(first))).body, "BBBB");

    // An upper-cased copy of the token shows that the comparison is exact, not merely equal as
    // hexadecimal.
    std::string upper = r.token();
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    const std::string t = r.token();
    struct Case {
        std::string request;
        std::string status;  // "" : closed without an answer
        std::string body;
    };
    // The token is judged before the path: "/elsewhere" without it is forbidden, while "/other"
    // with it is an unknown stream. The token may stand among other parameters, and a right value
    // after a wrong one is enough. HEAD is answered like GET, body included. POST, a lower-case
    // method and malformed heads get no answer, just a close.
    const Case cases[] = {
        {get("/stream/one"), "HTTP/1.1 403 Forbidden", "forbidden"},
        {get("/stream/one?t=" + upper), "HTTP/1.1 403 Forbidden", "forbidden"},
        {get("/elsewhere?x=1"), "HTTP/1.1 403 Forbidden", "forbidden"},
        {get("/stream/one?x=1&t=" + t + "&y=2"), "HTTP/1.1 200 OK", "BBBB"},
        {get("/stream/one?t=bad&t=" + t), "HTTP/1.1 200 OK", "BBBB"},
        {"HEAD /stream/one?t=" + t + " HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "BBBB"},
        {get("/stream/two?t=" + t), "HTTP/1.1 404 Not Found", "unknown stream"},
        {get("/other?t=" + t), "HTTP/1.1 404 Not Found", "unknown stream"},
        {get("/stream/one%20?t=" + t), "HTTP/1.1 404 Not Found", "unknown stream"},
        {"POST /stream/one?t=" + t + " HTTP/1.1\r\n\r\n", "", ""},
        {"get /stream/one?t=" + t + " HTTP/1.1\r\n\r\n", "", ""},
        {"\r\n\r\n", "", ""},
        {"GET\r\n\r\n", "", ""},
        {"GET /stream/one?t=" + t, "", ""},  // the client gives up before the head ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Answer a;
        if (c.request.find("\r\n\r\n") == std::string::npos) {
            // Half-close so the relay sees the end of an unfinished head.
            const int s = connect_client(r.port());
            ASSERT_GE(s, 0);
            send_request(s, c.request);
            ::shutdown(s, SHUT_WR);
            char buf[256];
            // A return of 0 is an orderly close with nothing sent. A timeout or a reset would give
            // -1 and fail here.
            EXPECT_EQ(::recv(s, buf, sizeof buf, 0), 0);
            ::close(s);
            continue;
        }
        a = fetch(r.port(), c.request);
        EXPECT_EQ(status_line(a), c.status);
        EXPECT_EQ(a.body, c.body);
        // Refusals are compared as whole heads, so the announced length has to match the text: 9
        // for "forbidden". Successful answers have a different head, and empty ones have none.
        if (!c.status.empty() && c.status != "HTTP/1.1 200 OK") {
            EXPECT_EQ(a.head,
                      c.status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                          std::to_string(c.body.size()) +
                          "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n");
        }
    }

    // Keys are taken as they are: "/" and "&" match, the empty key is allowed.
    for (std::string key : {"a/b", "x&y", ""}) {
        // The key goes into the address and is matched again when the request arrives, so
        // characters that separate parts of a URL test both directions together.
        const std::string address = r.record(key, station.url("/a"));
        EXPECT_EQ(fetch(r.port(), get(target_of(address))).body, "AAAA") << key;
    }
}

TEST(RadioRelay, PlaylistsHlsAndFailures) {
    Station station;
    const std::string hdr =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
    station.routes["/s"] = {icy_head(0, "audio/aacp"), "STREAM"};
    station.routes["/ogg"] = {icy_head(0, "application/ogg"), "OGG"};
    station.routes["/upper"] = {icy_head(0, "Audio/mpeg"), "UP"};
    station.routes["/list.pls"] = {hdr, "[playlist]\r\nNumberOfEntries=1\r\nFile1=" +
                                            station.url("/s") + "\r\nTitle1=Test\r\n"};
    // The entry is found after the comment lines, and the spaces around it have to be trimmed
    // before it is fetched.
    station.routes["/list.m3u"] = {hdr,
                                   "#EXTM3U\n#EXTINF:-1,Test\n  " + station.url("/s") + "  \n"};
    // Neither a relative entry nor one with an upper-case scheme is accepted, so this playlist
    // counts as having no stream.
    station.routes["/rel.m3u"] = {hdr, "#EXTM3U\nstream.mp3\nHTTP://X/Y\n"};
    station.routes["/empty.pls"] = {hdr, ""};
    // An entry inside a playlist is fetched as a stream even when it ends in ".m3u8". The HLS
    // refusal applies to the recorded address.
    station.routes["/nested.m3u"] = {hdr, station.url("/x.m3u8") + "\n"};
    station.routes["/x.m3u8"] = {icy_head(0), "NESTED"};
    // 70,000 bytes is over the 65,536 that the relay accepts for a playlist, so reading stops with
    // an error before any entry is looked for.
    station.routes["/big.m3u"] = {hdr, std::string(70000, '#')};
    // The Location is relative, so following it means resolving "/s" against the station's own
    // address.
    station.routes["/redirect"] = {
        "HTTP/1.1 302 Found\r\nLocation: /s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", ""};
    station.routes["/loop"] = {
        "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
        ""};
    station.routes["/page"] = {
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n", "<html></html>"};
    station.routes["/broken"] = {"<html>not http</html>\r\n\r\n", ""};

    Titles titles;
    auto relay = RadioRelay::start(titles.callback());
    ASSERT_TRUE(relay.ok());
    RadioRelay& r = **relay;
    // The address carries the relay's real port and token. Fetching it would make the relay a
    // client of itself, so the relay must refuse before connecting.
    const std::string own =
        "http://127.0.0.1:" + std::to_string(r.port()) + "/stream/self?t=" + r.token();
    struct Case {
        std::string url;
        std::string status;
        std::string body;
        // Left empty for failures, where the type is not checked.
        std::string type;
    };
    // The texts show which way an address went: stream failures start with "station unreachable",
    // playlist failures do not. "/LIST.PLS?x=1" has no route, and its bare 404 shows that the
    // suffix is matched without regard to case and ahead of the query. "/live.M3U8?token=1" has no
    // route either, yet gets the HLS text and not a 404, so it is refused from the address alone.
    const Case cases[] = {
        {station.url("/s"), "200 OK", "STREAM", "audio/aacp"},
        {station.url("/ogg"), "200 OK", "OGG", "application/ogg"},
        {station.url("/upper"), "200 OK", "UP", "audio/mpeg"},
        {station.url("/page"), "502 Bad Gateway", "not an audio stream", ""},
        {station.url("/list.pls"), "200 OK", "STREAM", "audio/aacp"},
        {station.url("/LIST.PLS?x=1"), "502 Bad Gateway", "http status: 404", ""},
        {station.url("/list.m3u"), "200 OK", "STREAM", "audio/aacp"},
        {station.url("/nested.m3u"), "200 OK", "NESTED", "audio/mpeg"},
        {station.url("/redirect"), "200 OK", "STREAM", "audio/aacp"},
        {station.url("/rel.m3u"), "502 Bad Gateway", "No stream found in the playlist", ""},
        {station.url("/empty.pls"), "502 Bad Gateway", "No stream found in the playlist", ""},
        {station.url("/big.m3u"), "502 Bad Gateway",
         "the response body is larger than request limit: 65536", ""},
        {station.url("/live.M3U8?token=1"), "502 Bad Gateway", "HLS streams aren't supported", ""},
        {station.url("/missing"), "502 Bad Gateway", "station unreachable: http status: 404", ""},
        {station.url("/loop"), "502 Bad Gateway", "station unreachable: too many redirects", ""},
        {"file:///etc/passwd", "502 Bad Gateway",
         "station unreachable: bad uri: unsupported scheme file", ""},
        {own, "502 Bad Gateway",
         "station unreachable: io: the relay does not fetch its own address", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string key = "c" + std::to_string(n++);
        Answer a = fetch(r.port(), get(target_of(r.record(key, c.url))));
        EXPECT_EQ(status_line(a), "HTTP/1.1 " + c.status);
        EXPECT_EQ(a.body, c.body);
        if (!c.type.empty()) {
            EXPECT_NE(a.head.find("\r\nContent-Type: " + c.type + "\r\n"), std::string::npos)
                << a.head;
        }
    }
    // A fragment after ".m3u8" is not a query: the address is fetched as a stream.
    Answer fragment = fetch(r.port(), get(target_of(r.record("f", station.url("/x.m3u8#frag")))));
    EXPECT_EQ(fragment.body, "NESTED");

    Answer broken = fetch(r.port(), get(target_of(r.record("b", station.url("/broken")))));
    EXPECT_EQ(status_line(broken), "HTTP/1.1 502 Bad Gateway");
    // Checks the prefix alone, since what follows is the detailed wording of the protocol error.
    EXPECT_TRUE(broken.body.starts_with("station unreachable: protocol: ")) << broken.body;
}

// Unlike icy_head, this is an ordinary HTTP answer, so the relay has to recognise audio in the
// body before passing it. Whatever is given as extra must be complete header lines, each with its
// own line ending.
std::string http_head(std::string_view type, std::string_view extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\n" + std::string(extra) +
           "Connection: close\r\n\r\n";
}

TEST(RadioRelay, PassesOnlyAudio) {
    const std::string mp3 = testing::read_bytes(testing::fixture("tone.mp3"));
    const std::string ogg = testing::read_bytes(testing::fixture("tone_vorbis.ogg"));
    // An empty fixture would turn the audio cases into copies of the "/empty" case.
    ASSERT_FALSE(mp3.empty() || ogg.empty());
    std::string html = "<!doctype html><html><body>";
    while (html.size() < 50000) html += "<p>Router status: INTERNAL-SECRET-42</p>\n";
    const std::string secret = "INTERNAL-SECRET-42\n";
    Station station;
    // Recognition has to work on a stream that carries metadata too, and the body must come out
    // equal to the file with the blocks removed.
    station.routes["/mp3"] = {http_head("audio/mpeg", "icy-metaint: 16000\r\n"),
                              testing::icy_body(mp3, 16000, {"StreamTitle='Tone';"})};
    station.routes["/ogg"] = {http_head("application/ogg"), ogg};
    station.routes["/text"] = {http_head("text/plain"), secret};
    station.routes["/html"] = {http_head("text/html"), html};
    station.routes["/json"] = {http_head("application/json"), R"({"secret":"INTERNAL-SECRET-42"})"};
    station.routes["/typed"] = {http_head("audio/mpeg"), secret};
    station.routes["/empty"] = {http_head("audio/mpeg"), ""};
    station.routes["/icy"] = {icy_head(0), secret};
    // The playlist itself is fine, but its entry leads to a web page, so the audio check must also
    // cover a stream reached through a playlist.
    station.routes["/list.m3u"] = {http_head("audio/x-mpegurl"), station.url("/html") + "\n"};

    Titles titles;
    auto relay = RadioRelay::start(titles.callback());
    ASSERT_TRUE(relay.ok());
    RadioRelay& r = **relay;
    struct Case {
        std::string path;
        std::string status;  // "" : 200 with the audio
        std::string body;
    };
    const std::string refused = "not an audio stream";
    const Case cases[] = {
        {"/mp3", "", mp3},
        {"/ogg", "", ogg},
        {"/text", "502 Bad Gateway", refused},
        {"/html", "502 Bad Gateway", refused},
        {"/json", "502 Bad Gateway", refused},
        {"/typed", "502 Bad Gateway", refused},  // whatever its type says
        {"/empty", "502 Bad Gateway", refused},
        {"/list.m3u", "502 Bad Gateway", refused},
        // A Shoutcast server's "ICY 200 OK" answer is an audio stream by itself.
        {"/icy", "", secret},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Answer a = fetch(r.port(), get(target_of(r.record(c.path, station.url(c.path)))));
        if (c.status.empty()) {
            EXPECT_TRUE(a.head.starts_with("HTTP/1.1 200 OK\r\n")) << a.head;
            EXPECT_TRUE(a.body == c.body) << a.body.size() << " bytes of " << c.body.size();
        } else {
            EXPECT_EQ(a.head,
                      "HTTP/1.1 " + c.status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                          std::to_string(c.body.size()) +
                          "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n");
            // Cutting to 100 bytes keeps a failure message short if a page does leak through. The
            // expected text has 19 characters, so a longer body still fails the comparison.
            EXPECT_EQ(a.body.substr(0, 100), c.body);
        }
    }
    // Titles of refused streams would show up here as extra entries, and so would a title reported
    // twice.
    EXPECT_EQ(titles.snapshot(),
              (std::vector<std::pair<std::string, std::string>>{{"/mp3", "Tone"}}));
}

TEST(RadioRelay, StalledStationsAndSlowClientsEndCleanly) {
    // A station that sends its head and a little audio, then nothing.
    LoopbackServer stalled([](LoopbackPeer& peer) {
        peer.read_request();
        peer.send(icy_head(0) + "ABC");
        // Holding the connection open leaves the ending to the relay's stall limit. If the station
        // closed first, the stream would end in the ordinary way and the limit would go untested.
        peer.wait_for_close();
    });
    // A station that streams without end.
    LoopbackServer endless([](LoopbackPeer& peer) {
        peer.read_request();
        peer.send(icy_head(0));
        const std::string chunk(4096, 'x');
        // Runs until a send fails, which happens once the relay has dropped the connection.
        while (peer.send(chunk)) {
        }
    });
    Titles titles;
    RelayLimits limits;
    // station_stall bounds the silence of a station, while head_total bounds how long a client may
    // take over its request head.
    limits.station_stall = std::chrono::milliseconds(300);
    limits.head_total = std::chrono::milliseconds(300);
    auto relay = RadioRelay::start(titles.callback(), limits);
    ASSERT_TRUE(relay.ok());
    RadioRelay& r = **relay;

    Answer a = fetch(r.port(), get(target_of(r.record("s", stalled.url("/")))));
    // The success head had gone out with the first audio, so the later stall can no longer become
    // an error answer and just ends the body.
    EXPECT_EQ(status_line(a), "HTTP/1.1 200 OK");
    EXPECT_EQ(a.body, "ABC");

    // A client that never finishes its head is dropped at the head's deadline.
    {
        const int s = connect_client(r.port());
        ASSERT_GE(s, 0);
        // The sending side stays open here, unlike the half-closed request in the token test, so
        // the relay sees no end of input and the deadline has to act.
        send_request(s, "GET /stream/s");
        char buf[64];
        EXPECT_EQ(::recv(s, buf, sizeof buf, 0), 0);
        ::close(s);
    }

    // A listener that reads a little of an endless stream and leaves; the relay goes on
    // serving others, and its destructor ends what still runs.
    const std::string endless_target = target_of(r.record("e", endless.url("/")));
    for (int i = 0; i < 3; ++i) {
        const int s = connect_client(r.port());
        ASSERT_GE(s, 0);
        send_request(s, get(endless_target));
        char buf[1024];
        std::size_t got = 0;
        // 20,000 bytes are far more than the head, so each listener leaves in the middle of the
        // audio.
        while (got < 20000) {
            ssize_t n = ::recv(s, buf, sizeof buf, 0);
            ASSERT_GT(n, 0);
            got += static_cast<std::size_t>(n);
        }
        ::close(s);
    }
    Answer after = fetch(r.port(), get(target_of(r.record("s2", stalled.url("/")))));
    EXPECT_EQ(after.body, "ABC");
    relay->reset();  // joins every connection thread, including any still streaming
}

// A station that takes each request, sends `opening` (nothing when empty) and then stays
// silent until the relay closes the connection. It counts the requests it took and the
// connections the relay closed, with waits for either.
class SilentStation {
  public:
    explicit SilentStation(std::string opening = {}) : opening_(std::move(opening)) {}

    std::string url(const std::string& path) const { return server_.url(path); }
    // n is the total since the station was created, not a number of further requests. The same
    // holds for wait_closed.
    bool wait_requests(int n) { return wait_for(requests_, n); }
    bool wait_closed(int n) { return wait_for(closed_, n); }

  private:
    void count(int& counter) {
        std::lock_guard lock(mutex_);
        ++counter;
        changed_.notify_all();
    }
    // Takes the counter by reference so the predicate reads its current value under the lock at
    // each wake-up. It returns at once when the count has already been reached, and false when the
    // hang bound passes first.
    bool wait_for(const int& counter, int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testing::kHangBound, [&] { return counter >= n; });
    }

    const std::string opening_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    int closed_ = 0;
    // Stands last in the class so that the lock, the counters and the opening exist before a
    // handler can run, and are destroyed after the server.
    LoopbackServer server_{[this](LoopbackPeer& peer) {
        if (peer.read_request().empty()) return;
        count(requests_);
        // A failed send leaves closed_ alone, so that counter covers just the connections that got
        // the whole opening and then waited for the close.
        if (!opening_.empty() && !peer.send(opening_)) return;
        peer.wait_for_close();
        count(closed_);
    }};
};

TEST(RadioRelay, StationThatNeverAnswersIsUnreachableAfterTheHeadLimit) {
    SilentStation station;
    Titles titles;
    RelayLimits limits;
    limits.station_head = std::chrono::milliseconds(200);
    auto relay = RadioRelay::start(titles.callback(), limits);
    ASSERT_TRUE(relay.ok());
    RadioRelay& r = **relay;
    struct Case {
        std::string url;
        std::string body;
    };
    // Both requests run into the same head limit. The playlist download reports the bare timeout,
    // while the stream adds its own prefix.
    const Case cases[] = {
        {station.url("/live"), "station unreachable: timeout: head"},
        {station.url("/list.pls"), "timeout: head"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Answer a = fetch(r.port(), get(target_of(r.record("k" + std::to_string(n++), c.url))));
        EXPECT_EQ(status_line(a), "HTTP/1.1 502 Bad Gateway");
        EXPECT_EQ(a.body, c.body);
        // Both cases share one station, and n was already raised when the key was built, so this
        // waits for 1 close in the first case and 2 in the second.
        EXPECT_TRUE(station.wait_closed(n));
    }
    EXPECT_TRUE(r.wait_connections_ended(testing::kHangBound));
}

TEST(RadioRelay, StationSilentBeforeItsAudioIsUnreachable) {
    const std::string mp3 = testing::read_bytes(testing::fixture("tone.mp3"));
    // The second case sends the first 500 bytes, which are a real cut just when the file is longer
    // than that.
    ASSERT_GT(mp3.size(), 500u);
    RelayLimits limits;
    limits.station_stall = std::chrono::milliseconds(300);
    Titles titles;
    auto relay = RadioRelay::start(titles.callback(), limits);
    ASSERT_TRUE(relay.ok());
    RadioRelay& r = **relay;
    struct Case {
        const char* name;
        std::string opening;  // what the station sends before it falls silent
    };
    // The relay holds back its success head until it has audio to pass, so in each case a stall
    // can still be answered with 502. In the second case the 500 bytes are too few to be
    // recognised. In the third the ICY line needs no such check, but no audio byte has followed
    // it.
    const Case cases[] = {
        {"the answer head", http_head("audio/mpeg")},
        {"the answer head and too little audio to tell",
         http_head("audio/mpeg") + mp3.substr(0, 500)},
        {"a Shoutcast answer head", icy_head(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new station for each case lets wait_closed(1) below refer to this case's connection
        // alone.
        SilentStation station(c.opening);
        Answer a = fetch(r.port(), get(target_of(r.record("k", station.url("/live")))));
        EXPECT_EQ(status_line(a), "HTTP/1.1 502 Bad Gateway");
        EXPECT_EQ(a.body, "station unreachable: body data reading stalled");
        EXPECT_TRUE(station.wait_closed(1));
    }
}

TEST(RadioRelay, PageThatLeavesEndsTheSilentStationsConnection) {
    // Limits far beyond the waits below: only the page's leaving can end these connections.
    RelayLimits limits;
    limits.station_head = std::chrono::minutes(10);
    limits.station_stall = std::chrono::minutes(10);
    struct Case {
        const char* name;
        std::string opening;  // what the station sends before it falls silent
        bool stop_relay;      // the program quits instead of the page leaving
    };
    const Case cases[] = {
        {"before the station's head", "", false},
        {"while streaming", icy_head(0) + "ABC", false},
        {"the relay stops before the station's head", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SilentStation station(c.opening);
        Titles titles;
        auto relay = RadioRelay::start(titles.callback(), limits);
        ASSERT_TRUE(relay.ok());
        const std::string target = target_of((*relay)->record("k", station.url("/live")));
        const int page = connect_client((*relay)->port());
        ASSERT_GE(page, 0);
        send_request(page, get(target));
        // The page must not leave before the relay has reached the station, or there would be no
        // open station connection for the departure to end.
        ASSERT_TRUE(station.wait_requests(1));
        if (!c.opening.empty()) {
            // The page has the success head and the first audio before it leaves.
            std::string got;
            char buf[1024];
            // The answer may arrive in several pieces, so reading goes on until the audio stands
            // directly after the head's blank line. The station is silent after "ABC", so nothing
            // further can follow it.
            while (!got.ends_with("\r\n\r\nABC")) {
                const ssize_t n = ::recv(page, buf, sizeof buf, 0);
                ASSERT_GT(n, 0) << got;
                got.append(buf, static_cast<std::size_t>(n));
            }
            EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
        }
        if (c.stop_relay) {
            relay->reset();  // returns once every connection has ended
            char buf[64];
            // The page has not closed its side yet, so this end of stream comes from the relay's
            // shutdown.
            EXPECT_EQ(::recv(page, buf, sizeof buf, 0), 0);
        }
        ::close(page);
        EXPECT_TRUE(station.wait_closed(1));
        // After reset() the pointer is null and there is no relay left to ask. In the other cases
        // the relay lives on and must show that its connection has ended.
        if (*relay) {
            EXPECT_TRUE((*relay)->wait_connections_ended(testing::kHangBound));
        }
    }
}

TEST(RadioRelay, StationSilentForTwentySecondsIsGivenUp) {
    // The relay's own limits, in real time: whatever a station sent before it fell silent, the
    // page's answer ends, and the station's connection is closed, within 20 s of its last byte.
    const std::string audio = testing::mp3_frames(5000);
    struct Case {
        const char* name;
        std::string opening;
        std::string path;
        std::string status;
        std::string body;
    };
    const Case cases[] = {
        {"the answer head, then nothing", http_head("audio/mpeg"), "/live", "502 Bad Gateway",
         "station unreachable: body data reading stalled"},
        {"audio, then nothing", http_head("audio/mpeg") + audio, "/live", "200 OK", audio},
        {"a playlist's answer head, then nothing",
         "HTTP/1.1 200 OK\r\nContent-Type: audio/x-scpls\r\nConnection: close\r\n\r\n", "/list.pls",
         "502 Bad Gateway", "body data reading stalled"},
    };
    // Held by pointer because a SilentStation cannot be moved: it owns a mutex, and its server's
    // handler refers to the object by address.
    std::vector<std::unique_ptr<SilentStation>> stations;
    for (const Case& c : cases) stations.push_back(std::make_unique<SilentStation>(c.opening));
    Titles titles;
    // No limits are passed, so the built-in ones apply.
    auto relay = RadioRelay::start(titles.callback());
    ASSERT_TRUE(relay.ok());
    RadioRelay& r = **relay;

    // All at once, so that the test waits the limit once.
    const auto asked = std::chrono::steady_clock::now();
    std::vector<int> pages;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        pages.push_back(connect_client(r.port()));
        ASSERT_GE(pages.back(), 0);
        send_request(pages.back(),
                     get(target_of(r.record(std::to_string(i), stations[i]->url(cases[i].path)))));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string all;
        char buf[8192];
        ssize_t n;
        // A page may wait about 20 s without receiving a byte, so the read bound set in
        // connect_client has to be longer than that. A shorter one would end this loop with -1.
        while ((n = ::recv(pages[i], buf, sizeof buf, 0)) > 0)
            all.append(buf, static_cast<std::size_t>(n));
        // The pages are read in turn, so a later answer may have ended well before its end is
        // noticed here. The measured time can be too long but not too short, which suits an upper
        // bound.
        const auto ended = std::chrono::steady_clock::now() - asked;
        EXPECT_EQ(n, 0) << "the answer did not end";
        ::close(pages[i]);
        // Every station sent its last byte at once: the answer has ended 20 s later, with a
        // margin for a busy machine.
        EXPECT_LT(ended, std::chrono::seconds(30));
        const auto head_end = all.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << all;
        EXPECT_TRUE(all.starts_with("HTTP/1.1 " + cases[i].status + "\r\n")) << all;
        // In the streaming case the body must hold all the audio sent before the silence, so
        // giving up on the station may not discard what had already arrived.
        EXPECT_TRUE(all.substr(head_end + 4) == cases[i].body) << all.substr(head_end + 4);
        EXPECT_TRUE(stations[i]->wait_closed(1));
    }
}

}  // namespace
}  // namespace zunavo::radio
