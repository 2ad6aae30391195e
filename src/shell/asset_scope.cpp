/*
 * Decides which local files a page may load and opens them. Grants are kept as a named and a
 * resolved path; a request is decoded, split and matched against both by resolve, which works on
 * text alone. open then opens that path and asks the kernel where the descriptor really leads, and
 * only the resolved roots count for that second check. Grants are added under the exclusive lock
 * and looked up under the shared one.
 */
#include "shell/asset_scope.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>

#include "scanner/artwork.h"
#include "scanner/discovery.h"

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
        // A dot component is refused, not resolved, so the text comparison with a root holds:
        // /music/../etc would otherwise pass as lying below /music.
        if (part == "." || part == "..") return std::nullopt;
        if (!part.empty()) parts.push_back(part);
        pos = end + 1;
    }
    return parts;
}

// Where an open file really is, from the kernel's own record of it.
std::optional<fs::path> opened_file_path(int fd) {
    std::error_code ec;
    fs::path real = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), ec);
    // The link of a descriptor that is not a file on disk reads like pipe:[123], which is not
    // absolute and gives nothing.
    if (ec || !real.is_absolute()) return std::nullopt;
    return real;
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
        // Both digits must be there: "%4" ends too early, "%41" gives "A". The result is not
        // scanned again, so "%2541" becomes the text "%41".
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
        // The end is tested before *p is read, so a path shorter than the root is refused; one
        // equal to the root passes.
        if (p == path.end() || *p != *r) return false;
        ++p;
    }
    return true;
}

bool is_song_or_picture(const fs::path& file) {
    return scanner::is_audio_file(file.string()) ||
           scanner::is_image_name(file.filename().string());
}

bool AssetScope::Grant::covers(const fs::path& path, const fs::path& root) const {
    if (single_file) return path == root;
    if (!path_within(root, path)) return false;
    // The name test looks at the path passed in: the requested name from resolve, the real file's
    // name from holds_real. A link a.mp3 to notes.txt passes the first and fails the second.
    return files == GrantedFiles::every_file || is_song_or_picture(path);
}

void AssetScope::add(Grant g) {
    std::error_code ec;
    // Resolved before the lock is taken, so look-ups do not wait for the disk. weakly_canonical
    // accepts a path whose last parts do not exist yet; on any other error the named path stands
    // in. The result is fixed at grant time and does not follow a link changed later.
    g.real = fs::weakly_canonical(g.named, ec);
    if (ec) g.real = g.named;
    std::unique_lock lock(mutex_);
    // Granting the same thing again adds nothing, but a folder granted with other files, or whose
    // link now leads elsewhere, gets an entry of its own.
    const bool known = std::any_of(grants_.begin(), grants_.end(), [&](const Grant& other) {
        return other.named == g.named && other.real == g.real &&
               other.single_file == g.single_file && other.files == g.files;
    });
    if (!known) grants_.push_back(std::move(g));
}

void AssetScope::grant(const fs::path& folder, GrantedFiles files) {
    add(Grant{folder.lexically_normal(), {}, false, files});
}

void AssetScope::grant_file(const fs::path& file) {
    add(Grant{file.lexically_normal(), {}, true, GrantedFiles::every_file});
}

std::vector<fs::path> AssetScope::folders(GrantedFiles files) const {
    std::vector<fs::path> out;
    std::shared_lock lock(mutex_);
    for (const auto& g : grants_)
        if (!g.single_file && g.files == files) out.push_back(g.named);
    return out;
}

std::optional<fs::path> AssetScope::resolve(std::string_view encoded_path) const {
    auto decoded = percent_decode(encoded_path);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    // Split only after decoding, so "%2e%2e" is refused like ".." and "%2F" separates components
    // like a plain slash.
    auto parts = clean_components(*decoded);
    if (!parts) return std::nullopt;
    fs::path path = "/";
    for (auto part : *parts) path /= fs::path(std::string(part));

    std::shared_lock lock(mutex_);
    for (const auto& g : grants_) {
        if (g.covers(path, g.named) || g.covers(path, g.real)) return path;
    }
    return std::nullopt;
}

bool AssetScope::holds_real(const fs::path& real) const {
    std::shared_lock lock(mutex_);
    // Named roots are left out: the kernel's path has its links resolved, so only resolved roots
    // compare with it.
    return std::any_of(grants_.begin(), grants_.end(),
                       [&](const Grant& g) { return g.covers(real, g.real); });
}

std::optional<GrantedFile> AssetScope::open(std::string_view encoded_path) const {
    auto path = resolve(encoded_path);
    if (!path) return std::nullopt;
    // O_NONBLOCK keeps open() from waiting for a writer on a FIFO; it changes nothing for the
    // regular files that are served.
    platform::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    // Asked of the descriptor and not of the path, so the answer is about the very file that will
    // be read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto real = opened_file_path(fd.get());
    if (!real || !holds_real(*real)) return std::nullopt;
    return GrantedFile{std::move(fd), std::move(*path)};
}

}  // namespace zunavo::shell
