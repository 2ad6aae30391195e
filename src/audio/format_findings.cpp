/*
 * Answers whether a file changes format, and what its parts are, from a map in memory, and walks
 * the file only when the map has no entry for its present content. The two functions at the end
 * open the file, take its stamp from the open descriptor, look up, walk on a miss, and store the
 * result under that stamp. The map's mutex is held for each look-up or store but not during a
 * walk, so two threads that miss together both walk.
 */
#include "audio/format_findings.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/file_read.h"

namespace zunavo {

std::optional<FileStamp> stamp_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    // The seconds are widened before the multiplication, so a narrower time_t cannot overflow in
    // it: 12 s and 7 ns give 12'000'000'007.
    return FileStamp{static_cast<uint64_t>(st.st_size),
                     int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void FormatFindings::remember(const std::string& path, FileStamp stamp, StreamKind kind,
                              bool changes) {
    std::lock_guard lock(mutex_);
    // What is told again of the same content keeps the parts a walk already found of it.
    const auto found = findings_.find(path);
    if (found != findings_.end() && found->second.stamp == stamp && found->second.kind == kind &&
        found->second.changes == changes)
        return;
    // A new stamp, kind or answer replaces the whole entry, its parts included, so known_parts has
    // nothing to give until remember_parts is called.
    findings_.insert_or_assign(path, Finding{stamp, kind, changes});
}

std::optional<bool> FormatFindings::known(const std::string& path, FileStamp stamp,
                                          StreamKind kind) const {
    std::lock_guard lock(mutex_);
    const auto found = findings_.find(path);
    if (found == findings_.end() || found->second.stamp != stamp || found->second.kind != kind)
        return std::nullopt;
    return found->second.changes;
}

void FormatFindings::remember_parts(const std::string& path, FileStamp stamp, StreamKind kind,
                                    bool changes, std::vector<StreamPart> parts) {
    std::lock_guard lock(mutex_);
    findings_.insert_or_assign(path, Finding{stamp, kind, changes, std::move(parts)});
}

std::optional<std::vector<StreamPart>> FormatFindings::known_parts(const std::string& path,
                                                                   FileStamp stamp,
                                                                   StreamKind kind) const {
    std::lock_guard lock(mutex_);
    const auto found = findings_.find(path);
    if (found == findings_.end() || found->second.stamp != stamp || found->second.kind != kind)
        return std::nullopt;
    // Empty optional and empty list differ: the first means no parts were stored and leads
    // stream_parts_of to walk, the second is a walk's result and is returned as it is.
    return found->second.parts;
}

FormatFindings& format_findings() {
    static FormatFindings findings;
    return findings;
}

bool format_changes_of(const std::string& path, StreamKind kind) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return false;
    // Taken before the walk, so that a finding is never filed under a stamp newer than the bytes
    // it was read from. Without a stamp the walk still runs, but nothing is remembered.
    const auto stamp = stamp_of(file->fd());
    if (stamp)
        if (const auto known = format_findings().known(path, *stamp, kind)) return *known;
    FdSource source(file->fd(), file->size());
    const bool changes = stream_format_changes(source, kind, 256 * 1024);
    if (stamp) format_findings().remember(path, *stamp, kind, changes);
    return changes;
}

std::vector<StreamPart> stream_parts_of(const std::string& path, StreamKind kind) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return {};
    const auto stamp = stamp_of(file->fd());
    if (stamp)
        if (auto known = format_findings().known_parts(path, *stamp, kind))
            return std::move(*known);
    FdSource source(file->fd(), file->size());
    std::vector<StreamPart> parts = stream_parts(source, kind, 256 * 1024);
    if (stamp) {
        // Two links of one format in an Ogg chain are two parts but no change, so the formats are
        // compared, not the parts counted. An empty list gives false.
        const bool differ = std::any_of(parts.begin(), parts.end(), [&](const StreamPart& p) {
            return p.codec != parts.front().codec || p.sample_rate != parts.front().sample_rate ||
                   p.channels != parts.front().channels;
        });
        // An earlier answer goes before the one drawn from the parts: the list is also empty when
        // there are too many parts, and then tells nothing of a change.
        const bool changes = format_findings().known(path, *stamp, kind).value_or(differ);
        format_findings().remember_parts(path, *stamp, kind, changes, parts);
    }
    return parts;
}

}  // namespace zunavo
