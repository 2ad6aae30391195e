/*
 * Runs the client over real sockets against a FakeReceiver on loopback, to cover what a fake
 * transport can't: the request as it arrives, the body limit, the time limit and the rule on which
 * peers may be connected to. Each test starts its own server on a port the system picks and takes
 * the base address from it. Results are checked from both ends, through the value returned to the
 * caller and through the requests or connections the server counted.
 */
#include "receiver/net_transport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_receiver.h"
#include "receiver/client.h"
#include "receiver/sound_fields.h"

namespace zunavo::receiver {
namespace {

using testing::FakeReceiver;
using testing::http_reply;
using testing::Reply;
using testing::SeenRequest;

// Reads the port back from the server, because the tests ask for port 0 and the real number is
// known only after binding.
std::string base_of(const FakeReceiver& r) {
    return "http://127.0.0.1:" + std::to_string(r.port()) + "/sony";
}

// The rule that admits loopback exists for these tests only; the program's rule is checked at
// the end against the same server.
TEST(ReceiverOverHttp, PostsTheBodyAndReadsTheAnswer) {
    FakeReceiver rx("127.0.0.1", 0, [](const SeenRequest&) {
        return http_reply(200,
                          R"({"id":1,"result":[[{"target":"soundField","currentValue":"direct",)"
                          R"("candidate":[{"value":"direct","title":"Direct"}]}]]})");
    });
    ASSERT_TRUE(rx.ok());
    NetTransport http(PeerRule::HomeNetworkOrLoopback);
    auto fields = get_sound_fields(http, base_of(rx));
    ASSERT_TRUE(fields.ok()) << fields.error().text();
    // The answer above says nothing about availability, and the option still comes out as
    // available: true is the default.
    EXPECT_EQ(
        sound_fields_to_json(*fields).dump(),
        R"({"current":"direct","options":[{"value":"direct","title":"Direct","available":true}]})");
    auto seen = rx.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/sony/audio");
    EXPECT_NE(seen[0].head.find("\r\nContent-Type: application/json; charset=utf-8"),
              std::string::npos)
        << seen[0].head;
    EXPECT_EQ(seen[0].body, request_body("getSoundSettings",
                                         nlohmann::json::array({{{"target", "soundField"}}})));
}

TEST(ReceiverOverHttp, StatusesBodiesAndLimits) {
    // One byte over the 10 MiB limit: 10485761 spaces.
    const std::string big(10 * 1024 * 1024 + 1, ' ');
    struct Case {
        Reply reply;
        const char* error;
    };
    // What decides the message is whether a response head arrived. With a head, an oversized,
    // empty or unfinished body is reported as an unexpected answer with its status. Without one,
    // the receiver counts as unreachable. The two held replies each wait for the client's time
    // limit, so this test takes several seconds.
    const Case cases[] = {
        {http_reply(500, R"({"error":[7,"Display Is Off"]})"),
         "The receiver can't do that right now (is it switched on?)"},
        {http_reply(404, "<html>no</html>", "text/html"),
         "The receiver answered in an unexpected way (HTTP 404)"},
        {http_reply(200, ""), "The receiver answered in an unexpected way (HTTP 200)"},
        {http_reply(200, big), "The receiver answered in an unexpected way (HTTP 200)"},
        // The head in time, then a body that never ends: the 4 s limit ends the reading.
        {Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"result\"", true},
         "The receiver answered in an unexpected way (HTTP 200)"},
        // Accepted and never answered.
        {Reply{"", true}, "Can't reach the receiver: timeout: global"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A fresh server for each case. The handler refers to c, which lives in the array and so
        // outlasts the server thread.
        FakeReceiver rx("127.0.0.1", 0, [&](const SeenRequest&) { return c.reply; });
        NetTransport http(PeerRule::HomeNetworkOrLoopback);
        auto r =
            call_receiver(http, base_of(rx), "system", "getPowerStatus", nlohmann::json::array());
        ASSERT_FALSE(r.ok()) << r->dump();
        EXPECT_EQ(r.error().text(), c.error);
    }
}

TEST(ReceiverOverHttp, NoProxyAndOnlyHomeNetworkPeers) {
    FakeReceiver rx("127.0.0.1", 0,
                    [](const SeenRequest&) { return http_reply(200, R"({"result":[]})"); });
    // A proxy from the environment is never used for a receiver.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    // Built and used while the variable is set. The proxy address points at port 9, not at this
    // server, so a call sent through it would not reach the server and the checks on success and
    // on one connection would fail.
    NetTransport loopback_allowed(PeerRule::HomeNetworkOrLoopback);
    auto through =
        call_receiver(loopback_allowed, base_of(rx), "system", "x", nlohmann::json::array());
    ::unsetenv("http_proxy");
    EXPECT_TRUE(through.ok()) << through.error().text();
    EXPECT_EQ(rx.connections(), 1);

    // Built without an argument, so it has the program's own rule, which leaves out loopback. The
    // server is still running and would answer; only the rule can make this call fail.
    NetTransport program;
    auto refused = call_receiver(program, base_of(rx), "system", "x", nlohmann::json::array());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Can't reach the receiver: connection failed");
    EXPECT_EQ(rx.connections(), 1) << "the program's rule must refuse the socket before connecting";
}

}  // namespace
}  // namespace zunavo::receiver
