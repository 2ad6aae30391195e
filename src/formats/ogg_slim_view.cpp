#include "formats/ogg_slim_view.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

#include "formats/limits.h"
#include "formats/ogg_pages.h"

namespace zunavo::formats {

namespace {

constexpr size_t kLongestHead = kOggPageHeader + 255;
constexpr uint8_t kContinued = 0x01;
constexpr uint8_t kEndsStream = 0x04;
// Packets of one stream before its sound that are looked at: no real FLAC stream has more
// metadata blocks.
constexpr uint32_t kMaxHeaderPackets = 1024;

// What replaces a header packet too large to keep. `none` removes it: its first bytes do not
// tell what it is.
enum class Stand { none, vorbis_comment, opus_tags, flac_comment, flac_padding };

std::vector<uint8_t> minimal_packet(Stand stand, uint8_t flac_last) {
    switch (stand) {
        case Stand::vorbis_comment:  // empty vendor, no comment, the framing bit
            return {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
        case Stand::opus_tags:
            return {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
        case Stand::flac_comment:  // a comment block of 8 bytes: empty vendor, no comment
            return {static_cast<uint8_t>(flac_last | 4), 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
        case Stand::flac_padding:  // an empty padding block
            return {static_cast<uint8_t>(flac_last | 1), 0, 0, 0};
        case Stand::none:
            break;
    }
    return {};
}

// One page as read: its header and lacing table.
struct SeenPage {
    OggPage page;
    std::array<uint8_t, kLongestHead> head{};
    uint8_t flags() const { return head[5]; }
    const uint8_t* lacing() const { return head.data() + kOggPageHeader; }
};

// Where a page made anew keeps the file's bytes from: its lacing values from `segment` on and
// its body from `offset` on (what follows an oversized packet that ended on it).
struct KeptFrom {
    size_t segment = 0;
    uint64_t offset = 0;
};

// A header packet being followed across pages, from the page it starts on.
struct Candidate {
    SeenPage start;
    size_t first_segment = 0;  // its first lacing value on `start`
    uint64_t body_offset = 0;  // where it starts in `start`'s body
    // Set when `start` is made anew in any case: an oversized packet ended on it first.
    std::optional<KeptFrom> kept;
    Stand stand = Stand::none;
    uint8_t flac_last = 0;
    uint64_t bytes = 0;
    uint64_t pages = 1;
    bool oversized = false;
    // Pages of the stream after `start` while the packet is not yet known to be oversized.
    std::vector<std::pair<uint64_t, uint64_t>> between;
};

struct Stream {
    OggCodec codec = OggCodec::vorbis;
    uint32_t headers = 0;  // FLAC: header packets after the first, 0 when not told
    uint32_t packet = 0;   // the index of the packet under way or next
    bool within = false;   // a packet of the stream is under way
    bool done = false;     // past its header packets
    std::optional<Candidate> candidate;
};

// A page of the file dropped, or made anew in its place.
struct Edit {
    uint64_t at = 0;
    uint64_t end = 0;
    std::vector<OggSlimView::Piece> parts;  // nothing: dropped
};

bool ends_a_packet(const uint8_t* from, const uint8_t* to) {
    return std::any_of(from, to, [](uint8_t v) { return v < 255; });
}

class Planner {
  public:
    Planner(ByteSource& source, uint64_t kept)
        : source_(source), kept_(std::max<uint64_t>(kept, kOggLongestPage + 1)) {}

    bool run() {
        uint64_t pos = 0;
        while (pos + kOggPageHeader <= source_.size()) {
            SeenPage seen;
            const size_t got = source_.read(pos, seen.head.data(), seen.head.size());
            if (got < kOggPageHeader) break;
            auto page = parse_ogg_page_header(seen.head.data(), pos);
            if (!page) {
                pos = next_capture(pos + 1);
                continue;
            }
            if (got < kOggPageHeader + page->segments) break;
            measure_ogg_page(*page, seen.lacing());
            seen.page = *page;
            if (!on_page(seen)) return false;
            pos = page->end();
        }
        for (auto& [serial, stream] : streams_)
            if (stream.candidate && !finish_truncated(*stream.candidate)) return false;
        return true;
    }

    std::vector<Edit> take_edits() { return std::move(edits_); }

  private:
    // Where the next byte that may begin a capture pattern is, from `pos` on: junk, zeros and
    // holes between pages are stepped over as every walker steps over them.
    uint64_t next_capture(uint64_t pos) {
        constexpr size_t kLeastWindow = 64 * 1024;
        const auto wanted = [](uint8_t b) { return b == 'O'; };
        if (source_.size() >= kLeastWindow) {
            if (!junk_)
                junk_.emplace(source_, static_cast<size_t>(std::min<uint64_t>(
                                           source_.size(), limits::kWindowBytes)));
            return junk_->next_wanted(pos, wanted);
        }
        std::array<uint8_t, 4096> buf{};
        while (pos < source_.size()) {
            const size_t got = source_.read(pos, buf.data(), buf.size());
            if (got == 0) break;
            if (const auto* hit = std::find_if(buf.data(), buf.data() + got, wanted);
                hit != buf.data() + got)
                return pos + static_cast<uint64_t>(hit - buf.data());
            pos += got;
        }
        return source_.size();
    }

    bool on_page(const SeenPage& seen) {
        const OggPage& page = seen.page;
        if (page.begins_stream) {
            if (auto it = streams_.find(page.serial); it != streams_.end()) {
                if (it->second.candidate && !finish_truncated(*it->second.candidate)) return false;
                streams_.erase(it);
            }
            if (streams_.size() < limits::kMaxOggStreams) begin_stream(page);
        }
        auto it = streams_.find(page.serial);
        if (it == streams_.end()) return true;
        Stream& stream = it->second;
        if (!follow_packets(stream, seen)) return false;
        const bool ends = (seen.flags() & kEndsStream) != 0;
        if (ends && stream.candidate && !finish_truncated(*stream.candidate)) return false;
        if (stream.done || ends) streams_.erase(it);
        return true;
    }

    void begin_stream(const OggPage& page) {
        std::array<uint8_t, kOggIdentification> id{};
        const size_t n = static_cast<size_t>(std::min<uint64_t>(page.body, id.size()));
        if (source_.read(page.body_at(), id.data(), n) != n) return;
        const auto head = identify_ogg_stream(id.data(), n);
        if (!head) return;
        Stream stream;
        stream.codec = head->codec;
        // The FLAC mapping header tells how many header packets follow the first.
        if (head->codec == OggCodec::flac) stream.headers = uint32_t{id[7]} << 8 | id[8];
        streams_[page.serial] = std::move(stream);
    }

    // Follows the stream's packets through the page's lacing values.
    bool follow_packets(Stream& stream, const SeenPage& seen) {
        const OggPage& page = seen.page;
        const uint8_t* lacing = seen.lacing();
        size_t i = 0;
        uint64_t offset = 0;
        // A page that continues a packet the stream has not begun: its first piece is not read,
        // as a demuxer that met the stream there would not read it.
        if ((seen.flags() & kContinued) != 0 && !stream.within && !page.begins_stream) {
            while (i < page.segments) {
                offset += lacing[i];
                if (lacing[i++] < 255) break;
            }
        }
        const bool crossing = stream.candidate && stream.within;
        std::optional<KeptFrom> rest;  // what follows an oversized packet that ended here
        for (; i < page.segments; ++i) {
            if (!stream.within) {
                if (stream.done) break;
                stream.within = true;
                begin_packet(stream, seen, i, offset);
                if (stream.done) break;
                if (stream.candidate && rest) {
                    stream.candidate->kept = rest;
                    rest.reset();
                }
            }
            offset += lacing[i];
            if (stream.candidate) stream.candidate->bytes += lacing[i];
            if (lacing[i] < 255) {
                stream.within = false;
                ++stream.packet;
                if (stream.candidate) {
                    Candidate c = std::move(*stream.candidate);
                    stream.candidate.reset();
                    if (!end_candidate(c, seen, KeptFrom{i + 1, offset}, rest)) return false;
                }
            }
        }
        // A page the packet under way crosses, which it neither starts nor ends on.
        if (crossing && stream.candidate && stream.candidate->start.page.at != page.at &&
            !through(*stream.candidate, page))
            return false;
        return !rest || remake_rest(seen, *rest);
    }

    // Marks the packet oversized once it is; false when the view would grow past its bound.
    bool check_size(Candidate& c) {
        if (c.oversized || (c.bytes <= kept_ && c.pages <= limits::kMaxStructures)) return true;
        c.oversized = true;
        for (const auto& [at, end] : c.between)
            if (!drop(at, end)) return false;
        c.between.clear();
        c.between.shrink_to_fit();
        return true;
    }

    // A page wholly within the candidate packet.
    bool through(Candidate& c, const OggPage& page) {
        ++c.pages;
        if (c.oversized) return drop(page.at, page.end());
        c.between.emplace_back(page.at, page.end());
        return check_size(c);
    }

    void begin_packet(Stream& stream, const SeenPage& seen, size_t segment, uint64_t offset) {
        const uint32_t index = stream.packet;
        if (index == 0) return;  // the identification header, which the decoder needs
        const uint64_t at = seen.page.body_at() + offset;
        std::array<uint8_t, 8> first{};
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(first.size(), seen.page.end() - at));
        const size_t got = source_.read(at, first.data(), n);
        Stand stand = Stand::none;
        uint8_t flac_last = 0;
        switch (stream.codec) {
            case OggCodec::vorbis:
                // The comment is the second packet; the setup, which the decoder needs, the third.
                if (index > 1) {
                    stream.done = true;
                    return;
                }
                if (got >= 7 && std::memcmp(first.data(), "\x03vorbis", 7) == 0)
                    stand = Stand::vorbis_comment;
                break;
            case OggCodec::opus:
                if (index > 1) {
                    stream.done = true;
                    return;
                }
                if (got >= 8 && std::memcmp(first.data(), "OpusTags", 8) == 0)
                    stand = Stand::opus_tags;
                break;
            case OggCodec::flac:
                // Header packets are metadata blocks; the first frame begins with its sync code.
                if (got < 1 || first[0] == 0xFF || index > kMaxHeaderPackets ||
                    (stream.headers > 0 && index > stream.headers)) {
                    stream.done = true;
                    return;
                }
                flac_last = first[0] & 0x80;
                // The stream information stays; comments and every other block may go.
                if ((first[0] & 0x7F) == 0) return;
                stand = (first[0] & 0x7F) == 4 ? Stand::flac_comment : Stand::flac_padding;
                break;
        }
        Candidate c;
        c.start = seen;
        c.first_segment = segment;
        c.body_offset = offset;
        c.stand = stand;
        c.flac_last = flac_last;
        stream.candidate = std::move(c);
    }

    // The candidate packet ended on `end_page` before its lacing value `end.segment`. An
    // oversized one is replaced, and what follows it on `end_page` is left in `rest`.
    bool end_candidate(Candidate& c, const SeenPage& end_page, KeptFrom end,
                       std::optional<KeptFrom>& rest) {
        if (!check_size(c)) return false;
        if (c.oversized) {
            const uint8_t* lacing = end_page.lacing();
            const bool packet_after =
                ends_a_packet(lacing + end.segment, lacing + end_page.page.segments);
            // Header packets stand at granule 0; the packet ending last on a page gives its
            // granule.
            if (!remake_first(c, packet_after ? 0 : end_page.page.granule, true)) return false;
            rest = end;
            return true;
        }
        if (!c.kept) return true;
        if (c.start.page.at == end_page.page.at) {
            rest = c.kept;  // the page's rest now runs from where this packet's predecessor ended
            return true;
        }
        return remake_rest(c.start, *c.kept);
    }

    // The stream or the file ended within the candidate packet.
    bool finish_truncated(Candidate& c) {
        if (!check_size(c)) return false;
        if (c.oversized) return remake_first(c, 0, false);
        return !c.kept || remake_rest(c.start, *c.kept);
    }

    // The oversized packet's first page: what came before the packet, then a minimal packet in
    // its place when it ended (`whole`), else nothing of it.
    bool remake_first(const Candidate& c, int64_t granule, bool whole) {
        const std::vector<uint8_t> minimal =
            whole ? minimal_packet(c.stand, c.flac_last) : std::vector<uint8_t>{};
        const KeptFrom from = c.kept.value_or(KeptFrom{});
        std::vector<uint8_t> lacing(c.start.lacing() + from.segment,
                                    c.start.lacing() + c.first_segment);
        const bool before_ends = ends_a_packet(lacing.data(), lacing.data() + lacing.size());
        if (!minimal.empty())
            lacing.push_back(static_cast<uint8_t>(minimal.size()));
        else
            granule = before_ends ? c.start.page.granule : -1;
        uint8_t flags = c.start.flags();
        if (c.kept) flags &= static_cast<uint8_t>(~kContinued);
        if (whole) flags &= static_cast<uint8_t>(~kEndsStream);
        return remake(c.start, flags, granule, lacing, c.start.page.body_at() + from.offset,
                      c.start.page.body_at() + c.body_offset, minimal);
    }

    // What follows an oversized packet on the page it ended on, as a page of its own.
    bool remake_rest(const SeenPage& page, KeptFrom from) {
        const uint8_t* lacing = page.lacing();
        std::vector<uint8_t> rest(lacing + from.segment, lacing + page.page.segments);
        const bool packet_ends = ends_a_packet(rest.data(), rest.data() + rest.size());
        return remake(page, page.flags() & static_cast<uint8_t>(~kContinued),
                      packet_ends ? page.page.granule : -1, rest, page.page.body_at() + from.offset,
                      page.page.end(), {});
    }

    // Reads [at, end) of the file into the checksum, and as a piece of the view into `to`.
    bool keep_bytes(uint64_t at, uint64_t end, uint32_t& crc, std::vector<OggSlimView::Piece>& to) {
        std::array<uint8_t, 16 * 1024> buf{};
        for (uint64_t p = at; p < end;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), end - p));
            if (source_.read(p, buf.data(), n) != n) return false;
            crc = ogg_checksum(crc, buf.data(), n);
            p += n;
        }
        if (end > at) to.push_back({0, end - at, at, {}});
        return true;
    }

