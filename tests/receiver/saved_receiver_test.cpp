#include "receiver/saved_receiver.h"

#include <gtest/gtest.h>

namespace zunavo::receiver {
namespace {

const char* const kInvalid = "That isn't a valid receiver address";
const char* const kHome = "Use the receiver's address on your home network, like 192.168.1.20";

TEST(ReceiverAddress, CanonicalBaseAddressOrError) {
    struct Case {
        std::string typed;
        std::string canonical;  // empty when it fails
        const char* error;
    };
    const Case cases[] = {
        {"192.168.1.20", "http://192.168.1.20:10000/sony", nullptr},
        {" \t192.168.1.20\xE2\x80\x83 ", "http://192.168.1.20:10000/sony", nullptr},
        {"192.168.1.20///", "http://192.168.1.20:10000/sony", nullptr},
        {"http://192.168.1.20", "http://192.168.1.20:80/sony", nullptr},
        {"http://192.168.1.20:80/", "http://192.168.1.20:80/sony", nullptr},
        {"http://192.168.1.20:10000/sony/", "http://192.168.1.20:10000/sony", nullptr},
        {"HTTP://10.0.0.5:8080/api/?x=1#top", "http://10.0.0.5:8080/api", nullptr},
        {"http://me:secret@10.0.0.5:8080/api", "http://10.0.0.5:8080/api", nullptr},
        {"192.168.1.20/sony", "http://192.168.1.20:80/sony:10000/sony", nullptr},
        {"192.168.1", "http://192.168.0.1:10000/sony", nullptr},
        {"0xC0.0250.1.20", "http://192.168.1.20:10000/sony", nullptr},
        {"http://192.168.1.20/a b", "http://192.168.1.20:80/a%20b", nullptr},
        // WHATWG reads the backslash as a path separator: the host is 192.168.1.20.
        {"http://192.168.1.20\\@evil.example/x", "http://192.168.1.20:80/@evil.example/x", nullptr},
        {"10.1.2.3", "http://10.1.2.3:10000/sony", nullptr},
        {"172.16.0.1", "http://172.16.0.1:10000/sony", nullptr},
        {"172.31.255.255", "http://172.31.255.255:10000/sony", nullptr},
        {"192.168.0.1", "http://192.168.0.1:10000/sony", nullptr},
        {"169.254.3.4", "http://169.254.3.4:10000/sony", nullptr},
        {"192.168.1.20:10000", "", kInvalid},
        {"192.168.1.300", "", kInvalid},
        {"", "", kInvalid},
        {"   ", "", kInvalid},
        {"///", "", kInvalid},
        {"https://192.168.1.20", "", kHome},
        {"ftp://192.168.1.20", "", kHome},
        {"receiver.local", "", kHome},
        {"http://[fe80::1]", "", kHome},
        {"127.0.0.1", "", kHome},
        {"1.2.3.4", "", kHome},
        {"172.32.0.1", "", kHome},
        {"169.253.1.1", "", kHome},
        {"http://user@evil.example", "", kHome},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto r = check_receiver_address(c.typed);
        if (c.error == nullptr) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(*r, c.canonical);
        } else {
            ASSERT_FALSE(r.ok()) << *r;
            EXPECT_EQ(r.error().kind(), AppError::Kind::Msg);
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

TEST(SavedReceiver, ReadsOnlyAWellFormedRecordWithAGoodAddress) {
    const std::string base = "http://192.168.1.20:10000/sony";
    struct Case {
        std::string stored;
        bool readable;
    };
    const Case cases[] = {
        {R"({"name":"Den","model":"M","baseUrl":")" + base + R"("})", true},
        {R"( {"baseUrl":")" + base + R"(","extra":[1,{"x":2}],"model":"M","name":"Den"} )", true},
        {R"(["Den","M",")" + base + R"("])", true},
        {R"({"name":"Den","model":"M"})", false},
        {R"({"name":"Den","name":"Den","model":"M","baseUrl":")" + base + R"("})", false},
        {R"({"name":"Den","model":null,"baseUrl":")" + base + R"("})", false},
        {R"({"name":"Den","model":"M","baseUrl":")" + base + R"("} x)", false},
        {R"(["Den","M"])", false},
        {"not json", false},
        // Addresses that the address rule does not give back unchanged.
        {R"({"name":"Den","model":"M","baseUrl":"http://127.0.0.1:10000/sony"})", false},
        {R"({"name":"Den","model":"M","baseUrl":"http://8.8.8.8:10000/sony"})", false},
        {R"({"name":"Den","model":"M","baseUrl":"http://192.168.1.20:10000/sony/"})", false},
        {R"({"name":"Den","model":"M","baseUrl":"http://x@192.168.1.20:10000/sony"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto r = parse_saved_receiver(c.stored);
        ASSERT_EQ(r.has_value(), c.readable);
        if (r) {
            EXPECT_EQ(r->name, "Den");
            EXPECT_EQ(r->model, "M");
            EXPECT_EQ(r->base_url, base);
        }
    }
}

TEST(SavedReceiver, ConnectNamesAndJsonForm) {
    const std::string base = "http://192.168.1.20:10000/sony";
    for (const std::optional<std::string>& blank :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(" \t\xE2\x80\x83")}) {
        EXPECT_EQ(receiver_for_connect(blank, std::nullopt, base).name, "Sony receiver");
    }
    const auto r = receiver_for_connect(" Den \"2\" ", "STR\n", base);
    EXPECT_EQ(
        receiver_to_json(r).dump(),
        R"({"name":" Den \"2\" ","model":"STR\n","baseUrl":"http://192.168.1.20:10000/sony"})");
    EXPECT_EQ(receiver_for_connect("x", std::nullopt, base).model, "");
}

}  // namespace
}  // namespace zunavo::receiver
