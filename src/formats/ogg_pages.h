#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "formats/byte_window.h"
#include "formats/limits.h"

// Ogg pages: how they are told, checked and walked, for every reader of an Ogg file (the scan's
// length, the tag view, the change walk and the playback copy's links).
namespace zunavo::formats {

inline constexpr size_t kOggPageHeader = 27;  // before the lacing values
inline constexpr size_t kOggLongestPage = 65307;

// One page, as its header and lacing table tell it.
struct OggPage {
    uint64_t at = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    int64_t granule = -1;  // -1: no packet ends on the page
    bool begins_stream = false;
    uint8_t segments = 0;
    uint64_t body = 0;  // bytes after the lacing table; known once the table is read
    bool measured = false;

    uint64_t body_at() const { return at + kOggPageHeader + segments; }
    uint64_t end() const { return body_at() + body; }
};

// The page whose first kOggPageHeader bytes are at `p`, at `at` in the file: its capture pattern
// "OggS" and structure version 0 (any version with `any_version`). Nothing when they are no page
// header.
std::optional<OggPage> parse_ogg_page_header(const uint8_t* p, uint64_t at,
                                             bool any_version = false);
// The page checksum (CRC-32, polynomial 0x04C11DB7, not reflected) of `n` more bytes, from
// `crc` (0 for a page's first byte); the checksum field itself counts as zeros.
uint32_t ogg_checksum(uint32_t crc, const uint8_t* p, size_t n);
// Sets the page's body length from its lacing table (page.segments bytes at `table`).
void measure_ogg_page(OggPage& page, const uint8_t* table);

// The page at `at`, its lacing table read when the source holds it; nothing when not even its
// header is there.
std::optional<OggPage> read_ogg_page(ByteSource& source, uint64_t at);
// True when the page is whole in the source and its checksum holds.
bool ogg_page_sound(ByteSource& source, const OggPage& page);

// Where the last capture pattern "OggS" that starts before `end`, and not before `floor`, is.
std::optional<uint64_t> last_ogg_capture(ByteSource& source, uint64_t end, uint64_t floor);
// The first page whose capture pattern lies at `from` or after it, within a page's length.
std::optional<OggPage> ogg_page_near(ByteSource& source, uint64_t from);

// What a stream's first packet (its identification header) declares.
enum class OggCodec { vorbis, opus, flac };
struct OggStreamHead {
    OggCodec codec = OggCodec::vorbis;
    unsigned channels = 0;
    uint32_t rate = 0;      // of its decoded sound; and of its granule positions
    uint64_t pre_skip = 0;  // granules at the start that are not played (Opus)
};
// The first bytes of a stream's first packet that identify it.
inline constexpr size_t kOggIdentification = 32;
// The stream whose first packet's first `n` bytes are at `p`; nothing for another kind.
std::optional<OggStreamHead> identify_ogg_stream(const uint8_t* p, size_t n);

// How a walk takes pages. `strict`: pages of structure version 0, the bytes between pages (junk,
// zeros, holes) stepped over to the next capture pattern a block at a time. `in_sequence`: pages
// one after another from the start whatever their version byte, the walk ending where no page
// starts, as the tag component reads a file: what the tag view shows it is what it reads.
enum class OggPageRule { strict, in_sequence };

// Walks the pages front to back by their lengths; only the page headers and the first bytes of
// each stream's first packet are read, by `rule`. `seen` gets each page whose lacing table the
// file holds (the last may run past the file's end) and, on a page that begins a stream, the
// stream it declares (or null); it answers whether the walk is over.
// After a page whose body is longer than limits::kWindowBack only the next page's header and
// lacing table are read: the body of a large page (a comment, a picture) is not.
template <typename Seen>
void walk_ogg_pages(ByteWindow& w, Seen seen, OggPageRule rule = OggPageRule::strict) {
    const bool strict = rule == OggPageRule::strict;
    uint64_t pos = 0;
    bool step_over = false;
    while (const uint8_t* h = step_over ? w.peek(pos, kOggPageHeader, kOggPageHeader + 255)
                                        : w.at(pos, kOggPageHeader)) {
        auto page = parse_ogg_page_header(h, pos, !strict);
        step_over = false;
        if (!page) {
            if (!strict) return;
            pos = w.next_wanted(pos + 1, [](uint8_t b) { return b == 'O'; });
            continue;
        }
        const uint8_t* table = w.at(pos + kOggPageHeader, page->segments);
        if (!table) return;
        measure_ogg_page(*page, table);
        std::optional<OggStreamHead> head;
        if (page->begins_stream) {
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(page->body, kOggIdentification));
            if (const uint8_t* id = w.at(page->body_at(), n)) head = identify_ogg_stream(id, n);
        }
        if (seen(*page, head ? &*head : nullptr)) return;
        step_over = page->body > limits::kWindowBack;
        pos = page->end();
    }
}

}  // namespace zunavo::formats
