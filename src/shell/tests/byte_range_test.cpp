/*
 * Checks how a "part=start-end" query becomes a byte range and how a device then serves such a
 * range of an open file. In both, the end is exclusive: the query parser is given the file's size
 * as the upper limit, and the device counts size and position from the range's start.
 */
#include "shell/byte_range.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace zunavo::shell {
namespace {

TEST(RequestedByteRange, OnlyARangeWithinTheFile) {
    constexpr uint64_t kSize = 1000;
    using Range = std::optional<std::pair<uint64_t, uint64_t>>;
    const struct {
        const char* query;
        // The end may equal the size, so 999-1000 is the last byte alone; no value means the query
        // was refused.
        Range range;
    } cases[] = {
        {"part=0-1000", std::pair<uint64_t, uint64_t>{0, 1000}},
        {"part=417-834", std::pair<uint64_t, uint64_t>{417, 834}},
        {"part=999-1000", std::pair<uint64_t, uint64_t>{999, 1000}},
        {"part=0-1001", std::nullopt},   // past the file's end
        {"part=500-500", std::nullopt},  // empty
        {"part=600-500", std::nullopt},  // backwards
        {"part=-5-100", std::nullopt},   // a sign
        {"part=+5-100", std::nullopt},
        {"part= 5-100", std::nullopt},
        {"part=5-", std::nullopt},
        {"part=5", std::nullopt},
        {"part=0x10-100", std::nullopt},
        {"part=0-18446744073709551616", std::nullopt},  // more than 64 bits
        {"part=0-100&size=256", std::nullopt},          // anything besides
        {"size=256", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(requested_byte_range(QString::fromLatin1(c.query), kSize), c.range);
    }
}

// The device reads only the range, from its own start, wherever it is sought to.
TEST(FileRangeDevice, ReadsOnlyItsRange) {
    zunavo::testing::TempDir dir;
    const std::string bytes = "0123456789abcdefghij";
    const auto file = dir.path() / "song.mp3";
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // Closing flushes the buffered bytes, so the descriptor opened below sees all 20.
        std::fclose(f);
    }
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // Offsets 5 to 11 are served, 12 - 5 = 7 bytes.
    FileRangeDevice part(std::move(fd), 5, 12, nullptr);
    ASSERT_TRUE(part.open(QIODevice::ReadOnly));
    EXPECT_EQ(part.size(), 7);
    EXPECT_EQ(part.readAll().toStdString(), "56789ab");
    // Position 4 in the device is offset 9 in the file, so asking for 100 bytes yields only the
    // three left before 12.
    ASSERT_TRUE(part.seek(4));
    EXPECT_EQ(part.read(100).toStdString(), "9ab");
    EXPECT_TRUE(part.atEnd());
}

}  // namespace
}  // namespace zunavo::shell
