// Lyrics of one song: a side file beside the audio file, else the audio file's own tags.
#include "tags/lyrics.h"

#include <array>

#include "core/file_read.h"
#include "tags/tag_file.h"
#include "text/unicode.h"

namespace zunavo {

namespace {

constexpr std::array<std::string_view, 3> kSideExtensions{"lrc", "LRC", "Lrc"};
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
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

bool in(unsigned char b, unsigned char lo, unsigned char hi) {
    return b >= lo && b <= hi;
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

std::string decode_utf8_lossy(std::string_view bytes) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte (the well-formed
        // byte sequences of the Unicode Standard); later bytes are always 80..BF.
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (in(b, 0xC2, 0xDF)) {
            len = 2;
        } else if (b == 0xE0) {
            len = 3, lo = 0xA0;
        } else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) {
            len = 3;
        } else if (b == 0xED) {
            len = 3, hi = 0x9F;
        } else if (b == 0xF0) {
            len = 4, lo = 0x90;
        } else if (in(b, 0xF1, 0xF3)) {
            len = 4;
        } else if (b == 0xF4) {
            len = 4, hi = 0x8F;
        }
        if (len == 0) {  // a byte that cannot start a character
            out += kReplacement;
            ++i;
            continue;
        }
        size_t k = 1;
        while (k < len && i + k < n) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if (k == 1 ? !in(c, lo, hi) : !in(c, 0x80, 0xBF)) break;
            ++k;
        }
        if (k == len) {
            out.append(bytes.substr(i, len));
        } else {
            out += kReplacement;  // the maximal subpart [i, i+k) is one replacement
        }
        i += k;
    }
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
