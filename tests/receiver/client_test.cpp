/*
 * Checks the three steps of a receiver call: writing the request text, reading an answer, and
 * joining the two through a transport. The first two are tested as plain functions on strings and
 * need no transport. The call tests put a FakeTransport in place of the network, which hands back
 * a canned outcome and keeps the request, so that address, headers, body and limits can be
 * compared afterwards.
 */
#include "receiver/client.h"

#include <gtest/gtest.h>

#include "fake_transport.h"

namespace zunavo::receiver {
namespace {

using testing::FakeTransport;
using testing::ok_body;

TEST(ReceiverRequest, BodyIsIndentedWithSortedKeys) {
    EXPECT_EQ(request_body("getSoundSettings", nlohmann::json::array({{{"target", "soundField"}}})),
              "{\n"
              "  \"id\": 1,\n"
              "  \"method\": \"getSoundSettings\",\n"
              "  \"params\": [\n"
              "    {\n"
              "      \"target\": \"soundField\"\n"
              "    }\n"
              "  ],\n"
              "  \"version\": \"1.1\"\n"
              "}");
    // Keys inside params are sorted too, whatever order they were added in; an empty list is
    // written "[]"; control characters are escaped and other text is kept as UTF-8.
    nlohmann::json setting;
    // Holds one character of each kind that matters to the escaping: a quote, a backslash, a
    // newline, the control byte 0x01 and a two-byte UTF-8 letter. The first four come out as
    // escapes, the last as its own two bytes. The value is added before the target on purpose, so
    // insertion order would show in the output.
    setting["value"] = "a\"\\\n\x01\xC3\xA4";
    setting["target"] = "soundField";
    EXPECT_EQ(request_body("m", nlohmann::json::array({setting})),
              "{\n  \"id\": 1,\n  \"method\": \"m\",\n  \"params\": [\n    {\n"
              "      \"target\": \"soundField\",\n"
              "      \"value\": \"a\\\"\\\\\\n\\u0001\xC3\xA4\"\n"
              "    }\n  ],\n  \"version\": \"1.1\"\n}");
    EXPECT_EQ(request_body("getPowerStatus", nlohmann::json::array()),
              "{\n  \"id\": 1,\n  \"method\": \"getPowerStatus\",\n  \"params\": [],\n"
              "  \"version\": \"1.1\"\n}");
}

TEST(ReceiverAnswer, ReadsResultOrErrorWhateverTheStatus) {
    const std::string on = "The receiver can't do that right now (is it switched on?)";
    struct Case {
        long status;
        std::optional<std::string> body;
        // Empty means the case must fail with the message in error. The text "null" is different:
        // it is a success whose result is JSON null.
        std::optional<std::string> result;  // the result as compact JSON, when it succeeds
        std::string error;                  // the message, when it fails
    };
    // An error counts only when it is an array, and then it wins over a result beside it; null or
    // a string there is ignored. The code must be an integer that fits 64 signed bits, else it
    // reads as -1: 3.0, "3" and 9223372036854775808 (one past the maximum) do so. Codes 7 and
    // 40000 to 40999 share the switched-on hint, while 41000 falls outside and is shown as a
    // number. Valid JSON with neither member, even a bare string, succeeds with null.
    const Case cases[] = {
        {500, R"({"error":[7,"Illegal State"],"id":1})", {}, on},
        {404,
         "<html>not found</html>",
         {},
         "The receiver answered in an unexpected way (HTTP 404)"},
        {200, "", {}, "The receiver answered in an unexpected way (HTTP 200)"},
        {200, std::nullopt, {}, "The receiver answered in an unexpected way (HTTP 200)"},
        {200, R"({"result":[1]} x)", {}, "The receiver answered in an unexpected way (HTTP 200)"},
        {200, R"({"error":[]})", {}, "Receiver error -1: "},
        {200, R"({"error":[5]})", {}, "Receiver error 5: "},
        {200, R"({"error":[5,6]})", {}, "Receiver error 5: "},
        {200, R"({"error":[3.0,"x"]})", {}, "Receiver error -1: x"},
        {200, R"({"error":["3","x"]})", {}, "Receiver error -1: x"},
        {200, R"({"error":[9223372036854775808,"x"]})", {}, "Receiver error -1: x"},
        {200, R"({"error":[-4,"x"]})", {}, "Receiver error -4: x"},
        {200, R"({"error":[3,"x"]})", {}, "The receiver didn't accept that setting"},
        {200, R"({"error":[40000]})", {}, on},
        {200, R"({"error":[40999]})", {}, on},
        {200, R"({"error":[41000,"x"]})", {}, "Receiver error 41000: x"},
        {200, R"({"error":[13,"x"]})", {}, "Receiver error 13: x"},
        {200,
         R"({"error":[12],"result":[1]})",
         {},
         "This receiver doesn't support that over the network"},
        {200, R"({"error":[14]})", {}, "This receiver doesn't support that over the network"},
        {200, R"({"error":[15]})", {}, "This receiver doesn't support that over the network"},
        {200, R"({"error":null,"result":[1]})", "[1]", ""},
        {200, R"({"error":"x","result":{"b":1,"a":2}})", R"({"b":1,"a":2})", ""},
        {200, R"({"result":null})", "null", ""},
        {200, R"({})", "null", ""},
        {200, R"([{"result":[1]}])", "null", ""},
        {200, R"("text")", "null", ""},
        {200, " \n{\"id\":1}\n ", "null", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.value_or("(unreadable)"));
        auto r = read_receiver_answer(HttpResponse{c.status, c.body});
        if (c.result) {
            // ASSERT leaves the whole test at the first wrong outcome, because reading the value
            // or the error of the other kind below would make no sense.
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(r->dump(), *c.result);
        } else {
            ASSERT_FALSE(r.ok()) << r->dump();
            EXPECT_EQ(r.error().kind(), AppError::Kind::Msg);
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

TEST(ReceiverCall, PostsToTheServiceWithinFourSeconds) {
    FakeTransport http(
        [](const HttpRequest&) { return ok_body(R"({"result":[{"status":"active"}]})"); });
    auto r = call_receiver(http, "http://192.168.1.20:10000/sony", "system", "getPowerStatus",
                           nlohmann::json::array());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dump(), R"([{"status":"active"}])");
    auto sent = http.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // The service name is appended to the base address as one more path segment.
    EXPECT_EQ(sent[0].url, "http://192.168.1.20:10000/sony/system");
    EXPECT_EQ(sent[0].content_type, "application/json; charset=utf-8");
    EXPECT_EQ(sent[0].body, request_body("getPowerStatus", nlohmann::json::array()));
    EXPECT_EQ(sent[0].time_limit, std::chrono::milliseconds(4000));
    // 10 MiB, that is 10485760 bytes.
    EXPECT_EQ(sent[0].body_limit, 10u * 1024 * 1024);
}

TEST(ReceiverCall, NoAnswerHeadIsUnreachable) {
    // Stands for an exchange that ended before any status arrived. Its text is passed on behind a
    // fixed prefix, unlike an unreadable body, which is reported with its HTTP status.
    FakeTransport http([](const HttpRequest&) { return HttpFailure{"timeout: global"}; });
    auto r = call_receiver(http, "http://192.168.1.20:10000/sony", "audio", "x",
                           nlohmann::json::array());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Can't reach the receiver: timeout: global");
}

}  // namespace
}  // namespace zunavo::receiver
