// Lyrics of one song: a side file beside the audio file, else the audio file's own tags.
#include "tags/lyrics.h"

#include <array>

#include "core/file_read.h"
#include "tags/tag_file.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace zunavo {

namespace {

constexpr std::array<std::string_view, 3> kSideExtensions{"lrc", "LRC", "Lrc"};
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A side file is text a person wrote: anything larger is not one.
constexpr size_t kMaxSideFileBytes = 8 << 20;

// The whole file, or nothing when any step of the read fails (a folder or a FIFO included).
std::optional<std::string> read_side_file(const std::string& path) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return std::nullopt;
    auto bytes = file->read_all(kMaxSideFileBytes);
    if (!bytes) return std::nullopt;
    return std::move(bytes).value();
}

bool is_blank(std::string_view valid_utf8) {
    return text::trim_white_space(valid_utf8).empty();
}

}  // namespace

std::string lyrics_side_path(std::string_view song_path, std::string_view ext) {
    const size_t slash = song_path.rfind('/');
    const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = song_path.rfind('.');
    std::string out;
    if (dot != std::string_view::npos && dot > name_start) {
        out.assign(song_path.substr(0, dot + 1));
    } else {
        out.assign(song_path);
        out += '.';
    }
    out += ext;
    return out;
}

std::optional<std::string> side_file_lyrics(const std::string& song_path) {
    for (const auto ext : kSideExtensions) {
        auto bytes = read_side_file(lyrics_side_path(song_path, ext));
        if (!bytes) continue;
        std::string text = decode_utf8_lossy(*bytes);
        size_t start = 0;
        while (std::string_view(text).substr(start, kBom.size()) == kBom) start += kBom.size();
        text.erase(0, start);
        if (is_blank(text)) continue;
        return text;
    }
    return std::nullopt;
}

std::optional<std::string> tag_lyrics(const std::string& song_path) {
    auto tags = read_file_tags(song_path);
    if (!tags) return std::nullopt;
    return std::move(tags->fields.lyrics);
}

std::optional<Lyrics> find_song_lyrics(const std::string& song_path) {
    if (auto side = side_file_lyrics(song_path)) return Lyrics{"lrc", std::move(*side)};
    if (auto tag = tag_lyrics(song_path)) return Lyrics{"tag", std::move(*tag)};
    return std::nullopt;
}

Json lyrics_to_json(const std::optional<Lyrics>& lyrics) {
    if (!lyrics) return Json(nullptr);
    Json out = Json::object();
    out["source"] = lyrics->source;
    out["text"] = lyrics->text;
    return out;
}

}  // namespace zunavo
