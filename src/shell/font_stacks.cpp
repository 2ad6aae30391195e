#include "shell/font_stacks.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <vector>

namespace zunavo::shell {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Kept whatever is installed: the generic families, and those the engine's font matching
// accepts a metric-compatible stand-in for.
bool always_kept(std::string_view family) {
    static constexpr std::array<std::string_view, 15> kKept = {
        "serif",     "sans-serif",  "monospace", "cursive", "fantasy",
        "system-ui", "arial",       "helvetica", "times",   "times new roman",
        "courier",   "courier new", "cambria",   "calibri", "symbol"};
    const std::string name = lower(family);
    return std::find(kKept.begin(), kKept.end(), name) != kKept.end();
}

// The family a list item names: a quoted string without its quotes and escapes, else the
// identifiers as written.
std::string family_of(std::string_view item) {
    if (item.size() < 2 || (item.front() != '"' && item.front() != '\'')) return std::string(item);
    std::string out;
    for (std::size_t i = 1; i + 1 < item.size(); ++i) {
        if (item[i] == '\\' && i + 2 < item.size()) ++i;
        out += item[i];
    }
    return out;
}

// The offset of the first of `stops` at or after `from` and outside quotes, or the size of `s`.
std::size_t find_outside_quotes(std::string_view s, std::size_t from, std::string_view stops) {
    char quote = 0;
    for (std::size_t i = from; i < s.size(); ++i) {
        const char c = s[i];
        if (quote != 0) {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (stops.find(c) != std::string_view::npos) {
            return i;
        }
    }
    return s.size();
}

// The items of a family list, split at the commas outside quotes.
std::vector<std::string_view> items_of(std::string_view list) {
    std::vector<std::string_view> items;
    for (std::size_t start = 0;;) {
        const std::size_t comma = find_outside_quotes(list, start, ",");
        items.push_back(trim(list.substr(start, comma - start)));
        if (comma == list.size()) return items;
        start = comma + 1;
    }
}

std::string fit_list(std::string_view list, const InstalledFamily& installed) {
    const std::vector<std::string_view> items = items_of(list);
    std::string out;
    for (const std::string_view item : items) {
        const std::string family = family_of(item);
        if (!always_kept(family) && !installed(family)) continue;
        if (!out.empty()) out += ',';
        out += item;
    }
    // A list none of whose families is here is left whole: the engine falls back as before.
    return out.empty() ? std::string(list) : out;
}

}  // namespace

std::string fit_font_stacks(std::string_view css, const InstalledFamily& installed) {
    static constexpr std::string_view kProperty = "--font-";
    std::string out;
    out.reserve(css.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t name = css.find(kProperty, at);
        if (name == std::string_view::npos) break;
        std::size_t colon = name + kProperty.size();
        while (colon < css.size() && (std::isalnum(static_cast<unsigned char>(css[colon])) ||
                                      css[colon] == '-' || css[colon] == '_'))
            ++colon;
        // A use, var(--font-sans), or a name cut short: copied as it is.
        if (colon >= css.size() || css[colon] != ':' || (name > 0 && css[name - 1] == '(')) {
            out.append(css.substr(at, colon - at));
            at = colon;
            continue;
        }
        const std::size_t end = find_outside_quotes(css, colon + 1, ";}");
        out.append(css.substr(at, colon + 1 - at));
        out += fit_list(css.substr(colon + 1, end - colon - 1), installed);
        at = end;
    }
    out.append(css.substr(at));
    return out;
}

bool InstalledFonts::has(std::string_view family) const {
    return families_.count(lower(family)) > 0;
}

InstalledFonts InstalledFonts::list() {
    InstalledFonts installed;
    std::unordered_set<std::string>& families = installed.families_;
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(),
                                                                          &FcPatternDestroy);
    const std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
        FcObjectSetBuild(FC_FAMILY, nullptr), &FcObjectSetDestroy);
    if (!pattern || !objects) return installed;
    const std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
        FcFontList(nullptr, pattern.get(), objects.get()), &FcFontSetDestroy);
    if (!fonts) return installed;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &family) == FcResultMatch;
             ++n)
            families.insert(lower(reinterpret_cast<const char*>(family)));
    }
    return installed;
}

}  // namespace zunavo::shell
