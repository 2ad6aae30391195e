// The walk before the tag component: it follows each structure the component would follow, the
// way it follows it, with bounds on depth, count and the bytes kept, and says what the component
// may see.
#include "tags/tag_view.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "formats/flac_blocks.h"
#include "formats/frame_runs.h"
#include "formats/id3v2_tag.h"
#include "formats/mp4_boxes.h"
#include "formats/ogg_pages.h"
#include "formats/riff_chunks.h"
#include "tags/id3v2_census.h"

namespace zunavo {

using namespace tag_limits;

size_t TagView::visible(uint64_t pos, size_t n) const {
    for (const Hidden& h : hidden) {
        if (pos >= h.begin && pos < h.end) return 0;
        if (h.begin > pos && h.begin - pos < n) n = static_cast<size_t>(h.begin - pos);
    }
    return n;
}

bool TagView::writable() const {
    return !refused && !unwritable &&
           std::all_of(patches.begin(), patches.end(),
                       [](const Patch& p) { return p.rewritten; }) &&
           std::all_of(moved.begin(), moved.end(), [](const Moved& m) { return m.rewritten; }) &&
           std::all_of(hidden.begin(), hidden.end(),
                       [](const Hidden& h) { return h.unread_on_save; });
}

void TagView::patch(uint64_t pos, uint8_t* data, size_t n) const {
    for (const Patch& p : patches)
        for (uint8_t i = 0; i < p.size; ++i) {
            const uint64_t at = p.offset + i;
            if (at >= pos && at - pos < n) data[at - pos] = p.bytes[i];
        }
}

// Named apart from the helpers of the module's other sources, with which it is compiled in one
// batch.
namespace survey_walk {
namespace {

constexpr const char* kTooDeep =
    "its boxes are nested too deeply to be changed safely, so its tags are shown but not changed";
constexpr const char* kTooMany = "it holds too many boxes, chunks or blocks to be read safely";
constexpr const char* kCutShort =
    "the file is cut short or damaged, so its tags are shown but not changed";
constexpr const char* kEmptyFrameChunk =
    "its ID3 chunk holds an empty frame and can't be rewritten safely, so its tags are shown but "
    "not changed";
constexpr const char* kRewrittenChunk =
    "its ID3 chunk's extended header can't be rewritten safely, so its tags are shown but not "
    "changed";
constexpr const char* kTooLarge =
    "its tags are larger than can be changed safely, so they are shown but not changed";
constexpr const char* kTooManyToChange =
    "it holds too many boxes to be changed safely, so its tags are shown but not changed";
constexpr const char* kZeros =
    "the file ends in space that was reserved but never written (an unfinished download), so "
    "its tags are shown but not changed";
constexpr const char* kNoFrames =
    "no audio frames were found where they should begin, so its tags are shown but not changed";
// Hidden ranges of one file: each read of the component looks at every one.
constexpr size_t kMaxHidden = 256;
// Empty frames of one tag taken out of the view (each read looks at every moved range); the
// component stops reading at any further one.
constexpr size_t kMaxEmptyFrames = 64;
// An ID3v2 frame header, of versions 2.3 and 2.4.
constexpr uint64_t kFrameHeader = 10;

bool frame_id_char(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A frame header of no body whose name is a frame's: the component stops reading there, where
// other readers step over it to the frames after it.
bool empty_frame(const uint8_t* h, const formats::Id3v2Frame& frame) {
    return frame.size == 0 && std::all_of(h, h + 4, frame_id_char);
}

// The decoded bytes of a tag unsynchronised as a whole, where each 0xFF 0x00 stands for 0xFF,
// read forward once through a buffer: linear in the tag's bytes.
class Resynchronised {
  public:
    Resynchronised(const ReadBytes& read, uint64_t begin, uint64_t end)
        : read_(read), raw_(begin), end_(end) {}

    // Where the next decoded byte stands in the file.
    uint64_t raw() const { return raw_; }
    // The next `n` decoded bytes, left unread; false when the tag ends first.
    bool peek(uint8_t* out, size_t n) {
        const uint64_t at = raw_;
        const bool got = take(out, n);
        raw_ = at;
        return got;
    }
    // Steps over `n` decoded bytes; false when the tag ends first. The buffer is searched for
    // each 0xFF, the runs between stepped over whole.
    bool skip(uint64_t n) {
        while (n > 0) {
            uint8_t b = 0;
            if (!byte(raw_, b)) return false;  // brings raw_ into the buffer
            const uint8_t* p = buffer_.data() + (raw_ - base_);
            const uint8_t* const end = buffer_.data() + held_;
            while (n > 0 && p < end) {
                const auto len = static_cast<size_t>(std::min<uint64_t>(end - p, n));
                const auto* ff = static_cast<const uint8_t*>(std::memchr(p, 0xFF, len));
                if (!ff) {
                    p += len;
                    n -= len;
                    break;
                }
                n -= static_cast<uint64_t>(ff - p) + 1;
                p = ff + 1;
                if (p == end) {  // its 0x00, if any, is in the next buffer
                    raw_ = base_ + held_;
                    uint8_t next = 1;
                    if (byte(raw_, next) && next == 0) ++raw_;
                    p = nullptr;
                    break;
                }
                if (*p == 0) ++p;
            }
            if (p) raw_ = base_ + static_cast<uint64_t>(p - buffer_.data());
        }
        return true;
    }

  private:
    bool byte(uint64_t pos, uint8_t& b) {
        if (pos >= end_) return false;
        if (pos < base_ || pos >= base_ + held_) {
            base_ = pos;
            held_ = read_(pos, buffer_.data(),
                          static_cast<size_t>(std::min<uint64_t>(buffer_.size(), end_ - pos)));
            if (held_ == 0) return false;
        }
        b = buffer_[static_cast<size_t>(pos - base_)];
        return true;
    }
    bool take(uint8_t* out, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
            uint8_t b = 0;
            if (!byte(raw_, b)) return false;
            ++raw_;
            uint8_t next = 0;
            if (b == 0xFF && byte(raw_, next) && next == 0) ++raw_;
            if (out) out[i] = b;
        }
        return true;
    }

    const ReadBytes& read_;
    uint64_t raw_;
    uint64_t end_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(64 * 1024);
    uint64_t base_ = 0;
    uint64_t held_ = 0;
};

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t syncsafe(const uint8_t* p) {
    return uint32_t{p[0] & 0x7Fu} << 21 | uint32_t{p[1] & 0x7Fu} << 14 |
           uint32_t{p[2] & 0x7Fu} << 7 | (p[3] & 0x7Fu);
}
bool is_syncsafe(const uint8_t* p) {
    return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0;
}
std::string_view name_of(const uint8_t* p) {
    return {reinterpret_cast<const char*>(p), 4};
}

// One survey: the file, the view being built and the structures counted so far.
class Survey {
  public:
    Survey(uint64_t size, const ReadBytes& read, std::optional<uint64_t> sound_end)
        : size_(size), read_(read), sound_end_(std::min(sound_end.value_or(size), size)) {}

