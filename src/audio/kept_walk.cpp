#include "audio/kept_walk.h"

#include <sys/stat.h>

#include <limits>
#include <utility>

namespace zunavo {

namespace {

constexpr int64_t kNanos = 1'000'000'000;
// The low bits of the kept value; the nanoseconds above them.
constexpr int64_t kCut = 1;
constexpr int64_t kCutKnown = 2;
constexpr int64_t kChanges = 4;
constexpr int64_t kChangesKnown = 8;
constexpr int kFlagBits = 4;

struct Decoded {
    int64_t mtime_nsec = 0;
    WalkFinding finding;
};

std::optional<Decoded> decode_walk(int64_t kept) {
    const int64_t nsec = kept >> kFlagBits;
    if (kept < 0 || nsec >= kNanos) return std::nullopt;
    Decoded d;
    d.mtime_nsec = nsec;
    if ((kept & kCutKnown) != 0) d.finding.cut = (kept & kCut) != 0;
    if ((kept & kChangesKnown) != 0) d.finding.format_changes = (kept & kChanges) != 0;
    return d;
}

// The stamp of the file at `path` now, links followed as the scan opens them.
std::optional<FileStamp> stamp_of_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<uint64_t>(st.st_size),
                     int64_t{st.st_mtim.tv_sec} * kNanos + st.st_mtim.tv_nsec};
}

}  // namespace

std::optional<int64_t> encode_walk(const WalkFinding& finding, FileStamp stamp) {
    if (stamp.mtime_ns < 0) return std::nullopt;
    int64_t kept = (stamp.mtime_ns % kNanos) << kFlagBits;
    if (finding.cut) {
        kept |= kCutKnown;
        if (*finding.cut) kept |= kCut;
    }
    if (finding.format_changes) {
        kept |= kChangesKnown;
        if (*finding.format_changes) kept |= kChanges;
    }
    return kept;
}

Result<std::optional<SongFileRow>> song_file_row(db::Connection& conn, int64_t song_id) {
    ZN_TRY(auto st,
           conn.prepare("SELECT path, file_size, file_mtime, file_walk FROM songs WHERE id = ?1"));
    ZN_TRY_STATUS(st.bind_all({song_id}));
    ZN_TRY(bool row, st.step());
    if (!row) return std::optional<SongFileRow>{};
    SongFileRow r;
    r.path = st.get_text(0);
    r.file_size = st.get_int(1);
    r.file_mtime = st.get_int(2);
    if (!st.is_null(3)) r.file_walk = st.get_int(3);
    return std::optional<SongFileRow>{std::move(r)};
}

namespace {

// The kept finding and the stamp of the file it holds for, when the file is still that content.
std::optional<std::pair<WalkFinding, FileStamp>> holding_finding(const SongFileRow& row) {
    if (!row.file_walk) return std::nullopt;
    const auto kept = decode_walk(*row.file_walk);
    if (!kept || row.file_size < 0 || row.file_mtime < 0 ||
        row.file_mtime > std::numeric_limits<int64_t>::max() / kNanos - 1)
        return std::nullopt;
    const FileStamp found{static_cast<uint64_t>(row.file_size),
                          row.file_mtime * kNanos + kept->mtime_nsec};
    const auto now = stamp_of_path(row.path);
    if (!now || *now != found) return std::nullopt;
    return std::pair{kept->finding, found};
}

}  // namespace

std::optional<WalkFinding> current_finding(const SongFileRow& row) {
    const auto holding = holding_finding(row);
    if (!holding) return std::nullopt;
    return holding->first;
}

std::optional<bool> walked_format_changes(const SongFileRow& row) {
    const auto now = stamp_of_path(row.path);
    if (!now) return std::nullopt;
    return format_findings().known(row.path, *now, StreamKind::Mpeg);
}

Status keep_walked_finding(db::Connection& conn, int64_t song_id, const SongFileRow& row,
                           const WalkFinding& found) {
    const auto now = stamp_of_path(row.path);
    if (!now || row.file_size < 0 || now->size != static_cast<uint64_t>(row.file_size) ||
        now->mtime_ns < 0 || now->mtime_ns / kNanos != row.file_mtime)
        return {};
    WalkFinding merged = found;
    if (const auto kept = holding_finding(row)) {
        if (!merged.format_changes) merged.format_changes = kept->first.format_changes;
        if (!merged.cut) merged.cut = kept->first.cut;
    }
    const auto walk = encode_walk(merged, *now);
    if (!walk || walk == row.file_walk) return {};
    // Only over the value read with the row: a scan that wrote the song meanwhile wins.
    return conn.execute(
        "UPDATE songs SET file_walk = ?1 WHERE id = ?2 AND file_size = ?3 AND file_mtime = ?4 "
        "AND file_walk IS ?5",
        {*walk, song_id, row.file_size, row.file_mtime, db::optional_value(row.file_walk)});
}

void offer_kept_finding(const SongFileRow& row) {
    const auto holding = holding_finding(row);
    if (!holding || !holding->first.format_changes) return;
    format_findings().remember(row.path, holding->second, StreamKind::Mpeg,
                               *holding->first.format_changes);
}

}  // namespace zunavo
