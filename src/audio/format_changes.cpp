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

bool mpeg_format_changes(Window& w) {
    std::optional<formats::MpegFrame> first;
    bool changes = false;
    formats::walk_mpeg_runs(w, [&](const formats::MpegFrame& f) {
        if (!first) first = f;
        changes = other_format(*first, f);
        return changes;
    });
    return changes;
}

bool ogg_format_changes(Window& w) {
    std::optional<formats::OggStreamHead> first;
    bool changes = false;
    formats::walk_ogg_pages(w, [&](const formats::OggPage&, const formats::OggStreamHead* f) {
        if (!f) return false;
        if (!first) first = *f;
        changes = f->channels != first->channels || f->rate != first->rate;
        return changes;
    });
    return changes;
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
        formats::walk_mpeg_runs(window, [&](const formats::MpegFrame& f) {
            return take(f.sample_rate, f.mono ? 1 : 2);
        });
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

}  // namespace zunavo
