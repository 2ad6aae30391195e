/*
 * Feeds literal JSON bodies to read_directory_stations and checks either the stations it returns
 * or the exact text of its fault. Bodies arrive through a byte source in pieces, so the parser has
 * to carry its state from one read to the next. `read` gives the full result, and `error_of`
 * reduces it to the fault text for the table of malformed bodies. Many expected columns rest on
 * the byte length of kMin, so changing that string shifts them.
 */
#include "radio/directory_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zunavo::radio {
namespace {

// Reads `body` handed over in pieces of `piece` bytes.
Result<std::vector<DirectoryStation>> read(const std::string& body, std::size_t piece = 7,
                                           std::size_t limit = kDirectoryBodyLimit) {
    std::size_t at = 0;
    // Returns 0 once `at` reaches the end of the body, which stands for end of input. With a
    // 20-byte body, pieces of 7 and a large enough buffer, the calls give 7, 7, 6 and then 0.
    ByteSource source = [&](std::span<char> buf) -> Result<std::size_t> {
        const std::size_t n = std::min({piece, buf.size(), body.size() - at});
        std::copy_n(body.data() + at, n, buf.data());
        at += n;
        return n;
    };
    return read_directory_stations(source, limit);
}

// A body that parses gives a marker text instead of a fault, so a case that unexpectedly succeeds
// shows up as a plain mismatch.
std::string error_of(const std::string& body) {
    auto r = read(body);
    return r ? "<no fault>" : r.error().text();
}

// The braces are left out so that a case can append more keys or leave the object open. The text
// is 54 bytes long, so after "[{" the first appended byte stands at column 57.
const std::string kMin = R"("stationuuid":"u","name":"n","url_resolved":"http://x")";

TEST(DirectoryReader, ReadsRecordsAndSkipsOtherKeys) {
    const std::string body =
        " [\n {" + kMin +
        R"(,"homepage":"","favicon":null,"bitrate":-1,"hls":1,"extra":[[[{"a":[1,2.5e3,-0,true,false,null,"\ud83d\ude00\u0041"]}]]]},)"
        "\n  [\"u2\",\"\\u006eame\",\"http://y\",null,\"https://f\",\"DE\",\"MP3\",128,\"a,b\"] ,"
        R"({"n\u0061me":"escaped","url_resolved":"z","stationuuid":"u3","Name":1,"codec":"aac","tags":null,"skip":")"
        "\xff"
        R"( raw"})"
        "\r\n]\t";
    // Pieces of 1 byte split every token, escape and multi-byte character across reads, while 4096
    // exceeds the body and offers it whole. The result must not depend on the split.
    for (std::size_t piece : {1, 7, 4096}) {
        auto r = read(body, piece);
        ASSERT_TRUE(r.ok()) << r.error().text();
        ASSERT_EQ(r->size(), 3u);
        // An empty string stays an empty string, while null and an absent key both become nullopt.
        // The bitrate of -1 is kept as sent.
        DirectoryStation a{"u",          "n",          "http://x", "",           std::nullopt,
                           std::nullopt, std::nullopt, -1,         std::nullopt, 1};
        // The array form fills the fields by position. Nine elements are enough here, because the
        // missing tenth one, hls, falls back to 0.
        DirectoryStation b{"u2", "name", "http://y", std::nullopt, "https://f",
                           "DE", "MP3",  128,        "a,b",        0};
        // The key with an escaped letter still matches `name`, whereas `Name` is skipped because
        // keys match by exact case. The raw 0xFF byte passes only because it sits in a skipped
        // value; in a name it is a fault.
        DirectoryStation c{"u3",         "escaped", "z",          std::nullopt, std::nullopt,
                           std::nullopt, "aac",     std::nullopt, std::nullopt, 0};
        EXPECT_EQ((*r)[0], a);
        EXPECT_EQ((*r)[1], b);
        EXPECT_EQ((*r)[2], c);
    }
    for (const char* empty : {"[]", " [ \n ] \n", "\t[\r\n]"}) {
        auto r = read(empty);
        ASSERT_TRUE(r.ok()) << empty;
        EXPECT_TRUE(r->empty());
    }
}