    TagView run();

  private:
    bool get(uint64_t pos, uint8_t* out, size_t n) { return read_(pos, out, n) == n; }
    // Counts one more structure the component keeps; false (and the file refused) past the bound.
    bool count() {
        if (++structures_ <= kMaxStructures) return true;
        view_.refused = kTooMany;
        return false;
    }
    void hide(uint64_t begin, uint64_t end, const char* why) {
        if (begin < end) view_.hidden.push_back({begin, end});
        if (!view_.unwritable) view_.unwritable = why;
    }
    // `why` is nothing for bytes a save writes anew.
    void patch(uint64_t offset, std::initializer_list<uint8_t> bytes, const char* why) {
        constexpr size_t kMaxPatches = 256;  // each read of the component looks at every one
        if (view_.patches.size() >= kMaxPatches) {
            view_.refused = kTooMany;
            return;
        }
        TagView::Patch p;
        p.offset = offset;
        p.size = static_cast<uint8_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), p.bytes.begin());
        p.rewritten = why == nullptr;
        view_.patches.push_back(p);
        if (why && !view_.unwritable) view_.unwritable = why;
    }

    // Counts an MP4 item of `bytes` (a cover, or text) against the bounds; false when it passes
    // them.
    bool item_within_bounds(std::string_view name, uint64_t bytes) {
        if (name == "covr") {
            if (bytes > kMaxPicture || pictures_ + bytes > kMaxPictures) return false;
            pictures_ += bytes;
            return true;
        }
        if (text_ + bytes > kMaxText) return false;
        text_ += bytes;
        return true;
    }
    uint64_t id3v2(uint64_t at, uint64_t held_end);
    bool id3v2_frames(uint64_t begin, uint64_t end, int version, int depth, uint64_t& stop,
                      std::vector<uint64_t>* empty);
    std::vector<uint64_t> unsynchronised_empty_frames(uint64_t begin, uint64_t skip, uint64_t end);
    void show_without(const std::vector<uint64_t>& empty, uint64_t end, bool rewritten);
    void mp4();
    void chunks(bool big_endian);
    void flac(uint64_t at);
    void adts(uint64_t at);
    void ogg();
    void mpeg(uint64_t at);

