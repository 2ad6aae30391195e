#include "receiver/sound_fields.h"

#include <gtest/gtest.h>

#include "core/json_text.h"
#include "fake_transport.h"
#include "receiver/client.h"

namespace zunavo::receiver {
namespace {

using testing::ok_body;
using testing::scripted;

const char* const kNone = "This receiver doesn't report sound fields";

TEST(SoundFields, ReadsTheSoundFieldEntry) {
    struct Case {
        const char* result;
        const char* fields;  // sound_fields_to_json of the reading, or nullptr when it fails
    };
    const Case cases[] = {
        {R"([[{"target":"soundField","currentValue":"a","candidate":[
            {"value":"a","title":"A"},{"value":"b","isAvailable":false},{"title":"C"},"d"]}]])",
         R"({"current":"a","options":[{"value":"a","title":"A","available":true},)"
         R"({"value":"b","title":"b","available":false}]})"},
        {R"([[{"target":"soundField","candidate":[{"value":"x","title":""},
            {"value":"y","isAvailable":"false","title":5},{"value":""}]}]])",
         R"({"current":null,"options":[{"value":"x","title":"x","available":true},)"
         R"({"value":"y","title":"y","available":true},{"value":"","title":"","available":true}]})"},
        {R"([[{"target":"soundField","currentValue":3,"candidate":{"value":"a"}}]])",
         R"({"current":null,"options":[]})"},
        {R"([[{"target":"soundField","currentValue":""}]])", R"({"current":"","options":[]})"},
        {R"([[{"target":"soundField"}]])", R"({"current":null,"options":[]})"},
        {R"([[{"target":"other","currentValue":"o"},{"target":"soundField","currentValue":"p"},
            {"target":"soundField","currentValue":"q"}]])",
         R"({"current":"p","options":[]})"},
        {R"({"0":[{"target":"soundField","currentValue":"m"}]})",
         R"({"current":"m","options":[]})"},
        {R"([[{"target":"SoundField","currentValue":"a"}]])", nullptr},
        {R"([])", nullptr},
        {R"([[]])", nullptr},
        {R"([{}])", nullptr},
        {R"([["soundField"]])", nullptr},
        {R"(null)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        auto r = sound_fields_from_result(*read_json_text(c.result));
        if (c.fields == nullptr) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), kNone);
        } else {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(sound_fields_to_json(*r).dump(), c.fields);
        }
    }
}

const char* const kFieldsAnswer =
    R"({"result":[[{"target":"soundField","currentValue":"dolbySurround","candidate":[]}]]})";

TEST(SoundFieldChoice, SetsThenReadsAgain) {
    auto http = scripted({ok_body(R"({"result":[]})"), ok_body(kFieldsAnswer)});
    auto r = set_receiver_sound_field(http, "http://10.0.0.5:10000/sony", "dolbySurround");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->current, "dolbySurround");
    auto sent = http.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].url, "http://10.0.0.5:10000/sony/audio");
    EXPECT_EQ(sent[0].body,
              "{\n  \"id\": 1,\n  \"method\": \"setSoundSettings\",\n  \"params\": [\n    {\n"
              "      \"settings\": [\n        {\n          \"target\": \"soundField\",\n"
              "          \"value\": \"dolbySurround\"\n        }\n      ]\n    }\n  ],\n"
              "  \"version\": \"1.1\"\n}");
    EXPECT_EQ(sent[1].body, request_body("getSoundSettings",
                                         nlohmann::json::array({{{"target", "soundField"}}})));
}

TEST(SoundFieldChoice, RefusedSettingMakesNoSecondCall) {
    auto http = scripted({ok_body(R"({"error":[3,"Illegal Argument"]})"), ok_body(kFieldsAnswer)});
    auto r = set_receiver_sound_field(http, "http://10.0.0.5:10000/sony", "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "The receiver didn't accept that setting");
    ASSERT_EQ(http.requests().size(), 1u);
    EXPECT_NE(http.requests()[0].body.find("\"value\": \"\""), std::string::npos);
}

TEST(SoundFieldChoice, FailedRefreshIsTheAnswer) {
    auto http = scripted({ok_body(R"({"result":[]})"), ok_body(R"({"result":[[]]})")});
    auto r = set_receiver_sound_field(http, "http://10.0.0.5:10000/sony", "direct");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), kNone);
}

}  // namespace
}  // namespace zunavo::receiver
