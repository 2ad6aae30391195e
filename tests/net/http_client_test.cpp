/*
 * Runs the HTTP client against small servers on the loopback interface whose handlers are scripted
 * by each test. http_send returns once the answer's head is in, and the body is pulled afterwards
 * with read or read_all, so a failure can show up in either step and the tests check which.
 * Handlers run apart from the test's own thread, so state shared with them is guarded by a mutex
 * or a Gate. The cases cover plain exchanges, redirects, refused addresses, time limits,
 * cancelling, size limits, broken heads and proxies.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "net/loopback_server.h"
#include "support/wait.h"

namespace zunavo::net {
namespace {

using testing::LoopbackPeer;
using testing::LoopbackServer;

// Builds an answer head up to and including the blank line. Each header in extra must bring its
// own line ending, as in "Content-Length: 5\r\n", because the Connection line follows directly.
// Without a length the body runs until the connection closes.
std::string ok_head(std::string_view extra = "", std::string_view first = "HTTP/1.1 200 OK") {
    return std::string(first) + "\r\n" + std::string(extra) + "Connection: close\r\n\r\n";
}

// Serves one fixed answer to every request and keeps the last request it read.
struct Canned {
    // Sent byte for byte with nothing added, so a test can also serve a broken or cut-off head.
    std::string answer;
    std::mutex mutex;
    std::string last_request;
    // The handler uses the members above through this. Declared last, the server is constructed
    // after them and destroyed before them, so they exist for its whole life.
    LoopbackServer server{[this](LoopbackPeer& peer) {
        std::string req = peer.read_request();
        {
            // The request is stored before the answer is sent, so a test that has received the
            // answer will find its request here. The lock ends with this block and is not held
            // during the send.
            std::lock_guard lock(mutex);
            last_request = req;
        }
        peer.send(answer);
    }};
    explicit Canned(std::string a) : answer(std::move(a)) {}
    std::string request() {
        std::lock_guard lock(mutex);
        return last_request;
    }
};

// Proxy use is switched off so that proxy variables set on the machine running the tests cannot
// divert requests meant for the loopback servers.
HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    r.use_env_proxy = false;
    return r;
}

// Reads up to 16 MiB (1 << 24 bytes), far more than the bodies it is used for. On failure it
// records the error and returns an empty string, so the test goes on.
std::string body_of(HttpResponse& response) {
    auto body = response.read_all(1 << 24);
    EXPECT_TRUE(body.ok()) << body.error().text();
    return body ? *body : std::string();
}

TEST(HttpClient, SendsRequestAndReadsHeadAndBody) {
    Canned peer(ok_head("Content-Type: audio/mpeg\r\nicy-metaint: 16000\r\nContent-Length: 5\r\n") +
                "hello");
    HttpRequest rq = get(peer.server.url("/a/b?x=1"));
    rq.headers = {{"Icy-MetaData", "1"}};
    auto r = http_send(rq);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status(), 200);
    // Header lookup ignores case in both directions: the peer sent "Content-Type" and
    // "icy-metaint". An absent header gives no value instead of an empty one.
    EXPECT_EQ(r->header("content-type"), "audio/mpeg");
    EXPECT_EQ(r->header("ICY-METAINT"), "16000");
    EXPECT_EQ(r->header("x-missing"), std::nullopt);
    EXPECT_FALSE(r->icy_answer());
    EXPECT_EQ(body_of(*r), "hello");

    std::string req = peer.request();
    EXPECT_TRUE(req.starts_with("GET /a/b?x=1 HTTP/1.1\r\n")) << req;
    // The line break on both sides makes this match a whole header line and not part of another
    // one.
    EXPECT_NE(req.find("\r\nIcy-MetaData: 1\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("\r\nUser-Agent: Zunavo/0.1 (+https://"), std::string::npos) << req;
}

// Some radio servers answer with "ICY" in place of the HTTP version. The status and headers must
// read as usual, and icy_answer() is how a caller can tell. No length is given, so the body ends
// when the connection closes.
TEST(HttpClient, AcceptsIcyStatusLine) {
    Canned peer("ICY 200 OK\r\nicy-name: Test\r\nicy-metaint: 8192\r\n\r\nABCDEF");
    auto r = http_send(get(peer.server.url("/")));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status(), 200);
    EXPECT_EQ(r->header("Icy-MetaInt"), "8192");
    EXPECT_TRUE(r->icy_answer());
    EXPECT_EQ(body_of(*r), "ABCDEF");
}

// With the option on, statuses of the 4xx and 5xx classes become errors. 399 and 600 lie just
// outside that range and come through with their bodies; with the option off, so do 404 and 500.
TEST(HttpClient, ErrorStatusesFailOnlyWhenAsked) {
    struct Case {
        std::string status_line;
        bool statuses_fail;
        std::string failure;  // empty: the answer comes through
        // Not looked at when failure is set, since there is then no answer to read it from; those
        // cases hold 0.
        int status;
    };
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found", true, "http status: 404", 0},
        {"HTTP/1.1 503 Service Unavailable", true, "http status: 503", 0},
        {"HTTP/1.1 399 Odd", true, "", 399},
        {"HTTP/1.1 600 Beyond", true, "", 600},
        {"HTTP/1.1 404 Not Found", false, "", 404},
        {"HTTP/1.1 500 Internal Server Error", false, "", 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status_line);
        Canned peer(ok_head("Content-Length: 4\r\n", c.status_line) + "body");
        HttpRequest rq = get(peer.server.url("/"));
        rq.error_statuses_fail = c.statuses_fail;
        auto r = http_send(rq);
        if (!c.failure.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), c.failure);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->status(), c.status);
        EXPECT_EQ(body_of(*r), "body");
    }
}

// A client that sends "Expect: 100-continue" holds its body back until the server agrees or a wait
// runs out. This peer sends only its final answer, so the header must not be sent at all.
TEST(HttpClient, PostsBodyWithoutWaitingForContinue) {
    Canned peer(ok_head("Content-Length: 2\r\n") + "{}");
    HttpRequest rq = get(peer.server.url("/sony/audio"));
    rq.method = "POST";
    rq.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    rq.body = std::string(3000, 'x');  // large enough for libcurl to ask for "100 Continue"
    auto r = http_send(rq);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(body_of(*r), "{}");
    std::string req = peer.request();
    EXPECT_TRUE(req.starts_with("POST /sony/audio HTTP/1.1\r\n")) << req;
    EXPECT_NE(req.find("\r\nContent-Length: 3000\r\n"), std::string::npos);
    EXPECT_EQ(req.find("Expect:"), std::string::npos);
    // The body follows the blank line directly and ends the request, which shows that all 3000
    // bytes arrived with nothing added.
    EXPECT_TRUE(req.ends_with("\r\n\r\n" + std::string(3000, 'x')));
}

// A server whose paths answer redirects: /loop to itself, /to/<n> to /to/<n-1>, /to/0 with
// "done", /file to a file: address.
struct Redirector {
    LoopbackServer server{[](LoopbackPeer& peer) {
        std::string req = peer.read_request();
        // "GET " takes four characters, so the path starts at index 4 and runs to the next space:
        // "GET /to/3 HTTP/1.1" gives "/to/3".
        std::string path = req.substr(4, req.find(' ', 4) - 4);
        auto redirect = [&](const std::string& to) {
            peer.send("HTTP/1.1 302 Found\r\nLocation: " + to +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        };
        if (path == "/loop") return redirect("/loop");
        if (path == "/file") return redirect("file:///etc/passwd");
        // The cast to void drops the result of send, so the answer and the return fit in one
        // statement of a handler that returns nothing.
        if (path == "/to/0") return void(peer.send(ok_head("Content-Length: 4\r\n") + "done"));
        // Skipping the four characters of "/to/" leaves the number, so "/to/3" redirects to
        // "/to/2". std::stoi throws on anything that is not a number, so a new path has to be
        // handled before this line.
        redirect("/to/" + std::to_string(std::stoi(path.substr(4)) - 1));
    }};
};

TEST(HttpClient, FollowsRedirectsWithinTheirLimits) {
    Redirector site;
    // From /to/10 down to /to/0 takes ten redirects, which is exactly the default limit. /to/11
    // below needs one more and fails with the same error as the endless loop.
    auto followed = http_send(get(site.server.url("/to/10")));
    ASSERT_TRUE(followed.ok()) << followed.error().text();
    EXPECT_EQ(body_of(*followed), "done");
    // The final address is the one that gave the answer, not the one asked for.
    EXPECT_EQ(followed->final_url(), site.server.url("/to/0"));

    auto loop = http_send(get(site.server.url("/loop")));
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().text(), "too many redirects");

    auto eleven = http_send(get(site.server.url("/to/11")));
    ASSERT_FALSE(eleven.ok());
    EXPECT_EQ(eleven.error().text(), "too many redirects");

    HttpRequest no_follow = get(site.server.url("/to/3"));
    // A limit of 0 means that redirects are not followed, and is not an error: the 302 itself
    // comes back with its Location header as sent.
    no_follow.max_redirects = 0;
    auto first = http_send(no_follow);
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(first->status(), 302);
    EXPECT_EQ(first->header("location"), "/to/2");
}

// The scheme is checked both for the address given and for one reached by a redirect, and the
// error text tells the two apart.
TEST(HttpClient, FetchesOnlyHttpAndHttpsAddresses) {
    Redirector site;
    auto redirected = http_send(get(site.server.url("/file")));
    ASSERT_FALSE(redirected.ok());
    EXPECT_EQ(redirected.error().text(), "redirect failed");

    // Other schemes, text that is no address and an empty string all fail with the same kind of
    // error, so a caller need not sort them out beforehand.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "ldap://127.0.0.1/",
                            "smb://127.0.0.1/share", "no address at all", ""}) {
        SCOPED_TRACE(url);
        auto r = http_send(get(url));
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().text().starts_with("bad uri: ")) << r.error().text();
    }
}

TEST(HttpClient, ReportsConnectionFailures) {
    // No server listens on this port, so the connection is refused at once. 111 is the Linux
    // number for a refused connection.
    auto refused =
        http_send(get("http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/"));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().text().starts_with("io: ")) << refused.error().text();
    EXPECT_NE(refused.error().text().find("(os error 111)"), std::string::npos);

    // The .invalid domain is reserved and never resolves, so this fails at the name lookup, before
    // any connection.
    auto unknown = http_send(get("http://no-such-host.invalid/"));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text(), "host not found");
}

TEST(HttpClient, PeerCheckRefusesBeforeConnecting) {
    Canned peer(ok_head("Content-Length: 0\r\n"));
    HttpRequest rq = get(peer.server.url("/"));
    int asked = 0;
    // The check receives the resolved address the client is about to connect to. A returned text
    // refuses it and becomes the error of the whole request; no value lets the connection go
    // ahead.
    rq.peer_check = [&](const sockaddr* addr, socklen_t) -> std::optional<std::string> {
        ++asked;
        EXPECT_EQ(addr->sa_family, AF_INET);
        auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        // The port in a socket address is in network byte order and has to be converted before it
        // is compared.
        EXPECT_EQ(ntohs(in->sin_port), peer.server.port());
        return "refused: loopback";
    };
    auto r = http_send(rq);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "refused: loopback");
    // One call means that the refusal is final and the address is not tried again. The zero below
    // shows that the server never saw a connection, not even one closed straight away.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(peer.server.accepted(), 0);

    rq.peer_check = [](const sockaddr*, socklen_t) { return std::optional<std::string>(); };
    auto allowed = http_send(rq);
    ASSERT_TRUE(allowed.ok()) << allowed.error().text();
}

TEST(HttpClient, TimeLimitsEndSilentPeers) {
    // Accepts and never answers.
    LoopbackServer silent([](LoopbackPeer& peer) { peer.wait_for_close(); });
    HttpRequest rq = get(silent.url("/"));
    // The total limit also covers the wait for the head, so here http_send itself fails and there
    // is no answer to read from.
    rq.total_timeout = std::chrono::milliseconds(300);
    auto head = http_send(rq);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().text(), "timeout: global");

    // Answers the head, then stalls in the body.
    LoopbackServer stalling([](LoopbackPeer& peer) {
        peer.read_request();
        peer.send(ok_head("Content-Length: 100\r\n") + "abc");
        peer.wait_for_close();
    });
    // The same stalled body is read under each limit in turn. The total limit keeps running after
    // http_send has returned, and the error text says which limit ended the read.
    for (bool global : {true, false}) {
        SCOPED_TRACE(global);
        HttpRequest srq = get(stalling.url("/"));
        (global ? srq.total_timeout : srq.stall_timeout) = std::chrono::milliseconds(300);
        auto r = http_send(srq);
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->status(), 200);
        char buf[16];
        // A read returns what has arrived instead of waiting to fill the 16 bytes. The other 97 of
        // the promised 100 never come, so the second read is the one that runs into the limit.
        auto first = r->read(buf);
        ASSERT_TRUE(first.ok()) << first.error().text();
        EXPECT_EQ(std::string(buf, *first), "abc");
        auto next = r->read(buf);
        ASSERT_FALSE(next.ok());
        EXPECT_EQ(next.error().text(), global ? "timeout: global" : "body data reading stalled");
    }
}

// A one-way signal between a test and a peer's thread.
class Gate {
  public:
    // The flag is set under the lock so that a waiter cannot miss the change between testing it
    // and going to sleep. A gate never closes again, so opening it twice does no harm.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns at once if the gate is already open, and false if it is still closed after the hang
    // bound, so a broken test fails instead of hanging.
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testing::kHangBound, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// The stall limit must measure silence since the last received byte, not time since the request.
// The head is held back until the limit has passed once, and the body is sent only after the
// client has the head. A limit counted from the request would already be used up at that point.
TEST(HttpClient, StallLimitCountsFromTheLastByteTheAnswerHeadIncluded) {
    // A peer whose answer head comes later than the stall limit after the request, and whose
    // body comes right after the client has the head.
    constexpr auto kStall = std::chrono::seconds(2);
    Gate asked, send_head, send_body;
    LoopbackServer slow([&](LoopbackPeer& peer) {
        peer.read_request();
        asked.open();
        // The head carries no length, so the three body bytes can follow at any time. If a gate
        // times out, the handler gives up without sending.
        if (!send_head.wait() || !peer.send(ok_head())) return;
        if (send_body.wait()) peer.send("abc");
        peer.wait_for_close();
    });
    LoopbackServer silent([](LoopbackPeer& peer) { peer.wait_for_close(); });
    // Filled by the requesting thread without a lock, so the test may read it only after the join
    // below.
    std::optional<Result<HttpResponse>> answer;
    std::jthread requester([&] {
        HttpRequest rq = get(slow.url("/"));
        rq.stall_timeout = kStall;
        answer.emplace(http_send(rq));
    });
    // However the test ends, the peer is let go before the request is waited for.
    struct OpenAll {
        Gate* gates[2];
        // This object is declared after the requester and so is destroyed before it. The gates are
        // open by the time the jthread's destructor joins, even when a failed assertion leaves the
        // test early.
        ~OpenAll() {
            for (Gate* g : gates) g->open();
        }
    } open_all{{&send_head, &send_body}};
    // The peer has read the slow request by now, so its waiting time began before that of the
    // request below.
    ASSERT_TRUE(asked.wait());
    // A request that starts after the slow one and ends when the stall limit has passed:
    // the slow one has been waiting longer than the limit by then.
    HttpRequest outlast = get(silent.url("/"));
    // A limit on the head alone, as long as the stall limit. It serves as the clock of this test:
    // it starts later than the slow request, so when it runs out the slow one has waited more than
    // two seconds.
    outlast.head_timeout = kStall;
    auto outlasted = http_send(outlast);
    ASSERT_FALSE(outlasted.ok());
    EXPECT_EQ(outlasted.error().text(), "timeout: head");

    send_head.open();
    requester.join();
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->ok()) << answer->error().text();
    // Opened only now, so the head was the last thing received and the stall limit counts from its
    // arrival.
    send_body.open();
    char buf[16];
    auto body = (*answer)->read(buf);
    ASSERT_TRUE(body.ok()) << body.error().text();
    EXPECT_EQ(std::string(buf, *body), "abc");
}

// The peer sends a head and then nothing, so no body data can end the read. Cancelling has to be
// reported as an error of its own, not as the end of the body.
TEST(HttpClient, StopRequestEndsABlockedRead) {
    std::stop_source stop;
    LoopbackServer stalling([&](LoopbackPeer& peer) {
        peer.read_request();
        peer.send(ok_head());
        peer.wait_for_close();
    });
    HttpRequest rq = get(stalling.url("/"));
    rq.stop = stop.get_token();
    auto r = http_send(rq);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Nothing orders the stop against the read below: it may arrive before the read starts or
    // while it waits, and both must give the same result.
    std::jthread stopper([&] { stop.request_stop(); });
    char buf[16];
    auto read = r->read(buf);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text(), "other: cancelled");
}

TEST(HttpClient, BodyLimitAndPullReading) {
    std::string big;
    // The letters repeat every 23 bytes, which does not divide the usual power-of-two buffer
    // sizes. A lost or doubled block of 16384 bytes, for example, shifts the pattern by 8 letters
    // and shows up in the comparison.
    for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + i % 23);
    Canned sized(ok_head("Content-Length: " + std::to_string(big.size()) + "\r\n") + big);
    // Each chunk is preceded by its length, 5 for "hello" and 6 for " world" with its space, and
    // the chunk of length 0 ends the body. None of this framing may reach the reader.
    Canned chunked(ok_head("Transfer-Encoding: chunked\r\n") +
                   "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");

    auto exact = http_send(get(sized.server.url("/")));
    ASSERT_TRUE(exact.ok());
    // The limit is inclusive: a body of exactly 300000 bytes is accepted, and with a limit of
    // 299999 the same body is refused as a whole.
    auto all = exact->read_all(big.size());
    ASSERT_TRUE(all.ok()) << all.error().text();
    EXPECT_EQ(*all, big);

    auto over = http_send(get(sized.server.url("/")));
    ASSERT_TRUE(over.ok());
    auto refused = over->read_all(big.size() - 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(),
              "the response body is larger than request limit: " + std::to_string(big.size() - 1));

    // Small reads return the body in order and never more than asked.
    auto pieces = http_send(get(sized.server.url("/")));
    ASSERT_TRUE(pieces.ok());
    std::string got;
    // 777 does not divide 300000, so the body cannot be made up of full buffers alone and at least
    // one read has to come back short.
    char buf[777];
    while (true) {
        auto n = pieces->read(buf);
        ASSERT_TRUE(n.ok()) << n.error().text();
        ASSERT_LE(*n, sizeof buf);
        // A successful read of zero bytes is the end of the body; errors were already ruled out
        // above.
        if (*n == 0) break;
        got.append(buf, *n);
    }
    EXPECT_EQ(got, big);

    auto dechunked = http_send(get(chunked.server.url("/")));
    ASSERT_TRUE(dechunked.ok());
    EXPECT_EQ(body_of(*dechunked), "hello world");
}

TEST(HttpClient, RefusesOversizedOrBrokenHeads) {
    std::string many;
    while (many.size() <= 70 * 1024) many += "X-Filler: " + std::string(100, 'f') + "\r\n";
    // Each filler line is 112 bytes, so the loop stops after 641 of them with 71792 bytes, clearly
    // over the limit of 65536 for a head.
    Canned huge(ok_head(many));
    auto r = http_send(get(huge.server.url("/")));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().text().starts_with("response header is too big: ")) << r.error().text();
    EXPECT_TRUE(r.error().text().ends_with(" > 65536")) << r.error().text();

    // The answer does not start with a status line, so it must be refused instead of being passed
    // on as a body.
    Canned html("<html><body>not a radio</body></html>\r\n\r\n");
    auto garbage = http_send(get(html.server.url("/")));
    ASSERT_FALSE(garbage.ok());
    EXPECT_TRUE(garbage.error().text().starts_with("protocol: ")) << garbage.error().text();

    // The connection ends in the middle of a header line. The valid status line before it is not
    // enough, because the head never reached its blank line.
    Canned cut("HTTP/1.1 200 OK\r\nContent-Len");
    auto truncated = http_send(get(cut.server.url("/")));
    ASSERT_FALSE(truncated.ok());
    EXPECT_TRUE(truncated.error().text().starts_with("protocol: ")) << truncated.error().text();
}

TEST(HttpClient, ProxyFromTheEnvironmentOnlyWhenAllowed) {
    Canned proxy(ok_head("Content-Length: 5\r\n") + "proxy");
    Canned origin(ok_head("Content-Length: 6\r\n") + "origin");
    ::setenv("http_proxy", proxy.server.url("").c_str(), 1);
    ::setenv("no_proxy", "", 1);
    HttpRequest rq = get(origin.server.url("/x"));
    // Both requests go to the same address while the variables are set, so this flag alone decides
    // which server answers.
    rq.use_env_proxy = true;
    auto via = http_send(rq);
    rq.use_env_proxy = false;
    auto direct = http_send(rq);
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
    // The checks wait until the variables are removed. The environment belongs to the whole
    // process and a failed ASSERT returns at once, so an earlier check could leave the proxy set
    // for later tests.
    ASSERT_TRUE(via.ok()) << via.error().text();
    EXPECT_EQ(body_of(*via), "proxy");
    // A request to a proxy names the full address in its first line, where a direct one has only
    // the path.
    EXPECT_TRUE(proxy.request().starts_with("GET " + origin.server.url("/x") + " HTTP/1.1"))
        << proxy.request();
    ASSERT_TRUE(direct.ok()) << direct.error().text();
    EXPECT_EQ(body_of(*direct), "origin");
}

}  // namespace
}  // namespace zunavo::net
