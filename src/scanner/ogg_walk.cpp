#include "scanner/ogg_walk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "scanner/song_file.h"

namespace zunavo::scanner {

namespace {

constexpr size_t kPageHeader = 27;  // before the lacing values
// The furthest back from the file's end that a sound page is looked for: a page is at most
// 65,307 bytes, so this passes a few damaged ones.
constexpr uint64_t kSearchBytes = 256 * 1024;

// The Ogg page checksum: CRC-32 with the polynomial 0x04C11DB7, not reflected, starting at 0.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}();

uint32_t page_crc(const std::vector<uint8_t>& page) {
    uint32_t crc = 0;
    for (size_t i = 0; i < page.size(); ++i) {
        const uint8_t byte = i >= 22 && i < 26 ? 0 : page[i];  // the checksum's own field
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc;
}

uint64_t little_endian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct OggPage {
    int64_t granule = -1;  // -1: no packet ends on the page
    uint32_t serial = 0;
    bool sound = false;  // whole, and its checksum holds
};

// The page whose capture pattern is at `at`; nothing when not even its header is there.
std::optional<OggPage> read_page(SongFile& file, uint64_t at) {
    std::array<uint8_t, kPageHeader + 255> head{};
    const size_t got = file.read(at, head.data(), head.size());
    if (got < kPageHeader || head[4] != 0) return std::nullopt;  // stream structure version 0
    const size_t segments = head[26];
    OggPage page;
    page.granule = static_cast<int64_t>(little_endian(&head[6], 8));
    page.serial = static_cast<uint32_t>(little_endian(&head[14], 4));
    if (got < kPageHeader + segments) return page;
    uint64_t length = kPageHeader + segments;
    for (size_t i = 0; i < segments; ++i) length += head[kPageHeader + i];
    std::vector<uint8_t> bytes(length);
    if (!file.read_exact(at, bytes.data(), bytes.size())) return page;
    page.sound = page_crc(bytes) == static_cast<uint32_t>(little_endian(&head[22], 4));
    return page;
}

// Where the last capture pattern "OggS" that starts before `end`, and not before `floor`, is.
std::optional<uint64_t> last_capture_before(SongFile& file, uint64_t end, uint64_t floor) {
    constexpr size_t kBlock = SongFile::kTailBytes;  // the first block is held already
    std::array<uint8_t, kBlock + 3> block;           // only the bytes read are looked at
    for (uint64_t hi = end; hi > floor;) {
        const uint64_t lo = hi - std::min<uint64_t>(hi - floor, kBlock);
        const size_t got = file.read(lo, block.data(), static_cast<size_t>(hi - lo) + 3);
        for (size_t p = static_cast<size_t>(hi - lo); p-- > 0;)
            if (p + 4 <= got && std::memcmp(block.data() + p, "OggS", 4) == 0) return lo + p;
        hi = lo;
    }
    return std::nullopt;
}

// Reads a file front to back through a window of many pages.
class PageReader {
  public:
    explicit PageReader(SongFile& file) : file_(file) {}

    // A view of up to `n` bytes at `at` (fewer at the file's end), valid until the next call.
    std::pair<const uint8_t*, size_t> view(uint64_t at, size_t n) {
        if (at < base_ || at + n > base_ + held_) {
            held_ = file_.read(at, window_.data(), window_.size());
            base_ = at;
        }
        const size_t start = static_cast<size_t>(at - base_);
        return {window_.data() + start, std::min(n, held_ - std::min(held_, start))};
    }

  private:
    SongFile& file_;
    std::vector<uint8_t> window_ = std::vector<uint8_t>(256 * 1024);
    uint64_t base_ = 0;
    size_t held_ = 0;
};

// One Vorbis or Opus stream of a chained file.
struct LogicalStream {
    uint32_t serial = 0;
    uint32_t rate = 0;      // of its granule positions
    uint64_t pre_skip = 0;  // granules at the start that are not played (Opus)
    int64_t last_granule = 0;

    double seconds() const {
        const auto end = static_cast<uint64_t>(std::max<int64_t>(last_granule, 0));
        return static_cast<double>(end - std::min(end, pre_skip)) / rate;
    }
};

// The stream whose first packet (its identification header) is `p`, of `n` bytes; nothing for
// a kind not known here.
std::optional<LogicalStream> identify(const uint8_t* p, size_t n) {
    LogicalStream s;
    if (n >= 16 && std::memcmp(p, "\x01vorbis", 7) == 0) {
        s.rate = static_cast<uint32_t>(little_endian(p + 12, 4));
    } else if (n >= 12 && std::memcmp(p, "OpusHead", 8) == 0) {
        s.rate = 48000;  // Opus counts granules at 48 kHz whatever its input rate
        s.pre_skip = little_endian(p + 10, 2);
    }
    if (s.rate == 0) return std::nullopt;
    return s;
}

// What the header of a page found near `from` tells of the stream's order.
struct PageMark {
    uint64_t at = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    int64_t granule = -1;
    bool begins_stream = false;
};

// The first page whose capture pattern lies at `from` or after it, within a page's length.
std::optional<PageMark> page_near(SongFile& file, uint64_t from) {
    constexpr size_t kLongestPage = 65307;
    std::vector<uint8_t> bytes(4096);
    for (size_t want = bytes.size();; want = kLongestPage + kPageHeader) {
        bytes.resize(want);
        const size_t got = file.read(from, bytes.data(), bytes.size());
        for (size_t p = 0; p + kPageHeader <= got; ++p)
            if (std::memcmp(bytes.data() + p, "OggS", 4) == 0 && bytes[p + 4] == 0)
                return PageMark{from + p, static_cast<uint32_t>(little_endian(&bytes[p + 14], 4)),
                                static_cast<uint32_t>(little_endian(&bytes[p + 18], 4)),
                                static_cast<int64_t>(little_endian(&bytes[p + 6], 8)),
                                (bytes[p + 5] & 0x02) != 0};
        if (want != 4096 || got < want) return std::nullopt;
    }
}

// True when a file whose first and last pages are of one stream may hold that stream more than
// once (a file joined with itself: each copy starts its page numbers and granule positions
// again). Pages are looked at a third and two thirds into the file: in one stream, numbers and
// granule positions grow with the bytes, and pages are spread alike over the file's thirds. A
// stream whose pages are of very different sizes from one third to the next is walked too.
bool may_repeat_stream(SongFile& file, uint64_t last_at, uint32_t serial) {
    const auto last = page_near(file, last_at);
    if (!last) return false;
    std::vector<PageMark> marks{{0, serial, 0, 0, true}};
    for (uint64_t third : {1, 2}) {
        const auto mark = page_near(file, last_at / 3 * third);
        if (!mark || mark->at >= last_at) return false;  // pages too large to tell apart
        marks.push_back(*mark);
    }
    marks.push_back(*last);
    for (size_t i = 1; i < marks.size(); ++i) {
        const PageMark &a = marks[i - 1], &b = marks[i];
        if (b.serial != serial || b.begins_stream || b.sequence <= a.sequence ||
            (a.granule >= 0 && b.granule >= 0 && b.granule < a.granule))
            return true;
    }
    // Pages per byte in each third against the whole.
    const double whole = static_cast<double>(last->sequence) / static_cast<double>(last->at);
    for (size_t i = 1; i < marks.size(); ++i) {
        const double bytes = static_cast<double>(marks[i].at - marks[i - 1].at);
        const double density = (marks[i].sequence - marks[i - 1].sequence) / std::max(bytes, 1.0);
        if (density * 3 < whole || density > whole * 3) return true;
    }
    return false;
}

}  // namespace

std::optional<double> chained_ogg_seconds(SongFile& file) {
    const auto first = read_page(file, 0);
    const uint64_t floor = file.size() - std::min(file.size(), kSearchBytes);
    const auto last_at = last_capture_before(file, file.size(), floor);
    const auto last = last_at ? read_page(file, *last_at) : std::nullopt;
    if (!first || !last) return std::nullopt;
    if (first->serial == last->serial && !may_repeat_stream(file, *last_at, first->serial))
        return std::nullopt;

    constexpr uint8_t kBeginsStream = 0x02;
    // No real file plays more streams at once; the streams past these are not followed.
    constexpr size_t kMostStreams = 256;
    PageReader reader(file);
    std::vector<LogicalStream> group;                // the streams that began together, now playing
    std::unordered_map<uint32_t, size_t> by_serial;  // where in `group` each serial is
    double seconds = 0;
    bool any = false;
    int groups = 0;
    bool after_begin_pages = false;  // the pages since the group began are all first pages
    const auto end_group = [&] {
        double longest = 0;
        for (const auto& s : group) longest = std::max(longest, s.seconds());
        seconds += longest;
        any = any || !group.empty();
        groups += group.empty() ? 0 : 1;
        group.clear();
        by_serial.clear();
    };
    for (uint64_t at = 0; at < file.size();) {
        const auto [head, got] = reader.view(at, kPageHeader + 255);
        if (got < kPageHeader || std::memcmp(head, "OggS", 4) != 0) {
            ++at;  // bytes between pages: look for the next capture pattern
            continue;
        }
        const size_t segments = head[26];
        if (got < kPageHeader + segments) break;
        uint64_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += head[kPageHeader + i];
        const uint64_t length = kPageHeader + segments + body;
        if (at + length > file.size()) break;  // a page the file holds only part of
        const uint32_t serial = static_cast<uint32_t>(little_endian(head + 14, 4));
        const auto granule = static_cast<int64_t>(little_endian(head + 6, 8));
        if (head[5] & kBeginsStream) {
            if (!after_begin_pages) end_group();
            after_begin_pages = true;
            const uint64_t packet_at = at + kPageHeader + segments;
            const auto [packet, held] = reader.view(packet_at, 32);
            if (auto s = identify(packet, held); s && group.size() < kMostStreams) {
                s->serial = serial;
                if (by_serial.emplace(serial, group.size()).second) group.push_back(*s);
            }
        } else {
            after_begin_pages = false;
            if (const auto it = by_serial.find(serial); it != by_serial.end() && granule >= 0)
                group[it->second].last_granule = granule;
        }
        at += length;
    }
    end_group();
    // One stream alone: its last page told its length.
    if (!any || (groups == 1 && first->serial == last->serial)) return std::nullopt;
    return seconds;
}

std::optional<int64_t> ogg_granules_past_decodable_end(SongFile& file) {
    const uint64_t floor = file.size() - std::min(file.size(), kSearchBytes);
    const auto last_at = last_capture_before(file, file.size(), floor);
    if (!last_at) return std::nullopt;
    const auto last = read_page(file, *last_at);
    if (!last) return std::nullopt;
    if (last->sound) return 0;
    for (auto at = last_capture_before(file, *last_at, floor); at;
         at = last_capture_before(file, *at, floor)) {
        const auto page = read_page(file, *at);
        if (page && page->sound && page->serial == last->serial && page->granule >= 0)
            return last->granule >= page->granule ? std::optional(last->granule - page->granule)
                                                  : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zunavo::scanner
