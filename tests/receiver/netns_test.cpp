// Discovery and the receiver commands end to end, run by in_netns.sh inside a network
// namespace of its own: a veth pair with the home-network addresses 10.77.0.1 and 10.77.0.2,
// multicast routed over it. Outside such a namespace these cases skip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "fake_receiver.h"
#include "receiver/client.h"
#include "receiver/discovery.h"
#include "receiver/net_transport.h"
#include "support/app_fixture.h"

namespace zunavo::receiver {
namespace {

using testing::FakeReceiver;
using testing::http_reply;
using testing::Reply;
using testing::SeenRequest;

// Only the presence of the variable counts, not its value.
bool in_namespace() {
    return std::getenv("ZUNAVO_RECEIVER_NETNS") != nullptr;
}

// Answers the SSDP search on the multicast group with one LOCATION.
class SsdpDevice {
  public:
    // Binds the SSDP port 1900 and joins the multicast group. A failure is kept in ok_ for the
    // test to check and does not stop the construction: the thread starts regardless, so the
    // destructor has one to join.
    explicit SsdpDevice(std::string location) : location_(std::move(location)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(1900);
        // Bound to any address, because on Linux a socket bound to one unicast address would not
        // receive datagrams sent to the group.
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ip_mreq m{};
        ::inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
        // Leaves the choice of interface to the system, which follows the route for the group;
        // here that is the veth pair.
        m.imr_interface.s_addr = htonl(INADDR_ANY);
        // Keeps an earlier bind failure, and skips joining the group in that case.
        ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~SsdpDevice() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    // Read by the test while the thread counts, hence the atomic.
    int searches() const { return searches_; }

  private:
    void serve() {
        char buf[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Wakes at least every 50 ms to look at stop_, which bounds how long the destructor
            // waits. A timeout and a failed poll both lead back to the loop condition.
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Only an exact copy of the search message is answered and counted, so other multicast
            // traffic can't disturb the count the test checks.
            if (n <= 0 || std::string_view(buf, static_cast<size_t>(n)) != kSearchMessage) continue;
            ++searches_;
            const std::string answer =
                "HTTP/1.1 200 OK\r\nLOCATION: " + location_ +
                "\r\nST: urn:schemas-sony-com:service:ScalarWebAPI:1\r\n\r\n";
            ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    std::string location_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> searches_{0};
    std::thread thread_;
};

// A receiver's API with a power state and a sound field.
struct ReceiverModel {
    // Guards the state below: answer() runs on the server's thread, while the test reads the power
    // state from its own.
    std::mutex m;
    std::string power = "standby";
    std::string field = "direct";
    // Used only by the redirect, and set by the test that needs it before the server starts.
    uint16_t loopback_port = 0;

    // The description and the redirect are matched by path first, since a GET has no JSON body and
    // parsing an empty one would throw. After that the method name decides. A method not named
    // here falls through to the last answer, the current sound field with its candidates, which is
    // how getSoundSettings is served.
    Reply answer(const SeenRequest& r) {
        std::lock_guard lock(m);
        if (r.method == "GET" && r.path == "/desc.xml") {
            return http_reply(200,
                              "<root><device><friendlyName>Test Den</friendlyName><modelName>STR-T1"
                              "</modelName><av:X_ScalarWebAPI_ServiceType>audio"
                              "</av:X_ScalarWebAPI_ServiceType></device></root>",
                              "text/xml");
        }
        if (r.path == "/sony/redirect") {
            return {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" +
                    std::to_string(loopback_port) + "/sony/audio\r\nContent-Length: 0\r\n\r\n"};
        }
        const auto rq = nlohmann::json::parse(r.body);
        const std::string method = rq["method"];
        if (method == "getPowerStatus")
            return http_reply(200, R"({"result":[{"status":")" + power + "\"}]}");
        if (method == "setPowerStatus") {
            // Stores the word as sent, without checking it, so the test can see exactly which
            // state the program asked for.
            power = rq["params"][0]["status"];
            return http_reply(200, R"({"result":[],"id":1})");
        }
        if (method == "setSoundSettings") {
            // Power is checked before the value, so even an unknown sound field gets 40000 while
            // the receiver is not active. Error 3 can come up only when it is switched on.
            if (power != "active") return http_reply(200, R"({"error":[40000,"Display Is Off"]})");
            const std::string v = rq["params"][0]["settings"][0]["value"];
            if (v != "direct" && v != "neuralX")
                return http_reply(200, R"({"error":[3,"Illegal Argument"]})");
            field = v;
            return http_reply(200, R"({"result":[]})");
        }
        return http_reply(200, R"({"result":[[{"target":"soundField","currentValue":")" + field +
                                   R"(","candidate":[{"value":"direct","title":"Direct"},)"
                                   R"({"value":"neuralX","title":"Neural:X"}]}]]})");
    }
};

TEST(ReceiverNetns, DiscoverConnectSwitchAndChoose) {
    if (!in_namespace()) GTEST_SKIP() << "runs inside the namespace that in_netns.sh makes";
    ReceiverModel model;
    // The port is fixed at 10000 because the description names no base address, and discovery then
    // assumes that port. The model is declared first so that it outlives the server thread calling
    // into it.
    FakeReceiver rx("10.77.0.2", 10000, [&](const SeenRequest& r) { return model.answer(r); });
    ASSERT_TRUE(rx.ok());
    SsdpDevice device("http://10.77.0.2:10000/desc.xml");
    ASSERT_TRUE(device.ok());

    zunavo::testing::AppFixture f;
    ASSERT_TRUE(f.setup());
    const std::string base = "http://10.77.0.2:10000/sony";
    // The name and model come from the description; the base address is built from the host in the
    // LOCATION.
    EXPECT_EQ(f.ok("receiver_discover").dump(),
              R"([{"name":"Test Den","model":"STR-T1","baseUrl":")" + base + "\"}]");
    // The three searches each drew an answer, yet the list above holds a single receiver.
    EXPECT_EQ(device.searches(), 3);