    uint64_t size_;
    const ReadBytes& read_;
    uint64_t sound_end_;
    TagView view_;
    size_t structures_ = 0;
    uint64_t text_ = 0;
    uint64_t pictures_ = 0;
};

TagView Survey::run() {
    uint8_t head[12] = {};
    const size_t got = read_(0, head, sizeof head);
    uint64_t start = 0;
    if (got >= 10 && name_of(head).substr(0, 3) == "ID3") {
        start = id3v2(0, size_);
        if (view_.refused) return std::move(view_);
    }
    uint8_t at[12] = {};
    const size_t there = read_(start, at, sizeof at);
    if (there >= 4 && name_of(at) == "fLaC") {
        flac(start + 4);
    } else if (start == 0 && got >= 12 && name_of(head) == "RIFF" && name_of(head + 8) == "WAVE") {
        chunks(false);
    } else if (start == 0 && got >= 12 && name_of(head) == "FORM" &&
               (name_of(head + 8) == "AIFF" || name_of(head + 8) == "AIFC")) {
        chunks(true);
    } else if (there >= 2 && at[0] == 0xFF && (at[1] & 0xF6) == 0xF0) {
        adts(start);
    } else if (start == 0 && got >= 4 && name_of(head) == "OggS") {
        ogg();
    } else {
        // An MP4 file needs no marker for the component to walk its boxes: a file named as one
        // is read as boxes whatever it holds. One that is no MP4 file may be MPEG audio, whose
        // frames the component searches for byte by byte.
        static constexpr std::string_view kTopBoxes[] = {"ftyp", "moov", "mdat", "free", "skip",
                                                         "wide", "pnot", "uuid", "moof", "styp"};
        const bool boxes = start == 0 && got >= 8 &&
                           std::find(std::begin(kTopBoxes), std::end(kTopBoxes),
                                     name_of(head + 4)) != std::end(kTopBoxes);
        // Formats the component reads by a marker of their own, not by searching for frames.
        static constexpr std::string_view kMarked[] = {"wvpk", "MPCK", "MP+", "MAC ", "TTA1"};
        const std::string_view marker(reinterpret_cast<const char*>(at), there >= 4 ? 4 : 0);
        const bool marked = std::any_of(std::begin(kMarked), std::end(kMarked),
                                        [&](std::string_view m) { return marker.starts_with(m); });
        if (start == 0) mp4();
        if (!boxes && !marked && !view_.refused) mpeg(start);
    }
    return std::move(view_);
}

// ---- ID3v2 ---------------------------------------------------------------------------------

// The tag at `at`, whose bytes end at `held_end` at the latest; where the tag ends.
uint64_t Survey::id3v2(uint64_t at, uint64_t held_end) {
    uint8_t h[10];
    const auto tag = get(at, h, sizeof h) ? formats::parse_id3v2_header(h) : std::nullopt;
    if (!tag) return at;
    const int version = tag->version;
    const uint8_t flags = tag->flags;
    const uint64_t data = at + 10;
    const uint64_t end = data + tag->body;
    const uint64_t tag_end = at + tag->length();
    const uint64_t held = std::min(end, held_end);
    if (!tag->known_version()) return tag_end;
    // The component takes a version 2.3 extended header's size as 2.4 gives it, its own four
    // bytes included, and would read the frames from four bytes too early (finding none): it is
    // shown the size it skips by. Ahead of any unsynchronised byte, the size reads the same
    // decoded or not.
    bool shown_start = false;
    if ((flags & 0x40) && version == 3) {
        uint8_t e[4];
        if (!get(data, e, 4)) return tag_end;
        const uint64_t frames_at = id3v23_frames_start(e);
        const bool plain_bytes = e[0] != 0xFF && e[1] != 0xFF && e[2] != 0xFF;
        if (plain_bytes && held > data && frames_at <= held - data &&
            frames_at < (uint64_t{1} << 28)) {
            shown_start = true;
            const auto s = static_cast<uint32_t>(frames_at);
            patch(data,
                  {static_cast<uint8_t>(s >> 21 & 0x7F), static_cast<uint8_t>(s >> 14 & 0x7F),
                   static_cast<uint8_t>(s >> 7 & 0x7F), static_cast<uint8_t>(s & 0x7F)},
                  at == 0 ? nullptr : kRewrittenChunk);
        }
    }
    // A tag unsynchronised as a whole is decoded before its frames are read: only its size is
    // bounded.
    if (tag->unsynchronised()) {
        if (held > data && held - data > kMaxText + kMaxPictures) {
            hide(data + kMaxText + kMaxPictures, end, kTooLarge);
        } else if (version == 3 && held == end && (!(flags & 0x40) || shown_start)) {
            uint8_t e[4] = {};
            if ((flags & 0x40) && !get(data, e, 4)) return tag_end;
            const uint64_t skip = (flags & 0x40) ? id3v23_frames_start(e) : 0;
            show_without(unsynchronised_empty_frames(data, skip, end), end, at == 0);
        }
        return tag_end;
    }
    uint64_t pos = data;
    if ((flags & 0x40) && version >= 3) {
        uint8_t e[4];
        if (!get(data, e, 4)) return tag_end;
        pos += shown_start ? id3v23_frames_start(e) : is_syncsafe(e) ? syncsafe(e) : be32(e);
    }
    uint64_t stop = 0;
    std::vector<uint64_t> empty;
    const bool whole = id3v2_frames(pos, held, version, 0, stop, &empty);
    // A tag that runs past the file's end is shown as it stands.
    if (held != end) empty.clear();
    show_without(empty, end, at == 0);
    if (!whole && !view_.refused) {
        // Where the component stops, as it is shown the tag.
        const auto before = std::lower_bound(empty.begin(), empty.end(), stop) - empty.begin();
        hide(stop - static_cast<uint64_t>(before) * kFrameHeader, end, kTooLarge);
    }
    return tag_end;
}

// The empty frames of a version 2.3 tag unsynchronised as a whole, whose body is [begin, end) in
// the file and whose frames begin `skip` decoded bytes into it; only those whose ten bytes stand
// in the file as they read decoded, as the header of an empty frame always does.
std::vector<uint64_t> Survey::unsynchronised_empty_frames(uint64_t begin, uint64_t skip,
                                                          uint64_t end) {
    std::vector<uint64_t> empty;
    Resynchronised body(read_, begin, end);
    if (!body.skip(skip)) return empty;
    uint8_t h[kFrameHeader];
    while (body.peek(h, sizeof h) && h[0] != 0) {
        const auto frame = formats::parse_id3v2_frame(h, 3);
        if (empty_frame(h, frame)) {
            uint8_t raw[kFrameHeader];
            if (empty.size() == kMaxEmptyFrames || !get(body.raw(), raw, sizeof raw) ||
                !std::equal(h, h + sizeof h, raw))
                break;
            empty.push_back(body.raw());
        } else if (frame.size == 0) {
            break;
        }
        if (!body.skip(kFrameHeader + frame.size)) break;
    }
    return empty;
}

// Shows the tag whose frames end at `end` without the empty frames at `empty` (ascending file
// positions): the bytes after each move up over it, and zeros, as padding, fill the end.
void Survey::show_without(const std::vector<uint64_t>& empty, uint64_t end, bool rewritten) {
    if (empty.empty()) return;
    uint64_t removed = 0;
    for (size_t i = 0; i < empty.size(); ++i) {
        const uint64_t from = empty[i] + kFrameHeader;
        const uint64_t to = i + 1 < empty.size() ? empty[i + 1] : end;
        removed += kFrameHeader;
        if (from < to) view_.moved.push_back({from - removed, to - removed, from, rewritten});
    }
    view_.moved.push_back({end - removed, end, std::nullopt, rewritten});
    if (!rewritten && !view_.unwritable) view_.unwritable = kEmptyFrameChunk;
}

// Walks the frames in [begin, end) as the component reads them; false, with `stop` at the frame
// from which on the component may not read, when one asks for more than is bounded. `depth`
// counts the chapter frames around these.
// `empty`, where given, collects the frames of no bytes, which the walk steps over as the view
// leaves them out; elsewhere the component's reading stops at one.
bool Survey::id3v2_frames(uint64_t begin, uint64_t end, int version, int depth, uint64_t& stop,
                          std::vector<uint64_t>* empty) {
    constexpr int kMaxChapterDepth = 4;
    const uint64_t header = formats::id3v2_frame_header_length(version);
    uint64_t pos = begin;
    while (pos < end && end - pos > header) {
        uint8_t h[10] = {};
        if (!get(pos, h, header) || h[0] == 0) return true;  // padding
        const auto frame = formats::parse_id3v2_frame(h, version);
        const uint64_t size = frame.size;
        if (empty && version >= 3 && empty->size() < kMaxEmptyFrames && empty_frame(h, frame)) {
            empty->push_back(pos);
            pos += header;
            continue;
        }
        // The component stops at a frame that does not fit.
        if (size == 0 || size > end - pos - header) return true;
        stop = pos;
        if (!count()) return false;
        const std::string_view id = frame.id;
        const bool compressed = frame.compressed;
        // A compressed frame's text is what it inflates to, up to about a thousand times its size.
        const uint64_t kept = compressed ? size * 1032 : size;
        const bool chapter = (id == "CHAP" || id == "CTOC") && !compressed;
        if (chapter) {
            // Counted below: its own fields as text, its frames each as what it is.
        } else if (id == "APIC" || id == "PIC") {
            if (kept > kMaxPicture || pictures_ + kept > kMaxPictures) return false;
            pictures_ += kept;
        } else {
            text_ += kept;
            if (text_ > kMaxText) return false;
        }
        if (chapter) {
            // Chapters hold frames of their own, chapters among them, which the component reads
            // by calling itself.
            if (depth >= kMaxChapterDepth) return false;
            const uint64_t body = pos + header;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, 4096));
            std::vector<uint8_t> b(n);
            if (!get(body, b.data(), n)) return false;
            size_t i = 0;
            while (i < n && b[i] != 0) ++i;  // the element's name
            ++i;
            if (id == "CHAP") {
                i += 16;
            } else {
                i += 1;
                const unsigned entries = i < n ? b[i] : 0;
                ++i;
                for (unsigned e = 0; e < entries && i < n; ++e) {
                    while (i < n && b[i] != 0) ++i;
                    ++i;
                }
            }
            text_ += std::min<uint64_t>(i, size);
            if (text_ > kMaxText) return false;
            uint64_t inner = 0;
            if (i < size &&
                !id3v2_frames(body + i, body + size, version, depth + 1, inner, nullptr))
                return false;
        }
        pos += header + size;
    }
    return true;
}

