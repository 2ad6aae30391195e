#include "scanner/mp4_walk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "scanner/song_file.h"

namespace zunavo::scanner {

namespace {

// An index larger than this is not read (a day of 44.1 kHz AAC takes a few megabytes).
constexpr uint64_t kMaxIndexBytes = 64ull * 1024 * 1024;

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint64_t be64(const uint8_t* p) {
    return (uint64_t{be32(p)} << 32) | be32(p + 4);
}

// Bytes of a box's body held in memory.
struct Span {
    const uint8_t* data = nullptr;
    size_t size = 0;

    bool has(size_t at, size_t n) const { return at <= size && n <= size - at; }
    uint32_t u32(size_t at) const { return be32(data + at); }
};

// Calls `fn(type, body)` for each box in `parent`, until it returns true; false when a box's
// size runs past its parent's end.
template <typename Fn>
bool for_each_box(Span parent, Fn fn) {
    size_t at = 0;
    while (parent.has(at, 8)) {
        uint64_t size = parent.u32(at);
        size_t head = 8;
        if (size == 1) {
            if (!parent.has(at, 16)) return false;
            size = be64(parent.data + at + 8);
            head = 16;
        } else if (size == 0) {
            size = parent.size - at;
        }
        if (size < head || size > parent.size - at) return false;
        const std::string_view type(reinterpret_cast<const char*>(parent.data + at + 4), 4);
        if (fn(type, Span{parent.data + at + head, static_cast<size_t>(size - head)})) return true;
        at += static_cast<size_t>(size);
    }
    return true;
}

std::optional<Span> child(Span parent, std::string_view type) {
    std::optional<Span> found;
    for_each_box(parent, [&](std::string_view t, Span body) {
        if (t == type) found = body;
        return found.has_value();
    });
    return found;
}

// A box found by the path of names below `parent`.
std::optional<Span> descend(Span parent, std::initializer_list<std::string_view> path) {
    std::optional<Span> at = parent;
    for (const auto name : path)
        if (!(at = child(*at, name))) return std::nullopt;
    return at;
}

// The media time units of the sound track `trak` whose samples lie wholly before `file_size`,
// less the encoder's delay its edit list skips; and the track's time scale.
std::optional<double> held_seconds(Span trak, uint64_t file_size) {
    const auto mdhd = descend(trak, {"mdia", "mdhd"});
    const auto stbl = descend(trak, {"mdia", "minf", "stbl"});
    if (!mdhd || !stbl || !mdhd->has(0, 4)) return std::nullopt;
    const size_t scale_at = mdhd->data[0] == 1 ? 20 : 12;
    if (!mdhd->has(scale_at, 4) || mdhd->u32(scale_at) == 0) return std::nullopt;
    const uint32_t time_scale = mdhd->u32(scale_at);

    const auto stts = child(*stbl, "stts");
    const auto stsc = child(*stbl, "stsc");
    const auto stsz = child(*stbl, "stsz");
    auto offsets = child(*stbl, "stco");
    const bool wide = !offsets;
    if (wide) offsets = child(*stbl, "co64");
    if (!stts || !stsc || !stsz || !offsets || !stts->has(0, 8) || !stsc->has(0, 8) ||
        !stsz->has(0, 12) || !offsets->has(0, 8))
        return std::nullopt;
    const uint32_t time_runs = stts->u32(4), chunk_runs = stsc->u32(4);
    const uint32_t uniform_size = stsz->u32(4), samples = stsz->u32(8);
    const uint32_t chunks = offsets->u32(4);
    if (!stts->has(8, uint64_t{time_runs} * 8) || !stsc->has(8, uint64_t{chunk_runs} * 12) ||
        (uniform_size == 0 && !stsz->has(12, uint64_t{samples} * 4)) ||
        !offsets->has(8, uint64_t{chunks} * (wide ? 8 : 4)))
        return std::nullopt;

    uint64_t held = 0;
    uint32_t sample = 0;
    uint32_t time_run = 0, left_in_time_run = time_runs > 0 ? stts->u32(8) : 0;
    uint32_t chunk_run = 0;
    for (uint32_t chunk = 0; chunk < chunks && sample < samples; ++chunk) {
        while (chunk_run + 1 < chunk_runs && stsc->u32(8 + (chunk_run + 1) * 12) <= chunk + 1)
            ++chunk_run;
        const uint32_t in_chunk = chunk_runs > 0 ? stsc->u32(8 + chunk_run * 12 + 4) : 0;
        uint64_t at =
            wide ? be64(offsets->data + 8 + uint64_t{chunk} * 8) : offsets->u32(8 + chunk * 4);
        for (uint32_t k = 0; k < in_chunk && sample < samples; ++k, ++sample) {
            while (left_in_time_run == 0 && time_run + 1 < time_runs)
                left_in_time_run = stts->u32(8 + ++time_run * 8);
            if (left_in_time_run == 0) return std::nullopt;  // more samples than times
            --left_in_time_run;
            const uint32_t delta = stts->u32(8 + time_run * 8 + 4);
            const uint32_t size = uniform_size ? uniform_size : stsz->u32(12 + sample * 4);
            if (at + size <= file_size) held += delta;
            at += size;
        }
    }
    // The samples an edit list skips at the start (the encoder's delay) are not played.
    uint64_t skipped = 0;
    if (const auto elst = descend(trak, {"edts", "elst"}); elst && elst->has(0, 8) && elst->u32(4))
        if (const bool v1 = elst->data[0] == 1; elst->has(8, v1 ? 16 : 8)) {
            const int64_t start = v1 ? static_cast<int64_t>(be64(elst->data + 16))
                                     : static_cast<int32_t>(elst->u32(12));
            if (start > 0) skipped = static_cast<uint64_t>(start);
        }
    return static_cast<double>(held - std::min(held, skipped)) / time_scale;
}

}  // namespace

std::optional<double> mp4_seconds_held(SongFile& file) {
    // The top-level boxes up to the media data: in a file cut short, it runs past the end.
    std::optional<std::pair<uint64_t, uint64_t>> moov;  // body offset and size
    bool cut = false;
    uint64_t at = 0;
    for (int i = 0; i < 1024 && at < file.size() && !cut; ++i) {
        std::array<uint8_t, 16> h{};
        const size_t got = file.read(at, h.data(), h.size());
        if (got < 8) return std::nullopt;
        uint64_t size = be32(h.data());
        uint64_t head = 8;
        if (size == 1) {
            if (got < 16) return std::nullopt;
            size = be64(h.data() + 8);
            head = 16;
        } else if (size == 0) {
            return std::nullopt;  // the box runs to the file's end
        }
        if (size < head) return std::nullopt;
        const std::string_view type(reinterpret_cast<const char*>(h.data() + 4), 4);
        cut = size > file.size() - at;
        if (cut && type != "mdat") return std::nullopt;
        // The media data is whole: what follows it, the reader has read already.
        if (type == "mdat" && !cut) return std::nullopt;
        if (type == "moov") moov.emplace(at + head, size - head);
        at += size;
    }
    if (!cut || !moov || moov->second > kMaxIndexBytes) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(moov->second));
    if (!file.read_exact(moov->first, bytes.data(), bytes.size())) return std::nullopt;
    std::optional<double> seconds;
    for_each_box(Span{bytes.data(), bytes.size()}, [&](std::string_view type, Span trak) {
        if (type != "trak") return false;
        const auto hdlr = descend(trak, {"mdia", "hdlr"});
        if (!hdlr || !hdlr->has(8, 4) || std::memcmp(hdlr->data + 8, "soun", 4) != 0) return false;
        seconds = held_seconds(trak, file.size());
        return true;
    });
    return seconds;
}

}  // namespace zunavo::scanner
