#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"

namespace zunavo {
namespace {

// nlohmann's Grisu2 writes some doubles with more digits than needed; answers carry the
// shortest digits that read back as the same double, in nlohmann's layout otherwise.
TEST(DumpJson, DoublesInTheirShortestForm) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {412.165162678163, "412.165162678163"},    // Grisu2: 412.16516267816297
        {3077.157017486011, "3077.157017486011"},  // Grisu2: 3077.1570174860108
        {-412.165162678163, "-412.165162678163"},
        {100.0, "100.0"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {1.5e-7, "1.5e-07"},
        {123456789012345.0, "123456789012345.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump_json(Json(c.value)), c.text) << c.text;
}

// Over many values: the text reads back as the same double, is never longer than nlohmann's,
// and is nlohmann's own text whenever that has no more digits than needed.
TEST(DumpJson, EveryDoubleReadsBackAndIsNeverLonger) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> magnitude(-12, 12);
    int shorter = 0;
    for (int i = 0; i < 200'000; ++i) {
        const double v = std::pow(10.0, magnitude(random)) * (i % 2 ? 1 : -1);
        const std::string ours = dump_json(Json(v));
        const std::string theirs = Json(v).dump();
        double back = 0;
        std::from_chars(ours.data(), ours.data() + ours.size(), back);
        ASSERT_EQ(back, v) << ours;
        ASSERT_LE(ours.size(), theirs.size()) << theirs;
        if (ours != theirs) ++shorter;
    }
    EXPECT_GT(shorter, 0) << "no value where Grisu2 was not shortest";
}

// Only doubles are rewritten: strings, keys and integers stay as nlohmann writes them, and
// invalid UTF-8 is replaced.
TEST(DumpJson, OnlyDoublesChange) {
    Json v = Json::object();
    v["412.16516267816297"] = "\"3077.1570174860108\" \\ 1.0e5";
    v["ints"] = Json::array({-12, 0, std::numeric_limits<uint64_t>::max()});
    v["double"] = Json::array({412.165162678163, 2.5, -1e-5});
    v["bad"] = std::string("a\xff");
    v["null"] = nullptr;
    EXPECT_EQ(dump_json(v),
              R"({"412.16516267816297":"\"3077.1570174860108\" \\ 1.0e5",)"
              R"("ints":[-12,0,18446744073709551615],"double":[412.165162678163,2.5,-1e-05],)"
              R"("bad":"a�","null":null})");
}

// Records written piece by piece (append_json_string, append_json_number) read exactly as
// dump_json writes the same values: escapes, replaced invalid UTF-8, doubles and integers.
TEST(DumpJson, PiecesWriteWhatTheWholeValueWrites) {
    const std::string strings[] = {
        "",
        "plain ascii / path/to/Song 01.flac",
        "quote \" backslash \\ slash /",
        std::string("controls \b\f\n\r\t \x01 \x1f end"),
        std::string("nul \0 inside", 12),
        "delete \x7f stays",
        "Beyonc\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5",
        "lone continuation \x80 byte",
        "overlong \xc0\xaf slash",
        "surrogate \xed\xa0\x80 half",
        "cut short \xe2\x82",
        "beyond U+10FFFF \xf4\x90\x80\x80",
        "\xff\xfe",
        "latin-1 caf\xe9 and a \" quote",
    };
    for (const auto& text : strings) {
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(out, dump_json(Json(text))) << text;
    }
    std::vector<double> doubles = {0.0,
                                   -0.0,
                                   1.0,
                                   -240.0,
                                   412.165162678163,
                                   1e15,
                                   1e16,
                                   1e-4,
                                   1e-5,
                                   123456789012345.6,
                                   5e-324,
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity()};
    std::mt19937_64 random(11);
    for (int i = 0; i < 20'000; ++i) {
        // Any bit pattern: subnormals, every exponent, NaNs of every payload.
        const uint64_t bits = random();
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        doubles.push_back(v);
    }
    for (double v : doubles) {
        std::string out;
        append_json_number(out, v);
        // nlohmann writes non-finite doubles as null.
        EXPECT_EQ(out, dump_json(Json(v))) << v;
    }
    for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{1723000000},
                      std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
        std::string out = "x";
        append_json_number(out, v);
        EXPECT_EQ(out, "x" + dump_json(Json(v)));
    }
}

}  // namespace
}  // namespace zunavo
