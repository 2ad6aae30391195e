/*
 * Tells whether a path lies on a removable drive and what to call that drive. The path is resolved
 * and matched to the deepest mount containing it; that mount's major:minor number then leads to
 * the device's sysfs folder and its udev record. Nothing is cached, so each question reads these
 * files again, and a mount table that cannot be read gives no drive rather than an error.
 */
#include "export/drives.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "text/unicode.h"

namespace zunavo {

namespace fs = std::filesystem;

namespace {

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string unescape_octal(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // For example \040 is 0*64 + 4*8 + 0 = 32, a blank. The first digit stops at 3 because
        // \377 is 255, the largest byte; an incomplete escape is kept as written.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back(
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::optional<std::string> read_first_line(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// Whether the whole path of components `prefix` starts `path`.
bool is_within(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    // Comparing components keeps /media/usb2 out of /media/usb, which a comparison of plain text
    // would let in.
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

// The path with symbolic links resolved as far as it exists; the rest is kept as written.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : out;
}

bool device_is_removable(const DriveProbe& probe, const std::string& device) {
    std::error_code ec;
    // The entry is a symbolic link, and following it gives the device's real folder, on which both
    // the step to the parent and the search for "/usb" below depend. A file system without a block
    // device, such as tmpfs, has no entry and counts as not removable.
    fs::path dev = fs::canonical(probe.sysfs / "dev" / "block" / device, ec);
    if (ec) return false;
    // A partition's flags are its disk's, one folder up.
    if (fs::exists(dev / "partition", ec)) dev = dev.parent_path();
    if (read_first_line(dev / "removable").value_or("") == "1") return true;
    // USB hard disks often report 0 in "removable", so a device whose path runs through a USB bus
    // counts as well.
    return dev.string().find("/usb") != std::string::npos;
}

// The volume's label as udev's database records it for the device, or nothing.
std::optional<std::string> udev_label(const DriveProbe& probe, const std::string& device) {
    std::ifstream in(probe.udev_data / ("b" + device));
    std::string line;
    while (std::getline(in, line)) {
        // The prefix is 14 characters long, and its "=" keeps out longer keys such as
        // ID_FS_LABEL_ENC.
        if (line.starts_with("E:ID_FS_LABEL=")) return line.substr(14);
    }
    return std::nullopt;
}

}  // namespace

DriveProbe DriveProbe::from_environment() {
    DriveProbe p;
    if (const char* v = std::getenv("ZUNAVO_MOUNTINFO"); v && *v) p.mountinfo = v;
    if (const char* v = std::getenv("ZUNAVO_SYSFS"); v && *v) p.sysfs = v;
    if (const char* v = std::getenv("ZUNAVO_UDEV_DATA"); v && *v) p.udev_data = v;
    return p;
}

std::vector<MountEntry> read_mounts(const DriveProbe& probe) {
    std::vector<MountEntry> out;
    std::ifstream in(probe.mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point, word;
        if (!(fields >> id >> parent >> device >> root >> mount_point)) continue;
        // The number of optional fields varies, so words are skipped up to the lone "-"; a line
        // without one is dropped below.
        while (fields >> word && word != "-") {
        }
        std::string type, source;
        if (word != "-" || !(fields >> type >> source)) continue;
        out.push_back({device, unescape_octal(mount_point), unescape_octal(source)});
    }
    return out;
}

std::optional<MountEntry> mount_of(const std::vector<MountEntry>& mounts, const fs::path& path) {
    std::optional<MountEntry> best;
    size_t best_len = 0;
    for (const auto& m : mounts) {
        if (!is_within(path, m.mount_point)) continue;
        const size_t len = std::distance(m.mount_point.begin(), m.mount_point.end());
        // For /media/usb/x the mount / has 1 component and /media/usb has 3, so the latter wins.
        // On a tie the later entry wins, since a mount made over another at the same point hides
        // it.
        if (!best || len >= best_len) {
            best = m;
            best_len = len;
        }
    }
    return best;
}

std::optional<RemovableDrive> removable_drive_of(const DriveProbe& probe, const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    // The mount table holds real paths, so a symbolic link leading onto the drive has to be
    // resolved before matching.
    auto mount = mount_of(read_mounts(probe), resolved(path));
    if (!mount || !device_is_removable(probe, mount->device)) return std::nullopt;
    std::string label = udev_label(probe, mount->device).value_or("");
    if (std::string_view(text::trim_white_space(label)).empty())
        label = mount->mount_point.filename().string();
    const std::string point = mount->mount_point.string();
    // Trimmed anew, as the label may have been replaced by the mount folder's name. A label STICK
    // at /media/a shows as "STICK (/media/a)"; a mount at / without a label has no folder name
    // either and shows as "/".
    const std::string_view trimmed = text::trim_white_space(label);
    std::string display = trimmed.empty() ? point : std::string(trimmed) + " (" + point + ")";
    return RemovableDrive{std::move(*mount), std::move(display)};
}

std::optional<std::string> volume_label(const DriveProbe& probe, const fs::path& path) {
    auto drive = removable_drive_of(probe, path);
    if (!drive) return std::nullopt;
    return drive->display_name;
}

}  // namespace zunavo
