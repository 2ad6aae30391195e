/*
 * Checks text helpers on UTF-8 input: trimming and splitting at white space, full casing, validity
 * and the search for a letter or digit. Most checks run over tables or lists and stream the input
 * into the failure message, which tells the failing row apart. The tests share no state, so their
 * order doesn't matter.
 */
#include <gtest/gtest.h>

#include "text/unicode.h"

namespace zunavo::text {
namespace {

TEST(Unicode, TrimRemovesEveryWhiteSpaceCodePoint) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\u0085\u00a0\u1680x\u2000\u200a\u2028\u2029\u202f\u205f\u3000", "x"},
        {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not White_Space
        {"   ", ""},
        {"", ""},
        {"\u00e9", "\u00e9"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Unicode, SplitAtRunsOfWhiteSpace) {
    // U+3000 and U+00A0 side by side make one separator, so no empty word appears between them,
    // nor at the padded ends.
    const auto words = split_white_space(" night\u3000\u00a0dr\t\u00e9t\u00e9 ");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], "night");
    EXPECT_EQ(words[1], "dr");
    EXPECT_EQ(words[2], "\u00e9t\u00e9");
    EXPECT_TRUE(split_white_space(" \t\n").empty());
}

TEST(Unicode, FullLowerCasing) {
    // Output can outgrow input: U+0130 takes two bytes, its lower case three.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ABC def", "abc def"},
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma at word end
        {"\u03a3\u0391", "\u03c3\u03b1"},                          // not final: ordinary sigma
        {"\u0130", "i\u0307"},                                     // one letter becomes two
        {"\u00c9T\u00c9", "\u00e9t\u00e9"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(Unicode, Utf8Validity) {
    EXPECT_TRUE(is_valid_utf8("plain \u00e9\u4e2d\U0001F600"));
    // In order: a byte UTF-8 never uses, a lead byte with nothing after it, an encoded surrogate
    // (U+D800) and an overlong slash.
    for (std::string bad : {std::string("\xff"), std::string("a\xc3"), std::string("\xed\xa0\x80"),
                            std::string("\xc0\xaf")})
        EXPECT_FALSE(is_valid_utf8(bad));
    // A fault or a letter at every position after runs of ASCII of every length.
    for (size_t run = 0; run < 20; ++run) {
        const std::string ascii(run, 'a');
        EXPECT_TRUE(is_valid_utf8(ascii + "\u00e9" + ascii + "\U0001F600")) << run;
        // A continuation byte with no lead. The letters stay in a separate literal because \x
        // would take b to f as further hex digits.
        EXPECT_FALSE(is_valid_utf8(ascii + "\x80" + "bcdefghij")) << run;
        EXPECT_FALSE(is_valid_utf8(ascii + "bcdefghij" + "\xc3")) << run;
    }
}

TEST(Unicode, UpperCaseAndLetterOrDigit) {
    // Sharp s becomes two letters, while the plus sign and trailing space stay.
    const std::pair<std::string, std::string> upper[] = {{"aac+", "AAC+"},
                                                         {"mp3 ", "MP3 "},
                                                         {"stra\u00dfe", "STRASSE"},
                                                         {"\u00e9t\u00e9", "\u00c9T\u00c9"}};
    for (const auto& [in, out] : upper) EXPECT_EQ(to_upper_full(in), out) << in;

    // Circled one (U+2460) and Roman numeral eight (U+2167) count too, and one digit among
    // punctuation is enough.
    for (std::string yes : {"a", " - 1", "\u00e9", "\u2460", "\u2167", "\u4e2d"})
        EXPECT_TRUE(has_letter_or_digit(yes)) << yes;
    for (std::string no : {"", " - ... !", "\ufffd\ufffd", "\xff", "\U0001F600"})
        EXPECT_FALSE(has_letter_or_digit(no)) << no;
}

}  // namespace
}  // namespace zunavo::text
