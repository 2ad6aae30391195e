#include "core/log_frame_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/db.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file opened through the layer, as the database library opens its files; closed at the end.
class LayerFile {
  public:
    // The file keeps the name it was opened with: it must live as long.
    LayerFile(std::string path, int kind) : path_(std::move(path)) {
        db::start_library();
        vfs_ = sqlite3_vfs_find(db::log_frame_vfs());
        memory_.resize(static_cast<size_t>(vfs_->szOsFile) / sizeof(std::max_align_t) + 1);
        file_ = reinterpret_cast<sqlite3_file*>(memory_.data());
        const int flags = kind | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        opened_ = vfs_->xOpen(vfs_, path_.c_str(), file_, flags, nullptr);
    }
    ~LayerFile() { close(); }
    LayerFile(const LayerFile&) = delete;
    LayerFile& operator=(const LayerFile&) = delete;

    int opened() const { return opened_; }
    int write(const std::string& bytes, sqlite3_int64 at) {
        return file_->pMethods->xWrite(file_, bytes.data(), static_cast<int>(bytes.size()), at);
    }
    std::string read(int size, sqlite3_int64 at) {
        std::string out(static_cast<size_t>(size), '\0');
        const int rc = file_->pMethods->xRead(file_, out.data(), size, at);
        return rc == SQLITE_OK ? out : "read failed: " + std::to_string(rc);
    }
    sqlite3_int64 size() {
        sqlite3_int64 n = -1;
        return file_->pMethods->xFileSize(file_, &n) == SQLITE_OK ? n : -1;
    }
    int truncate(sqlite3_int64 size) { return file_->pMethods->xTruncate(file_, size); }
    int sync() { return file_->pMethods->xSync(file_, SQLITE_SYNC_NORMAL); }
    int close() {
        if (file_ == nullptr || file_->pMethods == nullptr) return SQLITE_OK;
        const int rc = file_->pMethods->xClose(file_);
        file_ = nullptr;
        return rc;
    }

  private:
    std::string path_;
    sqlite3_vfs* vfs_ = nullptr;
    std::vector<std::max_align_t> memory_;
    sqlite3_file* file_ = nullptr;
    int opened_ = SQLITE_ERROR;
};

const std::string kHeader(24, 'h');  // a log frame's header
const std::string kPage(4096, 'p');  // and its page

