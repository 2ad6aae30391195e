#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "export/drives.h"
#include "support/temp_dir.h"

namespace zunavo::testing {

// A stand-in for the system's view of its drives: a mountinfo file, a sysfs tree and udev's
// database, with a removable USB stick (8:17, /dev/sdb1, labelled STICK) mounted at
// media/STICK and a fixed disk (8:1, /dev/sda1) mounted at the folder's root.
struct FakeDrives {
    TempDir dir;
    std::filesystem::path stick = dir / "media/STICK";
    std::filesystem::path disk = dir.path();
    DriveProbe probe{dir / "mountinfo", dir / "sys", dir / "udev"};

    FakeDrives() {
        namespace fs = std::filesystem;
        fs::create_directories(stick);
        write(probe.mountinfo, mountinfo_text());
        block("8:1", "devices/pci0000:00/ata1/host0/block/sda", "sda1", "0");
        block("8:17", "devices/pci0000:00/usb1/1-1/host6/block/sdb", "sdb1", "1");
        write(probe.udev_data / "b8:17", "S:disk/by-label/STICK\nE:ID_FS_LABEL=STICK\n");
    }

    std::string mountinfo_text() const {
        return "22 1 8:1 / " + disk.string() + " rw,relatime shared:1 - ext4 /dev/sda1 rw\n" +
               "90 22 8:17 / " + stick.string() +
               " rw,nosuid,nodev shared:50 - vfat /dev/sdb1 rw,uid=1000\n";
    }

    // A disk folder under sys/devices with one partition, and its sys/dev/block link.
    void block(const std::string& device, const std::string& disk_dir, const std::string& part,
               const std::string& removable) {
        namespace fs = std::filesystem;
        const fs::path d = probe.sysfs / disk_dir;
        fs::create_directories(d / part);
        write(d / "removable", removable + "\n");
        write(d / part / "partition", "1\n");
        fs::create_directories(probe.sysfs / "dev/block");
        fs::create_symlink(fs::path("../..") / disk_dir / part, probe.sysfs / "dev/block" / device);
    }

    static void write(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    // An executable shell script standing in for udisksctl; it records its arguments in
    // `calls` and runs `body` with the mountinfo path in $MOUNTINFO.
    std::filesystem::path fake_udisksctl(const std::string& body) const {
        const auto script = dir / "udisksctl";
        write(script, "#!/bin/sh\necho \"$@\" >> '" + (dir / "calls").string() + "'\nMOUNTINFO='" +
                          probe.mountinfo.string() + "'\n" + body + "\n");
        ::chmod(script.c_str(), 0755);
        return script;
    }
    std::string calls() const {
        std::ifstream in(dir / "calls");
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// A udisksctl body that unmounts: the stick's line leaves mountinfo.
inline const char* kUnmountingBody =
    "if [ \"$1\" = unmount ]; then grep -v ' 8:17 ' \"$MOUNTINFO\" > \"$MOUNTINFO.new\"; "
    "mv \"$MOUNTINFO.new\" \"$MOUNTINFO\"; fi";

}  // namespace zunavo::testing
