#include "receiver/status.h"

#include <gtest/gtest.h>

#include "fake_transport.h"

namespace zunavo::receiver {
namespace {

using testing::FakeTransport;
using testing::ok_body;
using testing::scripted;

const char* const kFields = R"({"result":[[{"target":"soundField","currentValue":"a"}]]})";
const Receiver kReceiver{"Den", "STR-DN1080", "http://192.168.1.20:10000/sony"};

TEST(ReceiverPower, SendsActiveOrOffAndIgnoresTheResult) {
    for (bool on : {true, false}) {
        FakeTransport http([](const HttpRequest&) { return ok_body(R"({"result":"whatever"})"); });
        ASSERT_TRUE(switch_receiver_power(http, kReceiver.base_url, on).ok());
        auto sent = http.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].url, "http://192.168.1.20:10000/sony/system");
        EXPECT_NE(sent[0].body.find("\"method\": \"setPowerStatus\""), std::string::npos);
        EXPECT_NE(sent[0].body.find(on ? "\"status\": \"active\"" : "\"status\": \"off\""),
                  std::string::npos);
    }
    FakeTransport refused([](const HttpRequest&) { return ok_body(R"({"error":[40001]})"); });
    auto r = switch_receiver_power(refused, kReceiver.base_url, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "The receiver can't do that right now (is it switched on?)");
}

TEST(ReceiverStatus, PowerTextAtItsPlaceOrUnknown) {
    struct Case {
        const char* answer;
        const char* power;
    };
    const Case cases[] = {
        {R"({"result":[{"status":"standby"}]})", "standby"},
        {R"({"result":[{"status":""}]})", ""},
        {R"({"result":[{"status":"Active"}]})", "Active"},
        {R"({"result":{"0":{"status":"active"}}})", "active"},
        {R"({"result":[]})", "unknown"},
        {R"({"result":[{}]})", "unknown"},
        {R"({"result":[5]})", "unknown"},
        {R"({"result":[{"status":1}]})", "unknown"},
        {R"({"result":null})", "unknown"},
        {R"({"result":"active"})", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto http = scripted({ok_body(c.answer), ok_body(kFields)});
        auto reading = read_receiver_status(http, kReceiver.base_url);
        ASSERT_TRUE(reading.power.ok());
        EXPECT_EQ(*reading.power, c.power);
        EXPECT_EQ(http.requests().size(), 2u);
    }
}

TEST(ReceiverStatus, ChoosesOneErrorText) {
    const HttpOutcome down = HttpFailure{"io: Connection refused"};
    const HttpOutcome no_fields = ok_body(R"({"error":[7]})");
    struct Case {
        HttpOutcome power, fields;
        const char* json;
    };
    const std::string rec =
        R"({"receiver":{"name":"Den","model":"STR-DN1080","baseUrl":"http://192.168.1.20:10000/sony"},)";
    const Case cases[] = {
        {ok_body(R"({"result":[{"status":"active"}]})"), ok_body(kFields),
         R"("power":"active","soundFields":{"current":"a","options":[]},"error":null})"},
        {ok_body(R"({"result":[{"status":"active"}]})"), no_fields,
         R"x("power":"active","soundFields":null,"error":"The receiver can't do that right now (is it switched on?)"})x"},
        {ok_body(R"({"result":[{"status":"standby"}]})"), ok_body(kFields),
         R"("power":"standby","soundFields":{"current":"a","options":[]},"error":null})"},
        {ok_body(R"({"result":[{"status":"ACTIVE"}]})"), no_fields,
         R"("power":"ACTIVE","soundFields":null,"error":null})"},
        {down, ok_body(kFields),
         R"("power":null,"soundFields":{"current":"a","options":[]},"error":"Can't reach the receiver: io: Connection refused"})"},
        {down, down,
         R"("power":null,"soundFields":null,"error":"Can't reach the receiver: io: Connection refused"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto http = scripted({c.power, c.fields});
        auto reading = read_receiver_status(http, kReceiver.base_url);
        EXPECT_EQ(http.requests().size(), 2u) << "both queries are made in every case";
        EXPECT_EQ(receiver_status_to_json(kReceiver, reading).dump(), rec + c.json);
    }
    EXPECT_EQ(receiver_status_to_json(std::nullopt, std::nullopt).dump(),
              R"({"receiver":null,"power":null,"soundFields":null,"error":null})");
}

}  // namespace
}  // namespace zunavo::receiver
