#include "audio/format_changes.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/file_read.h"
#include "formats/frame_headers.h"
#include "formats/limits.h"
#include "formats/mpeg_frames.h"
#include "formats/ogg_pages.h"

namespace zunavo {
namespace {

using Window = formats::ByteWindow;

// What a decoder's output depends on: a change of any of them changes the samples' format.
bool other_format(const formats::MpegFrame& a, const formats::MpegFrame& b) {
    return a.sample_rate != b.sample_rate || a.mono != b.mono || a.layer != b.layer;
}

// Adds a run of one format to the parts: the last part grows when it is of the same format.
// False once there are too many parts.
bool add_run(std::vector<StreamPart>& parts, const StreamPart& run) {
    if (!parts.empty()) {
        StreamPart& last = parts.back();
        if (last.codec == run.codec && last.sample_rate == run.sample_rate &&
            last.channels == run.channels) {
            last.end = run.end;
            last.samples += run.samples;
            return true;
        }
    }
    if (parts.size() == kMostStreamParts) return false;
    parts.push_back(run);
    return true;
}

// The parts of an MPEG stream's runs of one format; nothing when there are too many.
std::vector<StreamPart> parts_of_runs(const std::vector<formats::MpegRun>& runs) {
    std::vector<StreamPart> parts;
    for (const auto& r : runs) {
        const PartCodec codec = r.frame.layer == 3 ? PartCodec::Mpeg : PartCodec::MpegLayer12;
        if (!add_run(parts, StreamPart{r.start, r.end, codec, r.frame.sample_rate,
                                       r.frame.mono ? 1u : 2u, r.samples}))
            return {};
    }
    return parts;
}

PartCodec part_codec(formats::OggCodec codec) {
    switch (codec) {
        case formats::OggCodec::vorbis:
            return PartCodec::Vorbis;
        case formats::OggCodec::opus:
            return PartCodec::Opus;
        case formats::OggCodec::flac:
            return PartCodec::Flac;
    }
    return PartCodec::Other;
}

// What the web view's output depends on; an Opus stream's pre-skip is each encoder's own.
bool other_format(const formats::OggStreamHead& a, const formats::OggStreamHead& b) {
    return a.channels != b.channels || a.rate != b.rate || a.codec != b.codec;
}

// The walk stops at the first frame of another format than the first; of a stream its first
// frame's header counts, only the frame it ends with is looked at.
bool mpeg_format_changes(Window& w) {
    std::optional<formats::MpegFrame> first;
    bool changes = false;
    const auto differs = [&](const formats::MpegFrame& f) {
        if (!first) first = f;
        changes = other_format(*first, f);
        return changes;
    };
    formats::walk_mpeg_frames(
        w, {[&](const formats::MpegFrameAt& f) {
                return differs(f.frame) ? formats::MpegWalkOn::over : formats::MpegWalkOn::on;
            },
            [&](const formats::CountedMpegStream& c) {
                return differs(c.first) || differs(c.last) ? formats::MpegWalkOn::over
                                                           : formats::MpegWalkOn::past_count;
            }});
    return changes;
}

bool ogg_format_changes(Window& w) {
    std::optional<formats::OggStreamHead> first;
    bool changes = false;
    formats::walk_ogg_pages(w, [&](const formats::OggPage&, const formats::OggStreamHead* f) {
        if (!f) return false;
        if (!first) first = *f;
        changes = other_format(*f, *first);
        return changes;
    });
    return changes;
}

// The links of an Ogg chain: each from the first of a run of pages that begin streams to the
// next such run, in the format of its first stream, its length by the last granule position of
// that stream's pages (less an Opus stream's pre-skip).
std::vector<StreamPart> ogg_parts(Window& w) {
    std::vector<StreamPart> parts;
    bool in_headers = false;
    bool too_many = false;
    std::optional<formats::OggStreamHead> head;
    uint32_t serial = 0;
    int64_t last_granule = 0;
    const auto close_link = [&] {
        if (parts.empty()) return;
        StreamPart& p = parts.back();
        const auto skip = static_cast<int64_t>(head ? head->pre_skip : 0);
        p.samples = last_granule > skip ? static_cast<uint64_t>(last_granule - skip) : 0;
    };
    formats::walk_ogg_pages(w, [&](const formats::OggPage& page, const formats::OggStreamHead* f) {
        if (page.begins_stream && !in_headers) {
            close_link();
            if (parts.size() == kMostStreamParts) return too_many = true;
            parts.push_back(StreamPart{page.at, page.end()});
            head.reset();
            last_granule = 0;
        }
        in_headers = page.begins_stream;
        if (parts.empty()) return false;
        if (page.begins_stream && f && !head) {
            head = *f;
            serial = page.serial;
            parts.back().codec = part_codec(f->codec);
            parts.back().sample_rate = f->rate;
            parts.back().channels = f->channels;
        }
        parts.back().end = page.end();
        if (head && page.serial == serial && page.granule >= 0) last_granule = page.granule;
        return false;
    });
    if (too_many) return {};
    close_link();
    return parts;
}

}  // namespace

bool stream_format_changes(ByteSource& source, StreamKind kind, size_t window_bytes) {
    Window window(source, window_bytes);
    return kind == StreamKind::Mpeg ? mpeg_format_changes(window) : ogg_format_changes(window);
}

bool stream_format_changes(const std::string& path, StreamKind kind) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return false;
    FdSource source(file->fd(), file->size());
    return stream_format_changes(source, kind, formats::limits::kWindowBytes);
}

std::optional<StreamFormat> richest_stream_format(ByteSource& source, StreamKind kind) {
    Window window(source);
    std::optional<StreamFormat> richest;
    const auto take = [&richest](uint32_t rate, unsigned channels) {
        if (!richest) richest = StreamFormat{};
        richest->sample_rate = std::max(richest->sample_rate, rate);
        richest->channels = std::max(richest->channels, channels);
        return false;
    };
    if (kind == StreamKind::Mpeg) {
        const auto take_frame = [&](const formats::MpegFrame& f) {
            take(f.sample_rate, f.mono ? 1 : 2);
        };
        formats::walk_mpeg_frames(window, {[&](const formats::MpegFrameAt& f) {
                                               take_frame(f.frame);
                                               return formats::MpegWalkOn::on;
                                           },
                                           [&](const formats::CountedMpegStream& c) {
                                               take_frame(c.first);
                                               take_frame(c.last);
                                               return formats::MpegWalkOn::past_count;
                                           }});
    } else {
        formats::walk_ogg_pages(window,
                                [&](const formats::OggPage&, const formats::OggStreamHead* f) {
                                    return f && take(f->rate, f->channels);
                                });
    }
    return richest;
}

std::vector<uint64_t> ogg_chain_links(ByteSource& source) {
    Window window(source);
    std::vector<uint64_t> links;
    bool in_headers = false;
    formats::walk_ogg_pages(window,
                            [&](const formats::OggPage& page, const formats::OggStreamHead*) {
                                if (page.begins_stream && !in_headers) links.push_back(page.at);
                                in_headers = page.begins_stream;
                                return false;
                            });
    return links;
}

std::vector<StreamPart> stream_parts(ByteSource& source, StreamKind kind, size_t window_bytes) {
    Window window(source, window_bytes);
    return kind == StreamKind::Mpeg ? parts_of_runs(formats::mpeg_runs(window)) : ogg_parts(window);
}

std::vector<StreamPart> mpeg_stream_parts(const std::vector<formats::MpegRun>& runs) {
    return parts_of_runs(runs);
}

}  // namespace zunavo
