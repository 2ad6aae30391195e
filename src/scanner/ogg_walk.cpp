#include "scanner/ogg_walk.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "formats/limits.h"
#include "formats/ogg_pages.h"
#include "scanner/song_file.h"

namespace zunavo::scanner {

namespace {

using formats::OggPage;

// One Vorbis, Opus or FLAC stream of a chained file.
struct LogicalStream {
    uint32_t rate = 0;      // of its granule positions
    uint64_t pre_skip = 0;  // granules at the start that are not played (Opus)
    int64_t last_granule = 0;

    double seconds() const {
        const auto end = static_cast<uint64_t>(std::max<int64_t>(last_granule, 0));
        return static_cast<double>(end - std::min(end, pre_skip)) / rate;
    }
};

// True when a file whose first and last pages are of one stream may hold that stream more than
// once (a file joined with itself: each copy starts its page numbers and granule positions
// again). Pages are looked at a third and two thirds into the file: in one stream, numbers and
// granule positions grow with the bytes, and pages are spread alike over the file's thirds. A
// stream whose pages are of very different sizes from one third to the next is walked too.
bool may_repeat_stream(formats::ByteSource& source, uint64_t last_at, uint32_t serial) {
    const auto last = formats::ogg_page_near(source, last_at);
    if (!last) return false;
    OggPage first;
    first.serial = serial;
    first.granule = 0;
    first.begins_stream = true;
    std::vector<OggPage> marks{first};
    for (uint64_t third : {1, 2}) {
        const auto mark = formats::ogg_page_near(source, last_at / 3 * third);
        if (!mark || mark->at >= last_at) return false;  // pages too large to tell apart
        marks.push_back(*mark);
    }
    marks.push_back(*last);
    for (size_t i = 1; i < marks.size(); ++i) {
        const OggPage &a = marks[i - 1], &b = marks[i];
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
    SongFileSource source(file);
    const auto first = formats::ogg_page_near(source, 0);
    const uint64_t floor = file.size() - std::min(file.size(), formats::limits::kOggTailSearch);
    const auto last_at = formats::last_ogg_capture(source, file.size(), floor);
    const auto last = last_at ? formats::read_ogg_page(source, *last_at) : std::nullopt;
    if (!first || !last) return std::nullopt;
    if (first->serial == last->serial && !may_repeat_stream(source, *last_at, first->serial))
        return std::nullopt;

    formats::ByteWindow window(source);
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
    formats::walk_ogg_pages(window, [&](const OggPage& page, const formats::OggStreamHead* head) {
        if (page.end() > file.size()) return true;  // a page the file holds only part of
        if (page.begins_stream) {
            if (!after_begin_pages) end_group();
            after_begin_pages = true;
            if (head && head->rate > 0 && group.size() < formats::limits::kMaxOggStreams &&
                by_serial.emplace(page.serial, group.size()).second)
                group.push_back({head->rate, head->pre_skip, 0});
        } else {
            after_begin_pages = false;
            if (const auto it = by_serial.find(page.serial);
                it != by_serial.end() && page.granule >= 0)
                group[it->second].last_granule = page.granule;
        }
        return false;
    });
    end_group();
    // One stream alone: its last page told its length.
    if (!any || (groups == 1 && first->serial == last->serial)) return std::nullopt;
    return seconds;
}

std::optional<int64_t> ogg_granules_past_decodable_end(SongFile& file) {
    SongFileSource source(file);
    const uint64_t floor = file.size() - std::min(file.size(), formats::limits::kOggTailSearch);
    const auto last_at = formats::last_ogg_capture(source, file.size(), floor);
    if (!last_at) return std::nullopt;
    const auto last = formats::read_ogg_page(source, *last_at);
    if (!last) return std::nullopt;
    if (formats::ogg_page_sound(source, *last)) return 0;
    for (auto at = formats::last_ogg_capture(source, *last_at, floor); at;
         at = formats::last_ogg_capture(source, *at, floor)) {
        const auto page = formats::read_ogg_page(source, *at);
        if (page && page->serial == last->serial && page->granule >= 0 &&
            formats::ogg_page_sound(source, *page))
            return last->granule >= page->granule ? std::optional(last->granule - page->granule)
                                                  : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zunavo::scanner
