#include "core/wal_index.h"

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstring>

namespace zunavo::db {

namespace {

// The shared index is mapped in pages of this size; its header is at the start of the first.
constexpr int kIndexPage = 32768;
// The header, kept twice one after the other: a writer writes the second copy, then the first;
// a reader that finds both alike read neither half-written.
constexpr size_t kHeaderBytes = 48;
// Where the header keeps the index's format version, the commit count, whether it was set up,
// and its checksum, which covers the bytes before it (pairs of native 32-bit words).
constexpr size_t kVersionAt = 0;
// The only format whose header is read here: SQLite's since 3.7.0 (the library is the system's,
// and a later one may lay the index out otherwise).
constexpr uint32_t kKnownVersion = 3007000;
constexpr size_t kChangeAt = 8;
constexpr size_t kInitAt = 12;
constexpr size_t kChecksumAt = 40;
// A writer changes the header in a few dozen instructions; a read that meets one tries again.
constexpr int kAttempts = 100;

using Header = std::array<unsigned char, kHeaderBytes>;

void copy_header(const volatile unsigned char* from, Header& to) {
    for (size_t i = 0; i < kHeaderBytes; ++i) to[i] = from[i];
}

uint32_t word_at(const Header& h, size_t at) {
    uint32_t w = 0;
    std::memcpy(&w, h.data() + at, sizeof w);
    return w;
}

bool checksum_holds(const Header& h) {
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    for (size_t at = 0; at < kChecksumAt; at += 8) {
        s1 += word_at(h, at) + s2;
        s2 += word_at(h, at + 4) + s1;
    }
    return s1 == word_at(h, kChecksumAt) && s2 == word_at(h, kChecksumAt + 4);
}

// The header as a reader that holds no lock reads it: two alike copies, set up, whose checksum
// holds. None when it cannot be read whole now.
std::optional<Header> read_header(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (db == nullptr ||
        sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
        file->pMethods->xShmMap == nullptr)
        return std::nullopt;
    // The page is mapped already (the connection has read the database): this only looks it up.
    void volatile* page = nullptr;
    if (file->pMethods->xShmMap(file, 0, kIndexPage, 0, &page) != SQLITE_OK || page == nullptr)
        return std::nullopt;
    const auto* bytes = static_cast<const volatile unsigned char*>(page);
    Header first{};
    Header second{};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        copy_header(bytes, first);
        std::atomic_thread_fence(std::memory_order_acquire);
        copy_header(bytes + kHeaderBytes, second);
        if (first == second && first[kInitAt] != 0 && checksum_holds(first)) return first;
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint32_t> wal_commit_number(Connection& conn) {
    return wal_commit_number(conn.raw());
}

std::optional<uint32_t> wal_commit_number(sqlite3* db) {
    const auto header = read_header(db);
    if (!header || word_at(*header, kVersionAt) != kKnownVersion) return std::nullopt;
    return word_at(*header, kChangeAt);
}

std::optional<bool> wal_index_known(Connection& conn) {
    const auto header = read_header(conn.raw());
    if (!header) return std::nullopt;
    return word_at(*header, kVersionAt) == kKnownVersion;
}

}  // namespace zunavo::db
