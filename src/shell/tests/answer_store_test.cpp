/*
 * Checks the store that parks JSON answers under fresh tokens, and the parsing of the path that
 * carries such a token. The store tests park answers, take them by token and compare the JSON,
 * with text_of reducing a taken answer to its text. Where age matters, the store reads a local
 * clock variable that the test moves, so nothing sleeps. The parameterised cases at the end
 * exercise answer_token alone.
 */
#include "shell/answer_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zunavo::shell {
namespace {

using namespace std::chrono_literals;

// The text of a taken answer, or nothing.
std::optional<QByteArray> text_of(std::optional<ParkedAnswer> answer) {
    if (!answer) return std::nullopt;
    return answer->json;
}

TEST(AnswerStore, GivesEachAnswerOnceToItsOwnToken) {
    AnswerStore store;
    const QString a = store.park(QByteArray(R"([{"id":1}])"));
    const QString b = store.park(QByteArray(R"([{"id":2}])"));
    ASSERT_NE(a, b);
    const std::string ta = a.toStdString();
    const std::string tb = b.toStdString();
    // Taken in the reverse order of parking, so a store that handed answers out by order would
    // fail.
    EXPECT_EQ(text_of(store.take(tb)), QByteArray(R"([{"id":2}])"));
    EXPECT_EQ(text_of(store.take(ta)), QByteArray(R"([{"id":1}])"));
    // Spent: a second read of the same URL finds nothing.
    EXPECT_EQ(text_of(store.take(ta)), std::nullopt);
    EXPECT_EQ(text_of(store.take(tb)), std::nullopt);
    EXPECT_EQ(store.size(), 0u);
}

TEST(AnswerStore, TokensAreFreshUnguessableHex) {
    AnswerStore store;
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string token = store.park(QByteArray("null")).toStdString();
        // The tokens that park makes must be ones that answer_token accepts, so both sides agree
        // on the format.
        ASSERT_TRUE(answer_token("/answer/" + token).has_value()) << token;
        EXPECT_TRUE(seen.insert(token).second) << token;
    }
    EXPECT_EQ(text_of(store.take("00000000000000000000000000000000")), std::nullopt);
}

TEST(AnswerStore, DropsAnswersNobodyReadInTime) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    // The clock captures `now` by reference, so moving it ages answers that are already parked.
    AnswerStore store([&now] { return now; });
    const std::string old_token = store.park(QByteArray("1")).toStdString();
    now += AnswerStore::kUnreadLife / 2;
    const std::string young_token = store.park(QByteArray("2")).toStdString();
    now += AnswerStore::kUnreadLife / 2 + 1s;
    // The first waited longer than its life, the second did not.
    EXPECT_EQ(text_of(store.take(old_token)), std::nullopt);
    EXPECT_EQ(text_of(store.take(young_token)), QByteArray("2"));
    EXPECT_EQ(store.size(), 0u);
}

// A run of a long kept text is parked as a view of it: the bytes stay alive while the answer
// waits and while its reader holds it, whoever else lets the text go, and no longer.
TEST(AnswerStore, AViewKeepsItsTextAliveUntilReadAndDropped) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    AnswerStore store([&now] { return now; });
    auto text = std::make_shared<const std::string>(R"({"songs":[{"id":1},{"id":2}]})");
    const std::weak_ptr<const std::string> alive = text;
    const auto view = [&](size_t at, size_t size) {
        return QByteArray::fromRawData(text->data() + at, static_cast<qsizetype>(size));
    };
    // Offset 10 skips {"songs":[ and 17 bytes span two 8-byte objects and their comma. fromRawData
    // copies nothing, so the shared text handed to park has to keep the bytes alive.
    const std::string read = store.park(view(10, 17), text).toStdString();
    const std::string unread = store.park(view(1, 7), text).toStdString();
    // From here only what the store holds can keep the text; the weak pointer watches it without
    // prolonging its life.
    text.reset();
    ASSERT_FALSE(alive.expired());
    {
        auto answer = store.take(read);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->json, QByteArray(R"({"id":1},{"id":2})"));
    }
    EXPECT_FALSE(alive.expired());  // the unread view still holds it
    now += AnswerStore::kUnreadLife + 1s;
    // Nothing is returned for the expired answer, yet its share of the text must be gone
    // afterwards.
    EXPECT_EQ(text_of(store.take(unread)), std::nullopt);
    EXPECT_TRUE(alive.expired());
}

struct TokenCase {
    std::string path;
    bool is_answer;
};

class AnswerTokenPath : public ::testing::TestWithParam<TokenCase> {};

TEST_P(AnswerTokenPath, AcceptsOnlyATokenRightUnderTheAnswerPath) {
    const auto& c = GetParam();
    const auto token = answer_token(c.path);
    EXPECT_EQ(token.has_value(), c.is_answer) << c.path;
    if (token) {
        // The prefix "/answer/" is 8 characters long, so the rest must be the token unchanged.
        EXPECT_EQ(*token, c.path.substr(8));
    }
}

const std::string kToken = "0123456789abcdef0123456789abcdef";

// In "/answer//" with 31 digits, the part after the prefix is 32 characters, as long as a real
// token, so a check of the length alone would accept it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerTokenPath,
    ::testing::Values(
        TokenCase{"/answer/" + kToken, true}, TokenCase{"/answer/" + kToken.substr(1), false},
        TokenCase{"/answer/" + kToken + "0", false}, TokenCase{"/answer/" + kToken + "/", false},
        TokenCase{"/answer/0123456789ABCDEF0123456789ABCDEF", false},
        TokenCase{"/answer/../index.html", false}, TokenCase{"/answer//" + kToken.substr(1), false},
        TokenCase{"/answers/" + kToken, false}, TokenCase{"/index.html", false},
        TokenCase{"/answer/", false}));

}  // namespace
}  // namespace zunavo::shell