TEST(DirectoryReader, FaultsCarryTheirMessageAndPlace) {
    const std::string s = "{" + kMin;
    struct Case {
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n ", "EOF while parsing a value at line 2 column 1"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
        {"\"x\"", "invalid type: string \"x\", expected a sequence at line 1 column 3"},
        {"[null]", "invalid type: null, expected struct DirectoryStation at line 1 column 5"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[" + s + "}", "EOF while parsing a list at line 1 column 57"},
        {"[" + s, "EOF while parsing an object at line 1 column 56"},
        {"[" + s + ",\"hls\":null}]", "invalid type: null, expected i64 at line 1 column 67"},
        {"[" + s + ",\"hls\":true}]",
         "invalid type: boolean `true`, expected i64 at line 1 column 67"},
        {"[" + s + ",\"bitrate\":128.0}]",
         "invalid type: floating point `128.0`, expected i64 at line 1 column 72"},
        {"[" + s + ",\"bitrate\":1e2}]",
         "invalid type: floating point `100.0`, expected i64 at line 1 column 70"},
        {"[" + s + ",\"bitrate\":-0}]",
         "invalid type: floating point `-0.0`, expected i64 at line 1 column 69"},
        {"[" + s + ",\"bitrate\":\"128\"}]",
         "invalid type: string \"128\", expected i64 at line 1 column 72"},
        {"[" + s + ",\"bitrate\":9223372036854775808}]",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 86"},
        {"[" + s + ",\"bitrate\":1e999}]", "number out of range at line 1 column 72"},
        {"[" + s + ",\"bitrate\":01}]", "invalid number at line 1 column 68"},
        {"[" + s + ",\"x\":-}]", "invalid number at line 1 column 62"},
        {"[" + s + ",\"x\":tru}]", "expected ident at line 1 column 65"},
        {"[" + s + ",\"x\":?}]", "expected value at line 1 column 62"},
        {"[" + s + ",\"x\":\"\\q\"}]", "invalid escape at line 1 column 64"},
        {"[" + s + ",\"x\":\"\\udc00\"}]",
         "lone leading surrogate in hex escape at line 1 column 68"},
        {"[" + s + ",\"x\":\"\\ud800x\"}]", "unexpected end of hex escape at line 1 column 68"},
        {"[" + s + ",\"x\":\"a\nb\"}]",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"[" + s + ",\"x\":[1,]}]", "trailing comma at line 1 column 64"},
        {"[" + s + ",\"x\":[1 2]}]", "expected `,` or `]` at line 1 column 64"},
        {"[" + s + ",\"x\":{\"a\" 1}}]", "expected `:` at line 1 column 66"},
        {"[" + s + ",\"x\":{1:2}}]", "key must be a string at line 1 column 62"},
        {"[" + s + " \"x\":1}]", "expected `,` or `}` at line 1 column 57"},
        {"[" + s + ",\"name\":\"again\"}]", "duplicate field `name` at line 1 column 64"},
        {"[" + s + ",\"codec\":null,\"codec\":null}]",
         "duplicate field `codec` at line 1 column 78"},
        {"[" + s + ",\"name\":\"\xff\"}]", "duplicate field `name` at line 1 column 64"},
        {"[{\"name\":\"\xff\"}]", "invalid unicode code point at line 1 column 12"},
        {"[{\"n\xffme\":1}]", "invalid unicode code point at line 1 column 8"},
        {"[{\"stationuuid\":\"u\",\"url_resolved\":\"x\"}]",
         "missing field `name` at line 1 column 39"},
        {"[{\"stationuuid\":\"u\"}]", "missing field `name` at line 1 column 20"},
        {"[{\"Name\":\"u\",\"NAME\":1}]", "missing field `stationuuid` at line 1 column 22"},
        {"[{\"name\":null}]", "invalid type: null, expected a string at line 1 column 13"},
        {"[" + s + "},]", "trailing comma at line 1 column 58"},
        {"[" + s + "}] x", "trailing characters at line 1 column 59"},
        {"[[\"u\",\"n\",\"h\"]]",
         "invalid length 3, expected struct DirectoryStation with 10 elements at line 1 column 14"},
        {"[[]]",
         "invalid length 0, expected struct DirectoryStation with 10 elements at line 1 column 3"},
        {"[[\"u\",\"n\",\"h\",null,null,null,null,null,null,0,]]",
         "trailing comma at line 1 column 46"},
        {"[[\"u\",\"n\",\"h\",null,null,null,null,null,null,0,1]]",
         "trailing characters at line 1 column 46"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.body), "json: " + c.error) << c.body;
}

TEST(DirectoryReader, DeepNestingAndSizeLimit) {
    // Ten MiB of brackets inside a skipped value: walked without recursion.
    const std::size_t depth = 5 * 1024 * 1024;
    // The opening brackets start after 61 bytes: 2 for "[{", 54 for kMin and 5 for the key `x`
    // with its comma and colon. The unclosed case below adds its 100000 brackets to the same 61.
    const std::string deep =
        "[{" + kMin + ",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}]";
    // The limit equals the body size, which also shows that a body exactly filling the limit is
    // accepted.
    auto r = read(deep, 1 << 16, deep.size());
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->size(), 1u);

    // Unclosed nesting ends in a fault, not a crash.
    EXPECT_EQ(error_of("[{" + kMin + ",\"x\":" + std::string(100000, '[')),
              "json: EOF while parsing a list at line 1 column " + std::to_string(61 + 100000));

    // A well-formed answer beyond the limit fails at the limit; a fault before it is reported.
    std::string big = "[";
    while (big.size() < 2000) big += "{" + kMin + "},";
    big += "{" + kMin + "}]";
    // The body has no newline, so the column equals the byte count and the fault lands on column
    // 1000. The second piece of 512 bytes straddles that limit.
    auto over = read(big, 512, 1000);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().text(),
              "json: the response body is larger than request limit: 1000 at line 1 column 1000");
    // This body is over the limit too, but the null at column 5 is met first and decides the
    // message.
    auto early = read("[null" + big, 512, 1000);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().text(),
              "json: invalid type: null, expected struct DirectoryStation at line 1 column 5");
}

}  // namespace
}  // namespace zunavo::radio
