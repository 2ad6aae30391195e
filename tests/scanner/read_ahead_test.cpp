// Reading files ahead of the writer: every chunk whole and in order, whatever the number of
// pool threads (none to spare included) and whether the chunks' rooms are handed back for
// reuse, a stop in the middle, and leaving before the end.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <fmt/format.h>

#include "scanner/import.h"
#include "scanner/read_ahead.h"
#include "scanner_fixtures.h"

namespace zunavo::scanner {
namespace {

using zunavo::testing::TempDir;
using zunavo::testing::write_file;
namespace fs = std::filesystem;

// Files the reader cannot parse: each one's title is its own file name ("f0007").
struct Files {
    TempDir dir;
    std::vector<ImportItem> items;
    std::vector<std::string> folders{dir.path().string()};
    ArtworkContext ctx{dir.path() / "artwork"};

    explicit Files(int n) {
        for (int i = 0; i < n; ++i) {
            const fs::path p = dir.path() / fmt::format("f{:04}.mp3", i);
            write_file(p, "not audio");
            items.push_back({p.string(), std::nullopt});
        }
    }
};

TEST(ReadAhead, EveryChunkWholeAndInOrderOnAnyPool) {
    Files files(103);
    for (const bool hand_back : {false, true})
        for (const int threads : {1, 2, 8}) {
            SCOPED_TRACE(fmt::format("{} threads, handed back: {}", threads, hand_back));
            tbb::task_arena arena(threads);
            arena.execute([&] {
                // Chunks of 10 with a window of 2: the last chunk is short.
                ReadAhead reader(files.items, files.folders, files.ctx, 10, 2, {});
                ASSERT_EQ(reader.chunks(), 11u);
                size_t next = 0;
                for (size_t c = 0; c < reader.chunks(); ++c) {
                    auto songs = reader.take(c);
                    ASSERT_EQ(songs.size(), c == 10 ? 3u : 10u);
                    for (const auto& read : songs)
                        EXPECT_EQ(read.song.title, fmt::format("f{:04}", next++));
                    // A room handed back holds these songs until later reads replace them.
                    if (hand_back) reader.discard(std::move(songs));
                }
                EXPECT_EQ(next, 103u);
            });
        }
}

TEST(ReadAhead, StopInTheMiddleAndLeavingEarly) {
    Files files(60);
    std::stop_source stop;
    {
        ReadAhead reader(files.items, files.folders, files.ctx, 10, 1, stop.get_token());
        auto first = reader.take(0);
        EXPECT_EQ(first.front().song.title, "f0000");
        reader.discard(std::move(first));
        stop.request_stop();
        // A window of one chunk held the reads to the first: the files after it are left
        // unread (default songs, also in the first chunk's room handed back), and every chunk
        // still comes.
        for (size_t c = 1; c < reader.chunks(); ++c) {
            auto songs = reader.take(c);
            ASSERT_EQ(songs.size(), 10u);
            for (const auto& read : songs) EXPECT_EQ(read.song.title, "");
            reader.discard(std::move(songs));
        }
    }
    // Leaving after one chunk waits for the reads under way and returns.
    ReadAhead reader(files.items, files.folders, files.ctx, 10, 3, {});
    EXPECT_EQ(reader.take(0).back().song.title, "f0009");
}

}  // namespace
}  // namespace zunavo::scanner