// ---- MP4 -----------------------------------------------------------------------------------

void Survey::mp4() {
    // The boxes the component reads the children of.
    static constexpr std::string_view kContainers[] = {
        "moov", "udta", "mdia", "meta", "ilst", "stbl", "minf", "moof", "traf", "trak", "stsd"};
    // The lists of boxes being walked, each from its next box to its end, the innermost last:
    // boxes are walked in the order of the file, as the component reads them.
    struct List {
        uint64_t at;
        uint64_t end;
        int depth;
        bool items = false;  // the children of an item list: tags, each read whole
    };
    formats::ReadAtSource source(size_, read_);
    std::vector<List> lists{{0, size_, 0}};
    while (!lists.empty()) {
        const size_t top = lists.size() - 1;
        List list = lists[top];
        if (list.at + 8 > list.end) {
            lists.pop_back();
            continue;
        }
        if (structures_ >= kMaxStructures) {
            // More boxes than the component may keep: it is shown every box before them, and the
            // rest of each list as one box of free space, which it passes over. (A box it could
            // not read would make it drop the whole file.)
            for (auto open = lists.rbegin(); open != lists.rend(); ++open) {
                if (open->at + 8 > open->end) continue;
                const uint64_t rest = open->end - open->at;
                if (rest > UINT32_MAX) {
                    view_.refused = kTooMany;
                    return;
                }
                const auto r = static_cast<uint32_t>(rest);
                patch(open->at, {uint8_t(r >> 24), uint8_t(r >> 16), uint8_t(r >> 8), uint8_t(r)},
                      kTooManyToChange);
                patch(open->at + 4, {'f', 'r', 'e', 'e'}, kTooManyToChange);
            }
            return;
        }
        // The component stops at a box it cannot read; one of size 0 runs to the file's end.
        const auto box = formats::read_mp4_box(source, list.at, size_ - list.at);
        if (!box) {
            lists.pop_back();
            continue;
        }
        const uint64_t length = box->length;
        const uint64_t header = box->header;
        if (!count()) return;
        // The list goes on after the box, unless the box runs past its end.
        lists[top].at = length > list.end - list.at ? list.end : list.at + length;
        const std::string_view name = box->name();
        if (list.items && !item_within_bounds(name, length - header)) {
            // The component reads an item whole: one larger than the bounds is not shown (nor,
            // past a number of them, any item after it).
            if (view_.hidden.size() + 1 >= kMaxHidden) {
                hide(list.at + header, list.end, kTooLarge);
                lists[top].at = list.end;
            } else {
                hide(list.at + header, lists[top].at, kTooLarge);
            }
        }
        const bool container = std::find(std::begin(kContainers), std::end(kContainers), name) !=
                               std::end(kContainers);
        if (container && list.depth + 1 > kMaxBoxDepth) {
            // Shown as free space, which the component passes over.
            patch(list.at + 4, {'f', 'r', 'e', 'e'}, kTooDeep);
            if (view_.refused) return;
        } else if (container) {
            const uint64_t inner = list.at + header;
            const uint64_t end = length > size_ - list.at ? size_ : list.at + length;
            const int depth = list.depth + 1;
            if (name == "stsd") {
                lists.push_back({inner + 8, end, depth});
            } else if (name == "meta") {
                // With or without the full box's version and flags, as the component tells.
                lists.push_back({inner + 4, end, depth});
                lists.push_back({inner, end, depth});
            } else {
                lists.push_back({inner, end, depth, name == "ilst"});
            }
        }
    }
}

