#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/settings.h"
#include "support/app_fixture.h"

namespace zunavo {
namespace {

const char* const kNone = R"({"receiver":null,"power":null,"soundFields":null,"error":null})";

void store(testing::AppFixture& f, const std::string& value) {
    auto db = f.app.state().lock_db();
    ASSERT_TRUE(set_setting(*db, "receiver", value).ok());
}

std::optional<std::string> stored(testing::AppFixture& f) {
    auto db = f.app.state().lock_db();
    auto v = get_setting(*db, "receiver");
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : std::nullopt;
}

// Nothing here reaches the network: every case ends before a receiver would be asked.
TEST(ReceiverCommands, WithoutAUsableSavedReceiver) {
    testing::AppFixture f;
    ASSERT_TRUE(f.setup());
    for (const auto& saved :
         {std::optional<std::string>(), std::optional<std::string>("not json"),
          std::optional<std::string>(R"({"name":"Den","model":""})"),
          // Saved by hand with an address off the home network: checked again when loaded.
          std::optional<std::string>(
              R"({"name":"Den","model":"","baseUrl":"http://127.0.0.1:10000/sony"})")}) {
        SCOPED_TRACE(saved.value_or("(no row)"));
        if (saved) store(f, *saved);
        EXPECT_EQ(f.ok("receiver_status").dump(), kNone);
        EXPECT_EQ(f.err("receiver_power", {{"on", true}}), "No receiver connected");
        EXPECT_EQ(f.err("receiver_set_sound_field", {{"value", "direct"}}),
                  "No receiver connected");
        // The unreadable row stays until it is replaced or forgotten.
        EXPECT_EQ(stored(f), saved);
    }
    EXPECT_TRUE(f.ok("receiver_forget").is_null());
    EXPECT_EQ(stored(f), std::nullopt);
    EXPECT_TRUE(f.ok("receiver_forget").is_null());
}

TEST(ReceiverCommands, ArgumentsAreCheckedFirst) {
    testing::AppFixture f;
    ASSERT_TRUE(f.setup());
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    const Case cases[] = {
        {"receiver_power",
         {{"on", "true"}},
         "invalid args `on` for command `receiver_power`: invalid type: string \"true\", expected "
         "a boolean"},
        {"receiver_power", Json::object(),
         "invalid args `on` for command `receiver_power`: command receiver_power missing required "
         "key on"},
        {"receiver_set_sound_field",
         {{"value", 3}},
         "invalid args `value` for command `receiver_set_sound_field`: invalid type: integer `3`, "
         "expected a string"},
        {"receiver_connect",
         {{"name", "Den"}},
         "invalid args `baseUrl` for command `receiver_connect`: command receiver_connect missing "
         "required key baseUrl"},
        {"receiver_connect",
         {{"baseUrl", "192.168.1.20"}, {"model", 5}},
         "invalid args `model` for command `receiver_connect`: invalid type: integer `5`, expected "
         "a string"},
        {"receiver_connect",
         {{"baseUrl", "192.168.1.20:10000"}},
         "That isn't a valid receiver address"},
        {"receiver_connect",
         {{"baseUrl", "127.0.0.1"}, {"name", nullptr}},
         "Use the receiver's address on your home network, like 192.168.1.20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(f.err(c.command, c.args), c.error);
    }
    EXPECT_EQ(stored(f), std::nullopt);
}

}  // namespace
}  // namespace zunavo