    // In place of `page`: its header with new flags, granule and lacing values, and a body of
    // the file's [keep_at, keep_end) and then `tail`. A page left without a lacing value, or
    // whose bytes cannot be read, is dropped.
    bool remake(const SeenPage& page, uint8_t flags, int64_t granule,
                const std::vector<uint8_t>& lacing, uint64_t keep_at, uint64_t keep_end,
                const std::vector<uint8_t>& tail) {
        Edit e{page.page.at, page.page.end(), {}};
        if (lacing.empty()) return add(std::move(e));
        std::vector<uint8_t> head(page.head.begin(), page.head.begin() + kOggPageHeader);
        head[5] = flags;
        for (int b = 0; b < 8; ++b)
            head[6 + b] = static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * b));
        std::fill(head.begin() + 22, head.begin() + 26, 0);
        head[26] = static_cast<uint8_t>(lacing.size());
        head.insert(head.end(), lacing.begin(), lacing.end());
        uint32_t crc = ogg_checksum(0, head.data(), head.size());
        std::vector<OggSlimView::Piece> body;
        if (!keep_bytes(keep_at, keep_end, crc, body)) return add(std::move(e));
        crc = ogg_checksum(crc, tail.data(), tail.size());
        for (int b = 0; b < 4; ++b) head[22 + b] = static_cast<uint8_t>(crc >> (8 * b));
        const uint64_t head_length = head.size();
        e.parts.push_back({0, head_length, 0, std::move(head)});
        for (auto& piece : body) e.parts.push_back(std::move(piece));
        if (!tail.empty()) e.parts.push_back({0, tail.size(), 0, tail});
        return add(std::move(e));
    }

    bool drop(uint64_t at, uint64_t end) { return add(Edit{at, end, {}}); }

    bool add(Edit e) {
        if (e.parts.empty() && !edits_.empty() && edits_.back().parts.empty() &&
            edits_.back().end == e.at) {
            edits_.back().end = e.end;
            return true;
        }
        if (edits_.size() >= limits::kMaxStructures) return false;
        edits_.push_back(std::move(e));
        return true;
    }

    ByteSource& source_;
    uint64_t kept_;
    std::optional<ByteWindow> junk_;
    std::map<uint32_t, Stream> streams_;
    std::vector<Edit> edits_;
};

}  // namespace