// ---- RIFF and AIFF chunks ------------------------------------------------------------------

void Survey::chunks(bool big_endian) {
    formats::ReadAtSource source(size_, read_);
    const auto end = formats::walk_chunks(source, big_endian, [&](const formats::Chunk& c) {
        for (const char ch : c.name)
            if (ch < 32 || ch > 126) return true;  // the component stops at a damaged name
        if (!count()) return true;
        const std::string_view name = c.id();
        const uint64_t data = c.data();
        uint64_t size = c.size;
        if (size > size_ - data) {
            // The component drops the whole file at a chunk that runs past the end: it is shown
            // the chunk as far as the file holds it.
            size = size_ - data;
            const auto s = static_cast<uint32_t>(size);
            if (big_endian)
                patch(c.at + 4, {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)},
                      kCutShort);
            else
                patch(c.at + 4, {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)},
                      kCutShort);
        }
        if (size == size_ - data && !view_.patches.empty() &&
            view_.patches.back().offset == c.at + 4) {
            if (name == "ID3 " || name == "id3 ") view_.id3_chunk_cut = true;
            if (name == "data" || name == "SSND") view_.sound_cut = true;
        }
        const bool format = name == "fmt " || name == "COMM";
        const bool info = !big_endian && name == "LIST";
        if (name == "ID3 " || name == "id3 ") {
            id3v2(data, data + size);
            if (view_.refused) return true;
        } else if ((format && size > kMaxFormatChunk) || (info && size > kMaxText)) {
            // Read whole by the component: shown as a chunk it passes over.
            patch(c.at, {'J', 'U', 'N', 'K'}, kTooLarge);
        }
        return false;
    });
    if (end == formats::ChunkWalkEnd::bounded && !view_.refused) view_.refused = kTooMany;
}

