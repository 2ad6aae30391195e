/*
 * Supplies the product's name and version as JSON, resolves a link kind to its target and writes
 * PNG bytes to disk. The entry points share no state. Saving checks the path's extension and the
 * leading bytes before it touches the file system, then writes, syncs and closes a temporary file
 * and renames it over the target. The first error is the one returned, and a failure once the
 * temporary file is open also unlinks it.
 */
#include "core/about.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

namespace zunavo {

namespace {

constexpr const char* kWebsite = "https://orvik.app/zunavo";
constexpr const char* kMailLink = "mailto:hello@orvik.app?subject=Zunavo";

// The extension of the path's last component: none for "..", "." or an empty last component,
// and none when the component's only dot is its first character.
std::optional<std::string> extension_of(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    std::string name;
    // Trailing "/." components add nothing.
    while (true) {
        const size_t start = path.rfind('/', end == 0 ? 0 : end - 1);
        const size_t from = (start == std::string::npos || end == 0) ? 0 : start + 1;
        name = path.substr(from, end - from);
        // For "a/b.png/." the first pass yields ".", so the end moves back before the slash and
        // the second pass yields "b.png". A lone "." has from at 0 and is refused below.
        if (name == "." && from > 0) {
            end = from;
            while (end > 0 && path[end - 1] == '/') --end;
            continue;
        }
        break;
    }
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool equals_ascii_nocase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    // Both strings must end together: "pn" and "pngx" match "png" up to the shorter one's end and
    // fail here.
    return i == a.size() && b[i] == '\0';
}

Status write_all(int fd, const std::vector<uint8_t>& data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        off += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

Json app_info_record() {
    Json out = Json::object();
    out["name"] = kProductName;
    out["version"] = kVersion;
    return out;
}

Result<std::string> developer_link_target(const std::string& kind) {
    if (kind == "website") return std::string(kWebsite);
    if (kind == "email") return std::string(kMailLink);
    return AppError::msg("Unknown link");
}

Status save_png(const std::string& path, const std::vector<uint8_t>& data) {
    const auto ext = extension_of(path);
    if (!ext || !equals_ascii_nocase(*ext, "png"))
        return AppError::msg("Only .png files can be saved here");
    if (data.size() < 4 || data[0] != 0x89 || data[1] != 'P' || data[2] != 'N' || data[3] != 'G')
        return AppError::msg("That isn't a PNG image");

    std::random_device rd;
    // The name extends the full path, so the file lands in the target's folder and the rename
    // stays within one file system.
    const std::string tmp = fmt::format("{}.{:08x}.tmp", path, rd());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return AppError::io(errno);
    Status written = write_all(fd, data);
    // Synced before the rename, so the target name is not given to data that has yet to reach the
    // disk.
    if (written && ::fsync(fd) != 0) written = AppError::io(errno);
    // Close runs even after a failure, to release the descriptor; its error counts only when
    // nothing failed earlier.
    if (::close(fd) != 0 && written) written = AppError::io(errno);
    if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = AppError::io(errno);
    if (!written) ::unlink(tmp.c_str());
    return written;
}

}  // namespace zunavo
