// The log copier beside a writer that commits without checkpointing: every commit it was told
// of is in the database file itself once it is gone, and the database stays whole meanwhile.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/schema.h"
#include "scanner/log_copier.h"
#include "scanner_fixtures.h"

namespace zunavo::scanner {
namespace {

using zunavo::testing::count;
using zunavo::testing::TempDir;
namespace fs = std::filesystem;

db::Connection open_db(const fs::path& file) {
    auto conn = open_library_db(file.string());
    EXPECT_TRUE(conn) << conn.error().text();
    return std::move(conn).value();
}

// A writer that leaves checkpoints to others, its table t already in the database file.
db::Connection open_writer(const fs::path& file) {
    auto writer = open_db(file);
    EXPECT_TRUE(writer.exec("PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (x TEXT NOT NULL);"));
    EXPECT_TRUE(writer.exec("PRAGMA wal_checkpoint(TRUNCATE);"));
    return writer;
}

// The rows of table t as the database file alone holds them, without its log: a copy of the
// file opened on its own.
int64_t rows_in_file(const fs::path& db, const fs::path& copy) {
    fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
    auto conn = open_db(copy);
    return count(conn, "SELECT COUNT(*) FROM t");
}

TEST(LogCopier, CommitsReachTheDatabaseFileWhileTheWriterGoesOn) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    auto writer = open_writer(file);
    ASSERT_EQ(rows_in_file(file, dir / "before.db"), 0);

    constexpr int kCommits = 120, kRows = 40;
    {
        LogCopier copier(open_db(file));
        for (int c = 0; c < kCommits; ++c) {
            auto tx = db::Transaction::begin(writer);
            ASSERT_TRUE(tx);
            for (int r = 0; r < kRows; ++r)
                ASSERT_TRUE(writer.execute("INSERT INTO t (x) VALUES (?1)",
                                           {std::string(200, static_cast<char>('a' + r % 26))}));
            ASSERT_TRUE(tx->commit());
            copier.committed();
        }
    }
    EXPECT_EQ(count(writer, "SELECT COUNT(*) FROM t"), kCommits * kRows);
    EXPECT_EQ(zunavo::testing::text(writer, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(rows_in_file(file, dir / "after.db"), kCommits * kRows);

    // The writer goes on after the copier: its log starts over and its rows are kept.
    ASSERT_TRUE(writer.execute("INSERT INTO t (x) VALUES ('last')"));
    auto reader = open_db(file);
    EXPECT_EQ(count(reader, "SELECT COUNT(*) FROM t"), kCommits * kRows + 1);
}

// Told of nothing, it leaves at once.
TEST(LogCopier, LeavesWithoutCommits) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    auto writer = open_writer(file);
    ASSERT_TRUE(writer.execute("INSERT INTO t (x) VALUES ('kept in the log')"));
    { LogCopier copier(open_db(file)); }
    EXPECT_EQ(count(writer, "SELECT COUNT(*) FROM t"), 1);
}

}  // namespace
}  // namespace zunavo::scanner