// ---- FLAC metadata blocks ------------------------------------------------------------------

void Survey::flac(uint64_t at) {
    struct Block {
        uint64_t at;
        uint8_t header;
        uint64_t size;
        bool front = false;
    };
    constexpr int kPadding = 1, kComment = 4, kPicture = 6;
    std::vector<Block> blocks;
    formats::ReadAtSource source(size_, read_);
    bool over = false;
    const auto end = formats::walk_flac_blocks(source, at, [&](const formats::FlacBlock& fb) {
        if (!count()) return over = true;
        Block b{fb.at, fb.header, fb.size};
        uint8_t kind[4];
        if (fb.type() == kPicture && get(fb.at + 4, kind, 4)) b.front = be32(kind) == 3;
        blocks.push_back(b);
        return false;
    });
    if (over) return;
    if (end == formats::FlacBlocksEnd::bounded) {
        view_.refused = kTooMany;
        return;
    }
    const auto type = [](const Block& b) { return b.header & 0x7F; };
    // The component keeps every picture; what is kept of one file is the cover the scan stores
    // (the first front cover, else the first picture) and as many others as fit the bound.
    uint64_t all = 0;
    const Block* cover = nullptr;
    for (const Block& b : blocks)
        if (type(b) == kPicture) {
            all += b.size;
            if (!cover || (b.front && !cover->front)) cover = &b;
        }
    const auto as_padding = [&](const Block& b) {
        patch(b.at, {uint8_t((b.header & 0x80) | kPadding)}, kTooLarge);
    };
    uint64_t other = 0;
    for (const Block& b : blocks) {
        const int t = type(b);
        if (t == kPicture) {
            if (all > kMaxPictures && &b != cover) as_padding(b);
        } else if (t != 0 && t != kPadding && t != kComment) {
            // Blocks the component does not know are kept whole. (A comment block is bounded by
            // the format's 24-bit length.)
            other += b.size;
            if (other > kMaxText) as_padding(b);
        }
    }
}