// Whatever a log file holds back, every operation on it sees as written, and what reaches the
// disk is what was written, in place.
TEST(LogFrameVfs, HeldWritesAreSeenByEveryLaterOperation) {
    testing::TempDir dir;
    std::ofstream(dir / "library.db").put('\0');  // the log takes its mode from the database
    const fs::path log = dir / "library.db-wal";

    struct Case {
        const char* name;
        std::function<void(LayerFile&)> ops;
        std::string on_disk;  // after the file is closed
        // Checked through the file before it is closed (empty: nothing to check).
        std::function<void(LayerFile&)> check;
    } cases[] = {
        {"a frame: header, then its page",
         [](LayerFile& f) {
             ASSERT_EQ(f.write(kHeader, 32), SQLITE_OK);
             ASSERT_EQ(f.write(kPage, 56), SQLITE_OK);
         },
         std::string(32, '\0') + kHeader + kPage,
         [](LayerFile& f) { EXPECT_EQ(f.read(24, 32), kHeader); }},
        {"the log's header, a frame's header and its page",
         [](LayerFile& f) {
             ASSERT_EQ(f.write(std::string(32, 'w'), 0), SQLITE_OK);
             ASSERT_EQ(f.write(kHeader, 32), SQLITE_OK);
             ASSERT_EQ(f.write(kPage, 56), SQLITE_OK);
         },
         std::string(32, 'w') + kHeader + kPage, nullptr},
        {"a read of held bytes", [](LayerFile& f) { ASSERT_EQ(f.write(kHeader, 0), SQLITE_OK); },
         kHeader, [](LayerFile& f) { EXPECT_EQ(f.read(24, 0), kHeader); }},
        {"the size with held bytes",
         [](LayerFile& f) { ASSERT_EQ(f.write(kHeader, 100), SQLITE_OK); },
         std::string(100, '\0') + kHeader, [](LayerFile& f) { EXPECT_EQ(f.size(), 124); }},
        {"a write elsewhere after a held one",
         [](LayerFile& f) {
             ASSERT_EQ(f.write(kHeader, 0), SQLITE_OK);
             ASSERT_EQ(f.write(kPage, 4096), SQLITE_OK);
         },
         kHeader + std::string(4096 - 24, '\0') + kPage, nullptr},
        {"a write over held bytes",
         [](LayerFile& f) {
             ASSERT_EQ(f.write(kHeader, 0), SQLITE_OK);
             ASSERT_EQ(f.write("xyz", 4), SQLITE_OK);
             ASSERT_EQ(f.write(kPage, 30), SQLITE_OK);
         },
         std::string("hhhhxyz") + std::string(17, 'h') + std::string(6, '\0') + kPage, nullptr},
        {"two small writes past what is held together",
         [](LayerFile& f) {
             ASSERT_EQ(f.write(std::string(40, 'a'), 0), SQLITE_OK);
             ASSERT_EQ(f.write(std::string(40, 'b'), 40), SQLITE_OK);
         },
         std::string(40, 'a') + std::string(40, 'b'), nullptr},
        {"a cut below held bytes",
         [](LayerFile& f) {
             ASSERT_EQ(f.write(kPage, 0), SQLITE_OK);
             ASSERT_EQ(f.write(kHeader, 4096), SQLITE_OK);
             ASSERT_EQ(f.truncate(4100), SQLITE_OK);
         },
         kPage + "hhhh", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        LayerFile f(log.string(), SQLITE_OPEN_WAL);
        ASSERT_EQ(f.opened(), SQLITE_OK);
        c.ops(f);
        if (c.check) c.check(f);
        ASSERT_EQ(f.close(), SQLITE_OK);
        EXPECT_EQ(file_bytes(log), c.on_disk);
    }
}

// A sync puts held bytes in the file, where another reader finds them; only a log holds
// writes back: the database file's are in the file at once, for the other connections.
TEST(LogFrameVfs, OtherReadersFindWritesOnceSyncedOrAtOnceOutsideTheLog) {
    testing::TempDir dir;
    std::ofstream(dir / "library.db").put('\0');

    LayerFile log((dir / "library.db-wal").string(), SQLITE_OPEN_WAL);
    ASSERT_EQ(log.opened(), SQLITE_OK);
    ASSERT_EQ(log.write(kHeader, 0), SQLITE_OK);
    ASSERT_EQ(log.sync(), SQLITE_OK);
    EXPECT_EQ(file_bytes(dir / "library.db-wal"), kHeader);

    LayerFile main((dir / "other.db").string(), SQLITE_OPEN_MAIN_DB);
    ASSERT_EQ(main.opened(), SQLITE_OK);
    ASSERT_EQ(main.write(kHeader, 0), SQLITE_OK);
    EXPECT_EQ(file_bytes(dir / "other.db"), kHeader);
}

// Through the layer, a database in write-ahead mode with a second connection reading and
// copying the log as the first commits keeps every commit, across a reopening.
TEST(LogFrameVfs, CommitsSurviveReadersCheckpointsAndReopening) {
    testing::TempDir dir;
    const std::string path = (dir / "library.db").string();
    {
        auto writer = db::Connection::open(path);
        auto reader = db::Connection::open(path);
        ASSERT_TRUE(writer && reader);
        ASSERT_TRUE(
            writer->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL);"));
        for (int round = 0; round < 40; ++round) {
            ASSERT_TRUE(writer->exec("BEGIN"));
            for (int i = 0; i < 50; ++i)
                ASSERT_TRUE(writer->execute("INSERT INTO t (v) VALUES (?1)",
                                            {std::string(100 + i * 37 % 900, 'a' + round % 26)}));
            ASSERT_TRUE(writer->exec("COMMIT"));
            auto seen = reader->query_int("SELECT COUNT(*) FROM t");
            ASSERT_TRUE(seen);
            EXPECT_EQ(*seen, (round + 1) * 50);
            if (round % 3 == 0) {
                ASSERT_TRUE(reader->exec("PRAGMA wal_checkpoint(PASSIVE)"));
            }
        }
    }
    auto again = db::Connection::open(path);
    ASSERT_TRUE(again);
    auto check = again->query_value("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    EXPECT_EQ(std::get<std::string>(*check), "ok");
    auto rows = again->query_int("SELECT COUNT(*) FROM t WHERE length(v) >= 100");
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, 2000);
}

}  // namespace
}  // namespace zunavo
