#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstring>

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/commit_signal.h"
#include "core/schema.h"
#include "core/wal_index.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

using testing::TempDir;

// `commits` commits of 60 rows of about a page each, into table t (x BLOB).
void write_pages(db::Connection& conn, int commits) {
    for (int i = 0; i < commits; ++i)
        ASSERT_TRUE(
            conn.exec("INSERT INTO t SELECT zeroblob(4000) FROM (SELECT 1 UNION ALL "
                      "SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT "
                      "5 UNION ALL SELECT 6) CROSS JOIN (SELECT 1 UNION ALL SELECT 2 "
                      "UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 UNION "
                      "ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL "
                      "SELECT 9 UNION ALL SELECT 10)"));
}

// A library file with a table t (x BLOB), on a connection that reports its commits.
class CommitReports : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_library_db(path);
        ASSERT_TRUE(opened);
        conn.emplace(std::move(opened).value());
        report_commits(*conn, signal);
        ASSERT_TRUE(conn->exec("CREATE TABLE t (x BLOB)"));
        start = signal->count();
    }

    TempDir dir;
    const std::string path = (dir / "library.db").string();
    std::optional<db::Connection> conn;
    std::shared_ptr<CommitSignal> signal = std::make_shared<CommitSignal>();
    uint64_t start = 0;
};

// Commits are counted once each, rolled-back work and reads not at all, and the WAL file is
// still checkpointed: the hook that reports commits is the one SQLite's automatic checkpoint
// uses, so without the hook's own checkpoint the file would grow with every write.
TEST_F(CommitReports, CountsCommitsAndKeepsTheWalCheckpointed) {
    struct Case {
        const char* label;
        const char* sql;
        uint64_t commits;
    } cases[] = {
        {"one insert", "INSERT INTO t VALUES (zeroblob(100))", 1},
        {"a transaction of three",
         "BEGIN; INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); "
         "INSERT INTO t VALUES (3); COMMIT",
         1},
        {"a rolled-back transaction", "BEGIN; INSERT INTO t VALUES (4); ROLLBACK", 0},
        {"a read", "SELECT COUNT(*) FROM t", 0},
    };
    uint64_t expected = start;
    for (const auto& c : cases) {
        ASSERT_TRUE(conn->exec(c.sql)) << c.label;
        expected += c.commits;
        EXPECT_EQ(signal->count(), expected) << c.label;
    }

    // About 12,000 pages written in 200 commits; SQLite checkpoints at 1,000 WAL frames.
    write_pages(*conn, 200);
    EXPECT_EQ(signal->count(), expected + 200);
    const auto wal_size = std::filesystem::file_size(path + "-wal");
    EXPECT_LT(wal_size, 2000u * 4096u) << "the WAL was not checkpointed";
}

// Deferred, the commits leave the log to grow (and are still reported); once the deferral
// ends, the next commit checkpoints the whole log, and the one after starts it again from its
// beginning, cut back to the connection's size limit.
TEST_F(CommitReports, DeferredCheckpointsLeaveTheLogToGrowUntilTheDeferralEnds) {
    const auto wal = path + "-wal";
    ASSERT_TRUE(conn->exec("PRAGMA journal_size_limit = 1048576"));

    defer_checkpoints(*conn, true);
    write_pages(*conn, 100);
    EXPECT_EQ(signal->count(), start + 100);
    EXPECT_GT(std::filesystem::file_size(wal), 5000u * 4096u) << "the WAL was checkpointed";

    defer_checkpoints(*conn, false);
    ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (2)"));
    EXPECT_LE(std::filesystem::file_size(wal), 1048576u);
    // No write was lost with the log's old frames.
    auto other = open_library_db(path);
    ASSERT_TRUE(other);
    EXPECT_EQ(*other->query_int("SELECT COUNT(*) FROM t"), 100 * 60 + 2);
}