// ---- ADTS ----------------------------------------------------------------------------------

// ADTS frames carry no tag: one is at the start (read already) or at the end. The component
// would search every byte in between for another; it is shown the two ends only.
void Survey::adts(uint64_t at) {
    const uint64_t begin = std::max(at, kAdtsEdge);
    if (size_ > kAdtsEdge && size_ - kAdtsEdge > begin)
        view_.hidden.push_back({begin, size_ - kAdtsEdge, true});
}

// ---- Ogg pages -----------------------------------------------------------------------------

// The component reads a Vorbis, Opus or Speex stream's comment packet (its second) whole, from
// every page it spans, following the pages from the start whatever their version byte. One longer
// than the text bound is shown ending where it is reached: the comments before that point are
// read, the one it cuts (a picture too, kept here as a comment) is dropped.
void Survey::ogg() {
    // As a FLAC file's comment block, which holds as much.
    constexpr uint64_t kMaxComments = kMaxText;
    formats::ReadAtSource source(size_, read_);
    formats::ByteWindow window(source);
    int packet = 0;
    uint64_t bytes = 0;  // of the packet so far
    formats::walk_ogg_pages(
        window,
        [&](const formats::OggPage& page, const formats::OggStreamHead*) {
            if (!count()) return true;
            const uint8_t* lacing = window.at(page.at + formats::kOggPageHeader, page.segments);
            for (unsigned i = 0; lacing && i < page.segments; ++i) {
                if (packet == 1) {
                    bytes += lacing[i];
                    if (bytes > kMaxComments) {
                        // The packet is shown ending with this segment.
                        patch(page.at + formats::kOggPageHeader + i, {0}, kTooLarge);
                        return true;
                    }
                }
                if (lacing[i] < 255 && ++packet == 2) return true;
            }
            return false;
        },
        formats::OggPageRule::in_sequence);
}

// ---- MPEG audio ----------------------------------------------------------------------------

// The component searches MPEG audio for its first frame, and from the end for its last, a byte
// at a time with two reads for each candidate. It is shown no long run of zeros at the end, and
// where no stream starts within the search's bound (as the length walk looks for one), nothing
// past that bound.
void Survey::mpeg(uint64_t at) {
    if (sound_end_ < size_) hide(sound_end_, size_, kZeros);
    if (at >= sound_end_) return;
    const auto run = formats::find_mpeg_run(
        [this](uint64_t pos, uint8_t* out, size_t n) { return read_(pos, out, n); }, sound_end_,
        at);
    if (!run && sound_end_ - at > formats::kFirstFrameSearch)
        hide(at + formats::kFirstFrameSearch, sound_end_, kNoFrames);
}

}  // namespace
}  // namespace survey_walk

TagView survey_file(uint64_t size, const ReadBytes& read, std::optional<uint64_t> sound_end) {
    return survey_walk::Survey(size, read, sound_end).run();
}

}  // namespace zunavo
