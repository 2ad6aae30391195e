#include "export/file_names.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "text/unicode.h"

namespace zunavo {

namespace {

constexpr size_t kMaxChars = 120;
// Room left for the underscore a reserved device name gets.
constexpr size_t kMaxSafeBytes = 240;

// Valid UTF-8 as code points; a byte that starts no valid sequence becomes U+FFFD.
std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(s.data(), i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        char buf[4];
        int32_t len = 0;
        U8_APPEND_UNSAFE(buf, len, static_cast<UChar32>(c));
        out.append(buf, static_cast<size_t>(len));
    }
    return out;
}

size_t utf8_length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_forbidden(char32_t c) {
    return is_control(c) ||
           std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
}

void trim_end_dots_spaces(std::u32string& s) {
    while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.pop_back();
}

void trim_white_space(std::u32string& s) {
    while (!s.empty() && text::is_white_space(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && text::is_white_space(s[i])) ++i;
    s.erase(0, i);
}

// At most `chars` code points and `bytes` bytes of UTF-8, cut at the end.
void cut(std::u32string& s, size_t chars, size_t bytes) {
    if (s.size() > chars) s.resize(chars);
    size_t total = 0, keep = 0;
    for (; keep < s.size(); ++keep) {
        total += utf8_length(s[keep]);
        if (total > bytes) break;
    }
    s.resize(keep);
}

bool is_reserved_device(std::u32string_view name) {
    std::u32string head(name.substr(0, name.find(U'.')));
    trim_white_space(head);
    std::string upper;
    for (char32_t c : head) {
        if (c >= 0x80) return false;
        upper.push_back(static_cast<char>(c >= U'a' && c <= U'z' ? c - 32 : c));
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '0' && upper[3] <= '9';
}

// The extension of the last component of a stored path, or nothing when it has none (Rust's
// rules for a path's extension: a name made only of a leading dot and more has none).
std::optional<std::string_view> path_extension(std::string_view path) {
    std::string_view last;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last.empty() || last == "..") return std::nullopt;
    const size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return last.substr(dot + 1);
}

// The song's extension for its exported name: lower case, with the characters no name may hold
// made underscores like the rest of the name.
std::u32string extension_of(const SongFile& song) {
    auto ext = path_extension(song.path);
    if (!ext || !text::is_valid_utf8(*ext)) return U"mp3";
    std::u32string out = decode(text::to_lower_full(*ext));
    for (char32_t& c : out) {
        if (is_forbidden(c)) c = U'_';
    }
    // An extension so long that no character of the title would fit keeps a short prefix.
    if (encode(out).size() >= kMaxChars - 1) cut(out, 16, 64);
    return out;
}

std::string name_with(std::u32string stem, std::u32string_view suffix, std::u32string_view ext) {
    const size_t fixed = encode(suffix).size() + 1 + encode(ext).size();
    if (encode(stem).size() + fixed > kMaxNameBytes) {
        cut(stem, stem.size(), kMaxNameBytes - std::min(fixed, kMaxNameBytes));
        trim_end_dots_spaces(stem);
    }
    return encode(stem) + encode(suffix) + "." + encode(ext);
}

// Line breaks and other control characters would split an EXTINF line into a bogus entry.
std::string one_line(std::string_view s) {
    std::u32string cps = decode(s);
    for (char32_t& c : cps) {
        if (is_control(c) || c == U'\u2028' || c == U'\u2029') c = U' ';
    }
    return encode(cps);
}

int64_t rounded_seconds(double d) {
    if (std::isnan(d)) return 0;
    const double r = std::round(d);
    if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

}  // namespace

std::string sanitize_file_name(std::string_view input) {
    std::u32string s = decode(input);
    for (char32_t& c : s) {
        if (is_forbidden(c)) c = U'_';
    }
    // Runs of white space become one plain space; none at the ends.
    std::u32string collapsed;
    bool pending_space = false;
    for (char32_t c : s) {
        if (text::is_white_space(c)) {
            pending_space = !collapsed.empty();
            continue;
        }
        if (pending_space) collapsed.push_back(U' ');
        pending_space = false;
        collapsed.push_back(c);
    }
    size_t lead = 0;
    while (lead < collapsed.size() && collapsed[lead] == U'.') ++lead;
    collapsed.erase(0, lead);
    trim_end_dots_spaces(collapsed);
    trim_white_space(collapsed);
    cut(collapsed, kMaxChars, kMaxSafeBytes);
    trim_end_dots_spaces(collapsed);
    if (collapsed.empty()) return "Untitled";
    std::string out = encode(collapsed);
    if (is_reserved_device(collapsed)) out += "_";
    return out;
}

std::vector<std::string> export_file_names(const std::vector<SongFile>& songs) {
    const size_t width = std::max<size_t>(2, std::to_string(songs.size()).size());
    std::vector<std::string> names;
    names.reserve(songs.size());
    std::unordered_set<std::string> taken;
    for (size_t k = 0; k < songs.size(); ++k) {
        const std::u32string ext = extension_of(songs[k]);
        const std::string base = fmt::format("{:0{}} - {}", k + 1, width, songs[k].title);
        std::u32string stem = decode(sanitize_file_name(base));
        const size_t ext_bytes = encode(ext).size();
        cut(stem, ext_bytes < kMaxChars - 1 ? kMaxChars - 1 - ext_bytes : 0, kMaxNameBytes);
        trim_end_dots_spaces(stem);
        std::string name = name_with(stem, U"", ext);
        for (size_t n = 2; taken.contains(text::to_lower_full(name)); ++n)
            name = name_with(stem, decode(fmt::format(" ({})", n)), ext);
        taken.insert(text::to_lower_full(name));
        names.push_back(std::move(name));
    }
    return names;
}

std::string build_m3u(const std::vector<SongFile>& songs, const std::vector<std::string>& names) {
    std::string out = "#EXTM3U\n";
    const size_t n = std::min(songs.size(), names.size());
    for (size_t i = 0; i < n; ++i) {
        out += fmt::format("#EXTINF:{},{} - {}\n{}\n", rounded_seconds(songs[i].duration),
                           one_line(songs[i].artist), one_line(songs[i].title), names[i]);
    }
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    return encode(decode(bytes));
}

std::string format_size(uint64_t bytes) {
    const auto b = static_cast<double>(bytes);
    if (bytes > 999'999'999) return fmt::format("{:.1f} GB", b / 1e9);
    if (bytes > 999'999) return fmt::format("{:.0f} MB", b / 1e6);
    return fmt::format("{:.0f} KB", b / 1e3);
}

}  // namespace zunavo