    // A bare IP address is enough: the scheme, port 10000 and /sony are filled in, giving the same
    // base address that discovery found.
    EXPECT_EQ(f.ok("receiver_connect",
                   {{"baseUrl", "10.77.0.2"}, {"name", "Test Den"}, {"model", "STR-T1"}})
                  .dump(),
              R"({"name":"Test Den","model":"STR-T1","baseUrl":")" + base + "\"}");
    const std::string fields =
        R"({"current":"direct","options":[{"value":"direct","title":"Direct","available":true},)"
        R"({"value":"neuralX","title":"Neural:X","available":true}]})";
    // The sound fields are readable in standby too, because the model checks the power state only
    // when a field is being set.
    EXPECT_EQ(f.ok("receiver_status").dump(),
              R"({"receiver":{"name":"Test Den","model":"STR-T1","baseUrl":")" + base +
                  R"("},"power":"standby","soundFields":)" + fields + R"(,"error":null})");
    // The model is still in standby and answers 40000, which the client turns into the hint about
    // switching on. The same request succeeds below once the power is on.
    EXPECT_EQ(f.err("receiver_set_sound_field", {{"value", "neuralX"}}),
              "The receiver can't do that right now (is it switched on?)");
    EXPECT_TRUE(f.ok("receiver_power", {{"on", true}}).is_null());
    EXPECT_EQ(f.ok("receiver_status")["power"], "active");
    EXPECT_EQ(
        f.ok("receiver_set_sound_field", {{"value", "neuralX"}}).dump(),
        R"({"current":"neuralX","options":[{"value":"direct","title":"Direct","available":true},)"
        R"({"value":"neuralX","title":"Neural:X","available":true}]})");
    // Now that the power is active the value itself is checked, and the model answers with error
    // 3.
    EXPECT_EQ(f.err("receiver_set_sound_field", {{"value", "bogus"}}),
              "The receiver didn't accept that setting");
    EXPECT_TRUE(f.ok("receiver_power", {{"on", false}}).is_null());
    // The server thread is still running, so the state is read under its lock. Being declared
    // last, the lock is released before the server's destructor joins that thread.
    std::lock_guard lock(model.m);
    EXPECT_EQ(model.power, "off");
}

TEST(ReceiverNetns, RedirectToLoopbackIsRefusedOnTheSocket) {
    if (!in_namespace()) GTEST_SKIP() << "runs inside the namespace that in_netns.sh makes";
    // Would give a valid answer if it were reached, so following the redirect would make the call
    // succeed.
    FakeReceiver loopback("127.0.0.1", 0,
                          [](const SeenRequest&) { return http_reply(200, R"({"result":[]})"); });
    ReceiverModel model;
    // Set before the server below starts its thread, which reads it when building the redirect.
    model.loopback_port = loopback.port();
    FakeReceiver rx("10.77.0.2", 10000, [&](const SeenRequest& r) { return model.answer(r); });
    NetTransport http;
    // The service name becomes the last path segment, so this asks for /sony/redirect, which the
    // model answers with a 302 to the loopback server.
    auto r = call_receiver(http, "http://10.77.0.2:10000/sony", "redirect", "getPowerStatus",
                           nlohmann::json::array());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Can't reach the receiver: connection failed");
    // The first request did arrive, so the failure comes from the second hop and not from the
    // receiver's own address.
    EXPECT_EQ(rx.requests().size(), 1u);
    EXPECT_EQ(loopback.connections(), 0);
}

}  // namespace
}  // namespace zunavo::receiver
