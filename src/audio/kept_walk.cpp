/*
 * Packs what a walk found of a song's file into two values of its library row, and moves findings
 * between that row and the process's map. offer_kept_finding carries them from a row into the map;
 * walked_format_changes reads them back from the map, and keep_walked_finding merges new ones with
 * the kept ones and writes the row. A kept finding is used only when the size and modification
 * time it was stored with equal those of the file now, so each use asks the file system again.
 */
#include "audio/kept_walk.h"

#include <sys/stat.h>

#include <limits>
#include <utility>

#include "audio/playback_copy.h"

namespace zunavo {

namespace {

constexpr int64_t kNanos = 1'000'000'000;
// The low bits of the kept value; the nanoseconds above them.
constexpr int64_t kCut = 1;
// Each answer has a value bit and a known bit. The value bit is read only when its known bit is
// set, which keeps "no" apart from "not answered".
constexpr int64_t kCutKnown = 2;
constexpr int64_t kChanges = 4;
constexpr int64_t kChangesKnown = 8;
// Must cover the highest flag, 8, which is bit 3. Another width would move the nanoseconds and
// misread the values already kept.
constexpr int kFlagBits = 4;

struct Decoded {
    int64_t mtime_nsec = 0;
    WalkFinding finding;
};

// Undoes encode_walk. For 123, the shift gives 7 ns, and the low bits 8 + 2 + 1 say that cut is
// true and format_changes is known to be false. Negative values, or nanoseconds of a full second
// or more, are refused.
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

// A kept value is a first byte telling its layout, then the parts. One part: start and end (8
// bytes each), codec (1), sample rate (4), channels (1) and samples (8), little-endian. The
// first byte also keeps a file of no parts apart from none kept: SQLite binds an empty value as
// NULL.
constexpr uint8_t kPartsLayout = 1;
// The sum 8 + 8 + 1 + 4 + 1 + 8. decode_parts reads at the matching offsets 0, 8, 16, 17, 21 and
// 22, so the fields, their order and this size change only together, under another layout byte.
constexpr size_t kPartBytes = 30;

// Writes just the low `bytes` bytes and drops the rest, so the value must fit: 44100 (0xAC44) in
// four bytes becomes 44 AC 00 00.
void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t get(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    // Each byte is widened before the shift, since shifting an int by 32 or more is undefined. The
    // caller makes sure that `bytes` bytes can be read.
    for (int i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}

}  // namespace

std::optional<StreamKind> kept_stream_kind(const std::string& path) {
    const auto ext = lowercase_extension(path);
    if (!ext) return std::nullopt;
    if (*ext == "mp3") return StreamKind::Mpeg;
    if (*ext == "ogg" || *ext == "oga" || *ext == "opus") return StreamKind::Ogg;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> encode_parts(const std::vector<StreamPart>& parts) {
    if (parts.size() > kMostKeptParts) return std::nullopt;
    std::vector<uint8_t> out{kPartsLayout};
    out.reserve(1 + parts.size() * kPartBytes);
    for (const StreamPart& p : parts) {
        // The channel count has one byte; a larger one would be cut to another number, so the
        // whole list is refused.
        if (p.channels > 0xff) return std::nullopt;
        put(out, p.start, 8);
        put(out, p.end, 8);
        // The codec is kept as its number in PartCodec, so reordering the enum would change the
        // meaning of stored rows. decode_parts takes Other as the highest valid number.
        put(out, static_cast<uint64_t>(p.codec), 1);
        put(out, p.sample_rate, 4);
        put(out, p.channels, 1);
        put(out, p.samples, 8);
    }
    return out;
}

std::optional<std::vector<StreamPart>> decode_parts(const std::vector<uint8_t>& kept) {
    // The empty check comes first: front() needs an element, and size() - 1 would wrap round. Two
    // parts make 61 bytes, and 60 divides by 30; the layout byte alone is a valid list of no
    // parts.
    if (kept.empty() || kept.front() != kPartsLayout || (kept.size() - 1) % kPartBytes != 0 ||
        (kept.size() - 1) / kPartBytes > kMostKeptParts)
        return std::nullopt;
    std::vector<StreamPart> parts;
    parts.reserve((kept.size() - 1) / kPartBytes);
    for (size_t at = 1; at < kept.size(); at += kPartBytes) {
        const uint8_t* b = kept.data() + at;
        StreamPart p;
        p.start = get(b, 8);
        p.end = get(b + 8, 8);
        const uint64_t codec = get(b + 16, 1);
        p.sample_rate = static_cast<uint32_t>(get(b + 17, 4));
        p.channels = static_cast<unsigned>(get(b + 21, 1));
        p.samples = get(b + 22, 8);
        // The codec is checked as a number before it is cast. Parts must lie in file order without
        // overlap; one may start exactly where the last ended, and gaps are allowed. One bad part
        // refuses the whole value.
        if (codec > static_cast<uint64_t>(PartCodec::Other) || p.end < p.start ||
            (!parts.empty() && p.start < parts.back().end))
            return std::nullopt;
        p.codec = static_cast<PartCodec>(codec);
        parts.push_back(p);
    }
    return parts;
}

std::optional<int64_t> encode_walk(const WalkFinding& finding, FileStamp stamp) {
    if (stamp.mtime_ns < 0) return std::nullopt;
    // Only the part below a second is kept, as the row's file_mtime has the seconds:
    // 12'000'000'007 leaves 7, shifted to 112. A negative time was refused above because its
    // remainder would be negative too.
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
           conn.prepare("SELECT path, file_size, file_mtime, file_walk, file_parts FROM songs "
                        "WHERE id = ?1"));
    ZN_TRY_STATUS(st.bind_all({song_id}));
    ZN_TRY(bool row, st.step());
    // No such song is a success with an empty optional, apart from a query that failed.
    if (!row) return std::optional<SongFileRow>{};
    SongFileRow r;
    r.path = st.get_text(0);
    r.file_size = st.get_int(1);
    r.file_mtime = st.get_int(2);
    // NULL is kept apart from 0, which is a finding of its own: nanoseconds 0 and neither question
    // answered.
    if (!st.is_null(3)) r.file_walk = st.get_int(3);
    if (!st.is_null(4)) r.file_parts = st.get_blob(4);
    return std::optional<SongFileRow>{std::move(r)};
}

namespace {

// The kept finding and the stamp of the file it holds for, when the file is still that content.
std::optional<std::pair<WalkFinding, FileStamp>> holding_finding(const SongFileRow& row) {
    if (!row.file_walk) return std::nullopt;
    const auto kept = decode_walk(*row.file_walk);
    // The bound on the seconds keeps the product below from overflowing: the largest allowed,
    // 9223372035, still leaves room for 999'999'999 ns.
    if (!kept || row.file_size < 0 || row.file_mtime < 0 ||
        row.file_mtime > std::numeric_limits<int64_t>::max() / kNanos - 1)
        return std::nullopt;
    // Joins the row's whole seconds with the kept nanoseconds: 12 and 7 give 12'000'000'007,
    // comparable with a fresh stamp.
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

std::optional<WalkedChanges> walked_format_changes(const SongFileRow& row) {
    const auto kind = kept_stream_kind(row.path);
    const auto now = stamp_of_path(row.path);
    if (!kind || !now) return std::nullopt;
    const auto changes = format_findings().known(row.path, *now, *kind);
    if (!changes) return std::nullopt;
    // The parts stay empty when the map holds only the yes or no answer for this content.
    return WalkedChanges{*changes, format_findings().known_parts(row.path, *now, *kind)};
}

// The UPDATE repeats the size, time and file_walk as they were read, so a row rewritten meanwhile
// matches nothing. It compares file_walk with IS because = is never true for NULL, the state of a
// row without a finding.
Status keep_walked_finding(db::Connection& conn, int64_t song_id, const SongFileRow& row,
                           const WalkFinding& found,
                           const std::optional<std::vector<StreamPart>>& parts) {
    const auto now = stamp_of_path(row.path);
    // Only whole seconds are compared, since the row itself has no nanoseconds; those of `now` go
    // into the value written below. A file that differs is left alone and counts as success.
    if (!now || row.file_size < 0 || now->size != static_cast<uint64_t>(row.file_size) ||
        now->mtime_ns < 0 || now->mtime_ns / kNanos != row.file_mtime)
        return {};
    WalkFinding merged = found;
    // The parts are kept with the finding of the content they were found of, or not at all.
    std::optional<std::vector<uint8_t>> kept_parts = parts ? encode_parts(*parts) : std::nullopt;
    // New answers win and kept ones fill the gaps: a new format_changes joins a kept cut. Kept
    // parts are carried over only when no parts were passed and the format answer stays the same,
    // so they never stand beside an answer they were not found with.
    if (const auto kept = holding_finding(row)) {
        if (!merged.format_changes) merged.format_changes = kept->first.format_changes;
        if (!merged.cut) merged.cut = kept->first.cut;
        if (!parts && merged.format_changes == kept->first.format_changes)
            kept_parts = row.file_parts;
    }
    // Parts without a format answer would be of no use, as offer_kept_finding returns before it
    // reads them.
    if (!merged.format_changes) kept_parts.reset();
    const auto walk = encode_walk(merged, *now);
    if (!walk || (walk == row.file_walk && kept_parts == row.file_parts)) return {};
    // Only over the value read with the row: a scan that wrote the song meanwhile wins.
    return conn.execute(
        "UPDATE songs SET file_walk = ?1, file_parts = ?6 WHERE id = ?2 AND file_size = ?3 "
        "AND file_mtime = ?4 AND file_walk IS ?5",
        {*walk, song_id, row.file_size, row.file_mtime, db::optional_value(row.file_walk),
         db::optional_value(kept_parts)});
}

void offer_kept_finding(const SongFileRow& row) {
    const auto kind = kept_stream_kind(row.path);
    const auto holding = holding_finding(row);
    // Only the format answer goes into the map, which has no place for cut, so a finding with cut
    // alone offers nothing.
    if (!kind || !holding || !holding->first.format_changes) return;
    const bool changes = *holding->first.format_changes;
    // Parts that are absent or do not decode do not hold back the answer: it is remembered alone,
    // and stream_parts_of walks the file if the map has no parts for it.
    const auto parts = row.file_parts ? decode_parts(*row.file_parts) : std::nullopt;
    if (parts)
        format_findings().remember_parts(row.path, holding->second, *kind, changes, *parts);
    else
        format_findings().remember(row.path, holding->second, *kind, changes);
}

}  // namespace zunavo