// Commits of another program (here a connection that does not report, which commits as
// another process's would) are told apart from this process's own, also when the two come in
// the same moment, either one first, and when another program commits after one of this
// process's commits and before its hook has run. What another program does without
// committing (a read, a write it rolls back or that wrote nothing, folding the log into the
// file, which starts the log afresh) is no commit.
TEST_F(CommitReports, TellsOtherProgramsCommitsFromOwnOnes) {
    auto second = open_library_db(path);
    ASSERT_TRUE(second);
    report_commits(*second, signal);  // another connection of this process
    auto elsewhere = open_library_db(path);
    ASSERT_TRUE(elsewhere);
    ASSERT_TRUE(signal->follow_other_programs(path));
    const auto own = [&] { ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)")); };
    const auto own_second = [&] { ASSERT_TRUE(second->exec("INSERT INTO t VALUES (2)")); };
    const auto other = [&] { ASSERT_TRUE(elsewhere->exec("INSERT INTO t VALUES (3)")); };
    const auto read = [&] { ASSERT_TRUE(elsewhere->query_int("SELECT COUNT(*) FROM t")); };
    const auto other_sql = [&](const char* sql) {
        return [&, sql] { ASSERT_TRUE(elsewhere->exec(sql)); };
    };
    const auto fold = [&] {
        const auto folded = db::checkpoint_into_file(*elsewhere);
        ASSERT_TRUE(folded && *folded);
    };
    // Another program commits right after this process's commit, before its hook runs.
    const auto other_before_own_hook = [&] {
        bool once = false;
        signal->after_commit_for_test([&] {
            if (!std::exchange(once, true)) other();
        });
        own();
        signal->after_commit_for_test(nullptr);
        ASSERT_TRUE(once);
    };
    struct Case {
        const char* label;
        std::vector<std::function<void()>> steps;
        bool others;
    } cases[] = {
        {"nothing", {}, false},
        {"commits of this process's connections", {own, own_second, own}, false},
        {"a transaction of this process",
         {[&] {
             ASSERT_TRUE(
                 conn->exec("BEGIN; INSERT INTO t VALUES (4); INSERT INTO t VALUES (5); "
                            "COMMIT"));
         }},
         false},
        {"another program's read", {read}, false},
        {"another program's commit", {other}, true},
        {"another program's commit, then this process's", {other, own, own_second}, true},
        {"this process's commit, then another program's", {own, other}, true},
        {"another program's commit between two of this process", {own, other, own}, true},
        {"another program's commit between this process's commit and its hook",
         {other_before_own_hook},
         true},
        {"the same, between commits of this process",
         {own, other_before_own_hook, own_second},
         true},
        {"another program's rolled-back write",
         {other_sql("BEGIN; INSERT INTO t VALUES (6); ROLLBACK")},
         false},
        {"another program's write that wrote nothing",
         {other_sql("BEGIN IMMEDIATE; COMMIT")},
         false},
        {"this process's write that wrote nothing",
         {[&] { ASSERT_TRUE(conn->exec("BEGIN IMMEDIATE; COMMIT")); }},
         false},
        {"this process's write that wrote nothing, then another program's commit",
         {[&] { ASSERT_TRUE(conn->exec("BEGIN IMMEDIATE; COMMIT")); }, other},
         true},
        {"another program folding the log into the file", {own, fold}, false},
        {"another program's commit after the log was folded", {own, fold, other}, true},
    };
    for (const auto& c : cases) {
        for (const auto& step : c.steps) step();
        EXPECT_EQ(signal->take_other_programs_commits(), c.others) << c.label;
        // Told once.
        EXPECT_FALSE(signal->take_other_programs_commits()) << c.label;
    }
}

// The log's shared index is read only when its header is of the format known here: the library
// is the system's SQLite, and a header of another version is not read as if it were laid out
// the same. The following then reads SQLite's data version instead.
TEST_F(CommitReports, AnIndexOfAnotherFormatIsNotRead) {
    ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)"));
    const auto number = db::wal_commit_number(*conn);
    ASSERT_TRUE(number);
    EXPECT_EQ(db::wal_index_known(*conn), true);
    sqlite3_file* file = nullptr;
    ASSERT_EQ(sqlite3_file_control(conn->raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file),
              SQLITE_OK);
    void volatile* page = nullptr;
    ASSERT_EQ(file->pMethods->xShmMap(file, 0, 32768, 0, &page), SQLITE_OK);
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(page));
    // Both copies of the header with another version word, and a checksum that holds for it.
    std::array<unsigned char, 96> kept{};
    std::memcpy(kept.data(), bytes, kept.size());
    std::array<uint32_t, 12> words{};
    std::memcpy(words.data(), bytes, 48);
    words[0] = 3007001;
    uint32_t s1 = 0, s2 = 0;
    for (size_t i = 0; i < 10; i += 2) {
        s1 += words[i] + s2;
        s2 += words[i + 1] + s1;
    }
    words[10] = s1;
    words[11] = s2;
    std::memcpy(bytes, words.data(), 48);
    std::memcpy(bytes + 48, words.data(), 48);
    const auto other_format = db::wal_commit_number(*conn);
    const auto known = db::wal_index_known(*conn);
    std::memcpy(bytes, kept.data(), kept.size());
    EXPECT_FALSE(other_format) << *other_format;
    EXPECT_EQ(known, false);
    EXPECT_EQ(db::wal_commit_number(*conn), number);
}

// Following by the data version tells another program's commits from this process's own too.
TEST_F(CommitReports, TheDataVersionStandsInForTheIndex) {
    auto elsewhere = open_library_db(path);
    ASSERT_TRUE(elsewhere);
    ASSERT_TRUE(signal->follow_other_programs(path, true));
    const auto own = [&] { ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)")); };
    const auto other = [&] { ASSERT_TRUE(elsewhere->exec("INSERT INTO t VALUES (3)")); };
    struct Case {
        const char* label;
        std::vector<std::function<void()>> steps;
        bool others;
    } cases[] = {
        {"nothing", {}, false},
        {"commits of this process", {own, own}, false},
        {"another program's commit", {other}, true},
        {"another program's commit, then this process's", {other, own}, true},
        {"this process's commit, then another program's", {own, other}, true},
        {"another program's commit between two of this process", {own, other, own}, true},
    };
    for (const auto& c : cases) {
        for (const auto& step : c.steps) step();
        EXPECT_EQ(signal->take_other_programs_commits(), c.others) << c.label;
        EXPECT_FALSE(signal->take_other_programs_commits()) << c.label;
    }
}

}  // namespace
}  // namespace zunavo
