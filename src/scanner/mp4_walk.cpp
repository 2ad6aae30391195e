#include "scanner/mp4_walk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/limits.h"
#include "formats/mp4_boxes.h"
#include "scanner/song_file.h"

namespace zunavo::scanner {

namespace {

using formats::limits::kMaxIndexBytes;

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
    return formats::for_each_mp4_box(
        parent.data, parent.size, [&](const formats::Mp4Box& box, const uint8_t* body, size_t n) {
            return fn(box.name(), Span{body, n});
        });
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

// The sample table of one track, as its boxes hold it.
struct SampleTable {
    Span stts, stsc, stsz, offsets;
    bool wide = false;  // 64-bit chunk offsets (co64)
    uint32_t time_runs = 0, chunk_runs = 0, uniform_size = 0, samples = 0, chunks = 0;

    uint64_t chunk_offset(uint32_t chunk) const {
        return wide ? be64(offsets.data + 8 + uint64_t{chunk} * 8) : offsets.u32(8 + chunk * 4);
    }
};

std::optional<SampleTable> sample_table(Span stbl) {
    SampleTable t;
    const auto stts = child(stbl, "stts");
    const auto stsc = child(stbl, "stsc");
    const auto stsz = child(stbl, "stsz");
    auto offsets = child(stbl, "stco");
    t.wide = !offsets;
    if (t.wide) offsets = child(stbl, "co64");
    if (!stts || !stsc || !stsz || !offsets || !stts->has(0, 8) || !stsc->has(0, 8) ||
        !stsz->has(0, 12) || !offsets->has(0, 8))
        return std::nullopt;
    t.stts = *stts, t.stsc = *stsc, t.stsz = *stsz, t.offsets = *offsets;
    t.time_runs = stts->u32(4), t.chunk_runs = stsc->u32(4);
    t.uniform_size = stsz->u32(4), t.samples = stsz->u32(8);
    t.chunks = offsets->u32(4);
    if (!stts->has(8, uint64_t{t.time_runs} * 8) || !stsc->has(8, uint64_t{t.chunk_runs} * 12) ||
        (t.uniform_size == 0 && !stsz->has(12, uint64_t{t.samples} * 4)) ||
        !offsets->has(8, uint64_t{t.chunks} * (t.wide ? 8 : 4)))
        return std::nullopt;
    return t;
}

// The sample times of a table, taken in order, many at once: a run of the time-to-sample table
// may count billions of samples, which are never stepped through one by one.
class SampleTimes {
  public:
    explicit SampleTimes(const SampleTable& t) : t_(t) {}

    // Takes the times of the next `n` samples; their sum, or nothing when the table holds fewer
    // times than samples.
    std::optional<double> take(uint64_t n) {
        double sum = 0;
        while (n > 0) {
            while (left_ == 0) {
                if (next_run_ >= t_.time_runs) return std::nullopt;
                left_ = t_.stts.u32(8 + next_run_ * 8);
                delta_ = t_.stts.u32(8 + next_run_ * 8 + 4);
                ++next_run_;
            }
            const uint64_t k = std::min<uint64_t>(n, left_);
            sum += static_cast<double>(k) * delta_;
            left_ -= k;
            n -= k;
        }
        return sum;
    }

