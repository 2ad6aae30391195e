#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zunavo {

// Where the system describes its mounts and block devices. The defaults are the live system's;
// the environment (ZUNAVO_MOUNTINFO, ZUNAVO_SYSFS, ZUNAVO_UDEV_DATA) may point elsewhere, which
// lets tests stand in fixture trees for real removable drives.
struct DriveProbe {
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path sysfs = "/sys";
    std::filesystem::path udev_data = "/run/udev/data";

    static DriveProbe from_environment();
};

// One line of mountinfo.
struct MountEntry {
    std::string device;  // "major:minor"
    std::filesystem::path mount_point;
    std::string source;  // the mounted device, "/dev/sdb1"
};

// The mounts the probe's mountinfo lists, in its order; empty when it cannot be read.
std::vector<MountEntry> read_mounts(const DriveProbe& probe);

// The mount that holds `path`: the one with the longest mount point that is `path` or one of
// its parents, the last such line winning (a later mount covers an earlier one).
std::optional<MountEntry> mount_of(const std::vector<MountEntry>& mounts,
                                   const std::filesystem::path& path);

// A mounted drive that can be unplugged: a block device that sysfs marks removable, or one on
// a USB bus.
struct RemovableDrive {
    MountEntry mount;
    std::string display_name;  // "{label} ({mount point})", or the mount point alone
};

// The removable drive that `path` lies on (an absolute path, which need not exist yet: its
// nearest existing parent decides), or nothing.
std::optional<RemovableDrive> removable_drive_of(const DriveProbe& probe,
                                                 const std::filesystem::path& path);

// The display name of the removable drive that `path` lies on, or nothing when it lies on
// none: the volume's label (from udev, else the mount point's own name) with the mount point
// in parentheses, or the mount point alone when there is no label.
std::optional<std::string> volume_label(const DriveProbe& probe, const std::filesystem::path& path);

}  // namespace zunavo