std::optional<OggSlimView> OggSlimView::plan(ByteSource& source, uint64_t kept) {
    Planner planner(source, kept);
    if (!planner.run()) return std::nullopt;
    std::vector<Edit> edits = planner.take_edits();
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
    const bool changed = !edits.empty();
    std::vector<Piece> pieces;
    uint64_t from = 0;
    const uint64_t size = source.size();
    for (auto& e : edits) {
        const uint64_t at = std::min(e.at, size);
        if (at < from) continue;  // overlaps what is already laid out: never for sound pages
        if (at > from) pieces.push_back({0, at - from, from, {}});
        for (auto& part : e.parts) pieces.push_back(std::move(part));
        from = std::min(std::max(e.end, at), size);
    }
    if (size > from) pieces.push_back({0, size - from, from, {}});
    return OggSlimView(std::move(pieces), changed);
}

OggSlimView::OggSlimView(std::vector<Piece> pieces, bool changed)
    : pieces_(std::move(pieces)), changed_(changed) {
    for (auto& p : pieces_) {
        p.at = size_;
        size_ += p.length;
    }
}

size_t OggSlimView::read(ByteSource& source, uint64_t pos, uint8_t* out, size_t n) const {
    size_t done = 0;
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                               [](uint64_t p, const Piece& piece) { return p < piece.at; });
    if (it == pieces_.begin()) return 0;
    for (--it; it != pieces_.end() && done < n; ++it) {
        const uint64_t within = pos + done - it->at;
        if (within >= it->length) continue;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, it->length - within));
        if (!it->made.empty()) {
            std::memcpy(out + done, it->made.data() + within, want);
            done += want;
            continue;
        }
        const size_t got = source.read(it->from + within, out + done, want);
        done += got;
        if (got < want) break;
    }
    return done;
}

}  // namespace zunavo::formats
