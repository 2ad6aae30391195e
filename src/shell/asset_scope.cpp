#include "shell/asset_scope.h"

#include <algorithm>
#include <mutex>

namespace zunavo::shell {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits an absolute path on '/' and refuses dot components; empty components (from "//" or
// a trailing slash) are dropped.
std::optional<std::vector<std::string_view>> clean_components(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string_view> parts;
    size_t pos = 1;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (part == "." || part == "..") return std::nullopt;
        if (!part.empty()) parts.push_back(part);
        pos = end + 1;
    }
    return parts;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

bool path_within(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r) {
        // A trailing separator of the root reads as an empty last component.
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
        ++p;
    }
    return true;
}

void AssetScope::grant(const fs::path& folder) {
    const fs::path root = folder.lexically_normal();
    std::unique_lock lock(mutex_);
    if (std::find(roots_.begin(), roots_.end(), root) == roots_.end()) roots_.push_back(root);
}

std::optional<fs::path> AssetScope::resolve(std::string_view encoded_path) const {
    auto decoded = percent_decode(encoded_path);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    auto parts = clean_components(*decoded);
    if (!parts) return std::nullopt;
    fs::path path = "/";
    for (auto part : *parts) path /= fs::path(std::string(part));

    std::shared_lock lock(mutex_);
    for (const auto& root : roots_) {
        if (path_within(root, path)) return path;
    }
    return std::nullopt;
}

}  // namespace zunavo::shell