  private:
    const SampleTable& t_;
    uint32_t next_run_ = 0;
    uint64_t left_ = 0;
    uint32_t delta_ = 0;
};

// The media time units of the samples that lie wholly before `file_size`. Nothing when the table
// holds fewer times than samples.
std::optional<double> held_units(const SampleTable& t, uint64_t file_size) {
    SampleTimes times(t);
    double held = 0;
    uint32_t sample = 0;
    uint32_t chunk_run = 0;
    for (uint32_t chunk = 0; chunk < t.chunks && sample < t.samples; ++chunk) {
        while (chunk_run + 1 < t.chunk_runs && t.stsc.u32(8 + (chunk_run + 1) * 12) <= chunk + 1)
            ++chunk_run;
        const uint32_t per_chunk = t.chunk_runs > 0 ? t.stsc.u32(8 + chunk_run * 12 + 4) : 0;
        const uint32_t in_chunk = std::min(per_chunk, t.samples - sample);
        const uint64_t at = t.chunk_offset(chunk);
        // The samples of a chunk lie one after another: those held are its first ones.
        uint64_t fit = 0;
        if (at < file_size) {
            if (t.uniform_size) {
                fit = std::min<uint64_t>(in_chunk, (file_size - at) / t.uniform_size);
            } else {
                for (uint64_t end = at; fit < in_chunk; ++fit) {
                    end += t.stsz.u32(12 + (sample + static_cast<uint32_t>(fit)) * 4);
                    if (end > file_size) break;
                }
            }
        }
        const auto kept = times.take(fit);
        if (!kept || !times.take(in_chunk - fit)) return std::nullopt;
        held += *kept;
        sample += in_chunk;
    }
    return held;
}

constexpr size_t kZeroWindow = 4096;

// True when the kZeroWindow bytes at `at` hold more than zeros.
bool holds_data(SongFile& file, uint64_t at) {
    std::array<uint8_t, kZeroWindow> bytes;  // only the bytes read are looked at
    const size_t got = file.read(at, bytes.data(), bytes.size());
    return std::any_of(bytes.begin(), bytes.begin() + got, [](uint8_t b) { return b != 0; });
}

// Where the media data of a file that ends in zeros (a download whose space was reserved,
// written up to where it stopped) really ends: just after its last byte that is not zero, found
// by halving between the first chunk and the file's end. Nothing when the file's last bytes hold
// data (they are the media data's, or the index's after it).
std::optional<uint64_t> end_of_written_data(SongFile& file, const SampleTable& t) {
    if (t.chunks == 0 || file.size() < kZeroWindow) return std::nullopt;
    uint64_t zeros = file.size() - kZeroWindow;
    if (holds_data(file, zeros)) return std::nullopt;
    uint64_t data = t.chunk_offset(0);
    if (data >= zeros || !holds_data(file, data)) return std::min(data, zeros);
    // Data starts at `data`; from `zeros` on all is zeros.
    while (zeros - data > 1) {
        const uint64_t mid = data + (zeros - data) / 2;
        (holds_data(file, mid) ? data : zeros) = mid;
    }
    return data + 1;
}

// The sample rate a sound track's first sample description gives for AAC or Apple Lossless;
// 0 for other codecs, or when it cannot tell.
uint32_t described_rate(Span stbl) {
    const auto stsd = child(stbl, "stsd");
    if (!stsd || !stsd->has(0, 44)) return 0;
    const std::string_view codec(reinterpret_cast<const char*>(stsd->data + 12), 4);
    if (codec != "mp4a" && codec != "alac") return 0;
    return stsd->u32(40) >> 16;  // 16.16 fixed point
}

// True when the time scale makes the track's frames (of a codec whose frames hold hundreds to
// thousands of samples) implausibly short or long at its described sample rate: the scale is
// damaged, and the rate tells the time.
bool scale_is_damaged(uint32_t time_scale, uint32_t rate, const SampleTable& t) {
    if (rate == 0 || time_scale == rate || t.time_runs == 0) return false;
    const double frame = static_cast<double>(t.stts.u32(12)) * rate / time_scale;
    return frame < 100 || frame > 20000;
}

// The seconds of the sound track `trak` that the file holds, when that is not what its header
// says: its media data runs past the file's end or ends in zeros, or its time scale is damaged.
// Less the encoder's delay its edit list skips.
std::optional<double> held_seconds(SongFile& file, Span trak, bool cut) {
    const auto mdhd = descend(trak, {"mdia", "mdhd"});
    const auto stbl = descend(trak, {"mdia", "minf", "stbl"});
    if (!mdhd || !stbl || !mdhd->has(0, 4)) return std::nullopt;
    const size_t scale_at = mdhd->data[0] == 1 ? 20 : 12;
    if (!mdhd->has(scale_at, 4) || mdhd->u32(scale_at) == 0) return std::nullopt;
    uint32_t time_scale = mdhd->u32(scale_at);
    const auto table = sample_table(*stbl);
    if (!table) return std::nullopt;

    const uint32_t rate = described_rate(*stbl);
    const bool damaged = scale_is_damaged(time_scale, rate, *table);
    if (damaged) time_scale = rate;
    const auto written = end_of_written_data(file, *table);
    if (!cut && !damaged && !written) return std::nullopt;
    // Samples in the zeros are not held, as those past a cut are not.
    const auto held = held_units(*table, written.value_or(file.size()));
    if (!held) return std::nullopt;
    // The samples an edit list skips at the start (the encoder's delay) are not played.
    double skipped = 0;
    if (const auto elst = descend(trak, {"edts", "elst"}); elst && elst->has(0, 8) && elst->u32(4))
        if (const bool v1 = elst->data[0] == 1; elst->has(8, v1 ? 16 : 8)) {
            const int64_t start = v1 ? static_cast<int64_t>(be64(elst->data + 16))
                                     : static_cast<int32_t>(elst->u32(12));
            if (start > 0) skipped = static_cast<double>(start);
        }
    return std::max(0.0, *held - skipped) / time_scale;
}

}  // namespace

std::optional<double> mp4_seconds_held(SongFile& file) {
    // The top-level boxes: in a file cut short, the media data runs past the end.
    std::optional<std::pair<uint64_t, uint64_t>> moov;  // body offset and size
    bool cut = false;
    uint64_t at = 0;
    SongFileSource source(file);
    for (int i = 0; i < formats::limits::kMaxTopBoxes && at < file.size() && !cut; ++i) {
        const auto box = formats::read_mp4_box(source, at, file.size() - at);
        // A box that runs to the file's end by its size of 0 tells nothing of a cut.
        if (!box || box->to_end || box->length < box->header) return std::nullopt;
        cut = box->length > file.size() - at;
        if (cut && box->name() != "mdat") return std::nullopt;
        if (box->name() == "moov") moov.emplace(at + box->header, box->length - box->header);
        at += box->length;
    }
    if (!moov || moov->second > kMaxIndexBytes) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(moov->second));
    if (!file.read_exact(moov->first, bytes.data(), bytes.size())) return std::nullopt;
    std::optional<double> seconds;
    for_each_box(Span{bytes.data(), bytes.size()}, [&](std::string_view type, Span trak) {
        if (type != "trak") return false;
        const auto hdlr = descend(trak, {"mdia", "hdlr"});
        if (!hdlr || !hdlr->has(8, 4) || std::memcmp(hdlr->data + 8, "soun", 4) != 0) return false;
        seconds = held_seconds(file, trak, cut);
        return true;
    });
    return seconds;
}

}  // namespace zunavo::scanner
