/*
 * Checks that IcyStreamReader separates audio from the metadata blocks woven into a station body,
 * and that parse_icy_title extracts a title from one block. Bodies built by icy_body go through
 * source_over into a reader, and drain collects the audio, the reported titles, the read sizes and
 * a possible failure. The tests vary the metadata interval, the source's piece size and the
 * caller's buffer independently, because a length byte or block may be split at any point.
 */
#include "radio/icy_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "radio/icy_stream.h"

namespace zunavo::radio {
namespace {

using testing::icy_block;
using testing::icy_body;
using testing::test_audio;

// A source over fixed bytes that gives at most `piece` bytes per read.
ByteSource source_over(std::string bytes, std::size_t piece) {
    // The lambda owns the bytes and its position, since the source is used after this function has
    // returned. It must be mutable to advance `at` between calls.
    return [bytes = std::move(bytes), piece,
            at = std::size_t{0}](std::span<char> buf) mutable -> Result<std::size_t> {
        const std::size_t n = std::min({piece, buf.size(), bytes.size() - at});
        std::copy_n(bytes.data() + at, n, buf.data());
        at += n;
        return n;
    };
}

struct Drained {
    std::string audio;
    std::vector<std::string> titles;
    std::vector<std::size_t> reads;
    // Stays empty when the stream ends with a read of 0. Audio gathered before a failure is kept.
    std::optional<std::string> failure;
};

Drained drain(std::string body, uint64_t metaint, std::size_t piece, std::size_t buffer) {
    Drained d;
    IcyStreamReader reader(source_over(std::move(body), piece), metaint,
                           [&d](const std::string& t) { d.titles.push_back(t); });
    // The buffer must not be empty, because a read of 0 bytes is taken as the end of the stream.
    std::vector<char> buf(buffer);
    while (true) {
        auto n = reader.read(buf);
        if (!n) {
            d.failure = n.error().text();
            return d;
        }
        if (*n == 0) return d;
        d.reads.push_back(*n);
        d.audio.append(buf.data(), *n);
    }
}

TEST(IcyStreamReader, PassesAudioExactlyAndReportsEachTitleOnce) {
    const std::vector<std::string> blocks = {
        "StreamTitle='First Song';StreamUrl='';",
        "StreamTitle='First Song';",
        "",
        "StreamUrl='x';",
        "StreamTitle='First Song';",
        "StreamTitle='Second \xC3\xA9 Song';",
    };
    const std::string audio = test_audio(20000);
    for (std::size_t metaint : {1, 7, 255, 1000, 16000}) {
        const std::string body = icy_body(audio, metaint, blocks);
        for (std::size_t piece : {1, 3, 100, 8192}) {
            for (std::size_t buffer : {1, 5, 8192}) {
                SCOPED_TRACE(::testing::Message() << metaint << "/" << piece << "/" << buffer);
                Drained d = drain(body, metaint, piece, buffer);
                ASSERT_FALSE(d.failure) << *d.failure;
                ASSERT_EQ(d.audio, audio);
                // Blocks stand only between stretches of audio, so there is one fewer than the
                // stretches. At metaint 16000 the 20000 bytes make two stretches and one block, so
                // only the first title is due; at 1000 there are 19 blocks and both are due.
                const std::size_t intervals = (audio.size() + metaint - 1) / metaint - 1;
                std::vector<std::string> want;
                if (intervals >= 1) want.push_back("First Song");
                // The second title first appears in the sixth block. The empty block and the one
                // without a title do not reset the current title, so "First Song" is not reported
                // again after them.
                if (intervals >= 6) want.push_back("Second \xC3\xA9 Song");
                EXPECT_EQ(d.titles, want);
            }
        }
    }
}

TEST(IcyStreamReader, ReadsNeverCrossTheInterval) {
    const std::string audio = test_audio(40000);
    Drained d = drain(icy_body(audio, 16000, {"StreamTitle='A';"}), 16000, 1 << 20, 8192);
    ASSERT_FALSE(d.failure);
    EXPECT_EQ(d.audio, audio);
    // Each 16000-byte interval is read as 8192 and then 7808, stopping short of a full buffer at
    // the block. The final 8000 bytes are what remains of 40000.
    EXPECT_EQ(d.reads, (std::vector<std::size_t>{8192, 7808, 8192, 7808, 8000}));
    EXPECT_EQ(d.titles, (std::vector<std::string>{"A"}));
}

// With an interval of 0 the blocks are passed through as part of the audio and no title is looked
// for.
TEST(IcyStreamReader, WithoutIntervalCopiesEverything) {
    const std::string body = icy_body(test_audio(5000), 100, {"StreamTitle='Hidden';"});
    Drained d = drain(body, 0, 777, 8192);
    EXPECT_EQ(d.audio, body);
    EXPECT_TRUE(d.titles.empty());
}

TEST(IcyStreamReader, StreamEndsAtBlocksAndFailsInsideThem) {
    const std::string audio = test_audio(64);
    // Ends exactly where a length byte is due: a clean end.
    Drained clean = drain(audio, 64, 10, 100);
    EXPECT_FALSE(clean.failure);
    EXPECT_EQ(clean.audio, audio);
    // Cut inside a block: the read fails after the audio before it.
    const std::string cut = audio + icy_block("StreamTitle='Cut short';").substr(0, 20);
    Drained broken = drain(cut, 64, 10, 100);
    ASSERT_TRUE(broken.failure);
    EXPECT_EQ(broken.audio, audio);
    EXPECT_TRUE(broken.titles.empty());
}

TEST(IcyTitle, ParsesTheStreamTitleField) {
    struct Case {
        std::string block;
        std::optional<std::string> title;
    };
    // A title ends at the first quote followed by a semicolon, or at the NUL padding if there is
    // none. The explicit length 29 keeps the NULs, which a plain literal conversion would drop.
    // Titles without a letter or digit give nullopt, and an invalid UTF-8 byte becomes U+FFFD.
    const Case cases[] = {
        {"StreamTitle='Artist - Song';StreamUrl='http://x';", "Artist - Song"},
        {"StreamTitle='  padded  ';", "padded"},
        {std::string("StreamTitle='No end quote\0\0\0", 29), "No end quote"},
        {"StreamTitle='Rock';n';Roll';", "Rock"},
        {"StreamTitle='';", std::nullopt},
        {"StreamTitle=' - ... !';", std::nullopt},
        {"StreamTitle='\xFF\xFE';", std::nullopt},
        {"StreamTitle='Caf\xE9 9';", "Caf\xEF\xBF\xBD 9"},
        {"StreamTitle='\xE2\x91\xA0';", "\xE2\x91\xA0"},  // a circled digit is numeric
        {"StreamUrl='x';", std::nullopt},
        {"streamtitle='lower';", std::nullopt},
        {std::string(64, '\0'), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_icy_title(c.block), c.title) << c.block;
}

}  // namespace
}  // namespace zunavo::radio
