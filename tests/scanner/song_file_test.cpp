// A song file read through its kept head and tail: every range gives the file's own bytes,
// whichever part of the file holds it and in whatever order ranges are asked for.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "scanner/song_file.h"
#include "scanner_fixtures.h"

namespace zunavo::scanner {
namespace {

using zunavo::testing::TempDir;
using zunavo::testing::write_file;

constexpr size_t kHead = SongFile::kHeadBytes;
constexpr size_t kTail = SongFile::kTailBytes;

// Bytes that differ from their neighbours, so that a range read from the wrong place shows.
std::string content(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return out;
}

std::string read_range(SongFile& file, uint64_t pos, size_t n) {
    std::string out(n, '\0');
    out.resize(file.read(pos, reinterpret_cast<uint8_t*>(out.data()), n));
    return out;
}

TEST(SongFile, EveryRangeGivesTheFilesBytes) {
    TempDir dir;
    const std::vector<size_t> sizes = {0,
                                       1,
                                       kHead - 1,
                                       kHead,
                                       kHead + 1,
                                       kHead + 9,
                                       kHead + kTail - 1,
                                       kHead + kTail,
                                       kHead + kTail + 3,
                                       3 * kHead + 17};
    for (const size_t size : sizes) {
        SCOPED_TRACE(fmt::format("size {}", size));
        const std::string bytes = content(size);
        const auto path = dir / fmt::format("s{}.mp3", size);
        write_file(path, bytes);
        auto file = SongFile::open(path.string());
        ASSERT_TRUE(file) << file.error().text();
        EXPECT_EQ(file->size(), size);

        // (position, length): the start, across the head's end, the middle, across the tail's
        // start, the tail, the last bytes, past the end; the tail before the head as well.
        const uint64_t tail_start = size > kTail ? size - kTail : 0;
        const std::vector<std::pair<uint64_t, size_t>> ranges = {
            {size > 4 ? size - 4 : 0, 4},
            {0, 10},
            {0, size},
            {kHead - 3, 6},
            {kHead + 5, 100},
            {tail_start > 2 ? tail_start - 2 : 0, 8},
            {tail_start, kTail},
            {tail_start + 1, 5},
            {size > 128 ? size - 128 : 0, 128},
            {size, 10},
            {size + 5, 1},
            {size > 3 ? size - 3 : 0, 64},
        };
        for (const auto& [pos, n] : ranges) {
            SCOPED_TRACE(fmt::format("at {} for {}", pos, n));
            const std::string want = pos < size ? bytes.substr(pos, n) : std::string();
            EXPECT_EQ(read_range(*file, pos, n), want);
        }
    }
}

TEST(SongFile, StreamReadsSeeksAndStopsAtTheEnd) {
    TempDir dir;
    const size_t size = 2 * kHead + 100;
    const std::string bytes = content(size);
    write_file(dir / "a.flac", bytes);
    auto file = SongFile::open((dir / "a.flac").string());
    ASSERT_TRUE(file);
    SongFileStream stream(*file);
    EXPECT_EQ(stream.length(), static_cast<long>(size));
    EXPECT_TRUE(stream.readOnly());

    const auto block = [](const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); };
    EXPECT_EQ(block(stream.readBlock(16)), bytes.substr(0, 16));
    EXPECT_EQ(stream.tell(), 16);
    stream.seek(kHead - 8, TagLib::IOStream::Current);
    EXPECT_EQ(block(stream.readBlock(32)), bytes.substr(kHead + 8, 32));
    stream.seek(-128, TagLib::IOStream::End);
    EXPECT_EQ(block(stream.readBlock(1024)), bytes.substr(size - 128));
    EXPECT_EQ(stream.tell(), static_cast<long>(size));
    EXPECT_TRUE(stream.readBlock(10).isEmpty());
    stream.seek(-5, TagLib::IOStream::Beginning);
    EXPECT_EQ(stream.tell(), 0);
}

// Reads end where the file ended when it was opened; a file cut short meanwhile gives what
// is left, and opening a folder fails.
TEST(SongFile, ChangedAfterOpeningAndNotAFile) {
    TempDir dir;
    const std::string bytes = content(4 * kHead);
    write_file(dir / "c.mp3", bytes);
    auto file = SongFile::open((dir / "c.mp3").string());
    ASSERT_TRUE(file);
    write_file(dir / "c.mp3", bytes.substr(0, 2 * kHead));
    EXPECT_EQ(read_range(*file, 0, 16), bytes.substr(0, 16));
    EXPECT_EQ(read_range(*file, 2 * kHead - 10, 100), bytes.substr(2 * kHead - 10, 10));
    EXPECT_EQ(read_range(*file, 3 * kHead, 10), "");

    write_file(dir / "d.mp3", bytes.substr(0, 100));
    auto grown = SongFile::open((dir / "d.mp3").string());
    ASSERT_TRUE(grown);
    write_file(dir / "d.mp3", bytes);
    EXPECT_EQ(read_range(*grown, 90, 100), bytes.substr(90, 10));

    EXPECT_FALSE(SongFile::open(dir.path().string()));
}

}  // namespace
}  // namespace zunavo::scanner
