/*
 * Fills the store up to kKept answers, then checks which tags can still be found after one is sent
 * again and a new one arrives.
 */
#include "shell/sent_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zunavo::shell {
namespace {

JsonText text(const std::string& s) {
    return std::make_shared<const std::string>(s);
}

TEST(SentAnswers, KeepsTheNewestByTagAndForgetsTheOldest) {
    SentAnswers sent;
    for (std::size_t i = 0; i < SentAnswers::kKept; ++i)
        sent.remember("t" + std::to_string(i), text("answer " + std::to_string(i)));
    // Sent again, the oldest becomes the newest and outlives the next one.
    sent.remember("t0", text("answer 0 again"));
    // The store is full and t1 is now the oldest, so t1 makes room. Had t0 kept its old place, it
    // would be dropped here instead.
    sent.remember("t-new", text("newest"));
    EXPECT_EQ(*sent.find("t0"), "answer 0 again");
    EXPECT_EQ(sent.find("t1"), nullptr);
    EXPECT_EQ(*sent.find("t2"), "answer 2");
    EXPECT_EQ(*sent.find("t-new"), "newest");
    EXPECT_EQ(sent.find("never sent"), nullptr);
}

}  // namespace
}  // namespace zunavo::shell
