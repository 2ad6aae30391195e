/*
 * Checks how mounts are read, how a path is traced to a removable drive's label and how that drive
 * is ejected. The first tests call the functions directly on a FakeDrives tree, rewriting its
 * files or its udisksctl script to set up a case; the command tests reach the same tree through
 * environment variables. An eject finds the folder's mount, unmounts its device, waits for the
 * mount to leave mountinfo and then powers the device off. The script's record of its calls shows
 * which of these steps ran.
 */
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "drive_fixture.h"
#include "export/eject.h"
#include "support/app_fixture.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using testing::FakeDrives;

TEST(Drives, ReadsMountinfoWithEscapedPaths) {
    FakeDrives d;
    // \040 is a space in octal. The second line has two optional fields before the " - " and the
    // first has none, so the source can't be found by counting fields from the left. The third
    // line is skipped without spoiling the others.
    FakeDrives::write(d.probe.mountinfo,
                      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                      "2 1 8:33 / /media/My\\040Stick rw shared:3 master:4 - vfat /dev/sdc1 rw\n"
                      "garbage line\n");
    const auto mounts = read_mounts(d.probe);
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[1].mount_point, "/media/My Stick");
    EXPECT_EQ(mounts[1].device, "8:33");
    EXPECT_EQ(mounts[1].source, "/dev/sdc1");
    // The longest mount point that holds the path, by whole components.
    EXPECT_EQ(mount_of(mounts, "/media/My Stick/a/b")->device, "8:33");
    // "/media/My Stick" is a prefix of this text but not a parent folder of the path, so the root
    // mount answers.
    EXPECT_EQ(mount_of(mounts, "/media/My Sticks")->device, "8:1");
}

TEST(Drives, VolumeLabelOfRemovableMountsOnly) {
    FakeDrives d;
    const std::string point = d.stick.string();
    // "Night Drive" was never created: a path that doesn't exist yet still gets the label of the
    // drive it would be on.
    EXPECT_EQ(volume_label(d.probe, d.stick / "Night Drive"), "STICK (" + point + ")");
    EXPECT_EQ(volume_label(d.probe, d.stick), "STICK (" + point + ")");
    // Through a symbolic link the real place decides.
    fs::create_symlink(d.stick, d.dir / "link");
    // Only the link exists, not x below it, so the existing part of the path has to be resolved on
    // its own.
    EXPECT_EQ(volume_label(d.probe, d.dir / "link/x"), "STICK (" + point + ")");
    EXPECT_EQ(volume_label(d.probe, d.disk / "music"), std::nullopt);
    EXPECT_EQ(volume_label(d.probe, "relative/path"), std::nullopt);

    // Without udev's label, the mount point's own name; a blank label counts as none.
    FakeDrives::write(d.probe.udev_data / "b8:17", "E:ID_FS_LABEL=   \n");
    // The text is the same as with udev's label because the fixture's mount folder is itself named
    // STICK.
    EXPECT_EQ(volume_label(d.probe, d.stick), "STICK (" + point + ")");
    fs::remove(d.probe.udev_data / "b8:17");
    EXPECT_EQ(volume_label(d.probe, d.stick), "STICK (" + point + ")");

    // No mountinfo at all: nothing is removable.
    fs::remove(d.probe.mountinfo);
    EXPECT_EQ(volume_label(d.probe, d.stick), std::nullopt);
}

TEST(Drives, UsbBusCountsAsRemovableWithoutTheFlag) {
    FakeDrives d;
    // The flag now says 0, but the device's sysfs path runs through usb1, and that is enough.
    FakeDrives::write(d.probe.sysfs / "devices/pci0000:00/usb1/1-1/host6/block/sdb/removable",
                      "0\n");
    EXPECT_TRUE(volume_label(d.probe, d.stick));
    // The reverse case: sda hangs off ata1, so here the flag alone makes the drive removable.
    FakeDrives::write(d.probe.sysfs / "devices/pci0000:00/ata1/host0/block/sda/removable", "1\n");
    EXPECT_TRUE(volume_label(d.probe, d.disk / "x"));
}

// One eject_drive run against a udisksctl script with this body. The {stick} in `expected` is
// replaced by the mount folder, which is known only once the case's FakeDrives exists.
struct EjectCase {
    const char* what;
    std::string body;
    std::string expected;  // the answer, or the error text
    bool ok;
};

TEST(Eject, UnmountsPowersOffAndWatchesTheMountGo) {
    // The refused case shows that the tool's error text is trimmed, and the silent one that
    // nothing follows the colon when it printed none. In "mount stays" the script succeeds but
    // mountinfo keeps its line, so exit code 0 alone isn't taken as ejected. A refused power-off
    // still counts as success, the mount being gone by then.
    const std::vector<EjectCase> cases = {
        {"unmounted", testing::kUnmountingBody, "STICK ({stick})", true},
        {"refused", "echo '  Error unmounting /dev/sdb1: target is busy  ' >&2; exit 1",
         "Couldn't eject STICK ({stick}): Error unmounting /dev/sdb1: target is busy", false},
        {"silent failure", "exit 3", "Couldn't eject STICK ({stick}): ", false},
        {"mount stays", "exit 0",
         "Couldn't eject STICK ({stick}): it's still in use. Close any windows or files open on "
         "it and try again.",
         false},
        {"power-off refused",
         std::string(testing::kUnmountingBody) + "; [ \"$1\" = power-off ] && exit 1; exit 0",
         "STICK ({stick})", true},
    };
    for (const auto& c : cases) {
        FakeDrives d;
        EjectTools tools{d.fake_udisksctl(c.body), std::chrono::milliseconds(10),
                         std::chrono::milliseconds(50)};
        auto r = eject_drive(d.probe, tools, d.stick / "Night Drive");
        std::string expected = c.expected;
        // 7 is the length of "{stick}". A new case must contain the marker, or find gives npos and
        // replace throws.
        expected.replace(expected.find("{stick}"), 7, d.stick.string());
        ASSERT_EQ(r.ok(), c.ok) << c.what << ": " << (r ? *r : r.error().text());
        EXPECT_EQ(r ? *r : r.error().text(), expected) << c.what;
        // Compared by prefix, since a power-off line may follow the unmount.
        EXPECT_TRUE(d.calls().starts_with("unmount -b /dev/sdb1\n")) << c.what << d.calls();
    }
}

TEST(Eject, PowersOffTheSameDeviceAfterUnmounting) {
    FakeDrives d;
    EjectTools tools{d.fake_udisksctl(testing::kUnmountingBody)};
    ASSERT_TRUE(eject_drive(d.probe, tools, d.stick));
    // The power-off still names /dev/sdb1 although its line has left mountinfo by then, so the
    // device must be remembered from before the unmount.
    EXPECT_EQ(d.calls(), "unmount -b /dev/sdb1\npower-off -b /dev/sdb1\n");
}

TEST(Eject, RefusesFixedDisksAndAnswersAMissingProgram) {
    FakeDrives d;
    // This script would accept a call, so the empty record below shows that the fixed disk was
    // refused before udisksctl was run.
    EjectTools tools{d.fake_udisksctl("exit 0")};
    auto fixed = eject_drive(d.probe, tools, d.disk / "music");
    ASSERT_FALSE(fixed);
    EXPECT_EQ(fixed.error().text(), "That folder isn't on a removable drive");
    EXPECT_EQ(d.calls(), "");

    EjectTools missing{(d.dir / "no-such-udisksctl").string()};
    auto r = eject_drive(d.probe, missing, d.stick);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Couldn't eject STICK (" + d.stick.string() +
                                    "): udisks2 is needed to eject drives (" + missing.udisksctl +
                                    " was not found)");
}

}  // namespace
}  // namespace zunavo

namespace zunavo {
namespace {

TEST(Drives, TheLiveSystemsMountsHoldTheTemporaryFolder) {
    // A default DriveProbe reads the running system, so the test can ask only that some mount
    // holds the folder, not which device it is.
    const auto mounts = read_mounts(DriveProbe{});
    if (mounts.empty()) GTEST_SKIP() << "no /proc/self/mountinfo here";
    EXPECT_TRUE(mount_of(mounts, fs::temp_directory_path()));
}

// Sets environment variables for its lifetime, then puts the old values back.
class ScopedEnv {
  public:
    // Each old value is read before it is overwritten; nullopt marks a variable that was unset, as
    // distinct from one set to an empty string. Give each name once, since the values are put back
    // in the same order.
    explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> vars) {
        for (auto& [name, value] : vars) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // A copy would put the old values back a second time, at the end of its own lifetime.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The command as the page calls it: the probe and udisksctl come from the environment.
TEST(EjectCommand, EjectsTheLastExportsDriveOnce) {
    FakeDrives d;
    const auto script = d.fake_udisksctl(testing::kUnmountingBody);
    const std::string path = script.parent_path().string() + ":" + std::getenv("PATH");
    // Declared before the fixture, so the variables are set when the app starts and are restored
    // only after it is destroyed.
    const ScopedEnv env({{"ZUNAVO_MOUNTINFO", d.probe.mountinfo.string()},
                         {"ZUNAVO_SYSFS", d.probe.sysfs.string()},
                         {"ZUNAVO_UDEV_DATA", d.probe.udev_data.string()},
                         {"PATH", path}});
    testing::AppFixture f;
    ASSERT_TRUE(f.setup());

    *f.app.state().last_export.lock() = d.disk / "Night Drive";
    EXPECT_EQ(f.err("eject_export_drive"), "That folder isn't on a removable drive");
    EXPECT_EQ(d.calls(), "");

    *f.app.state().last_export.lock() = d.stick / "Night Drive";
    EXPECT_EQ(f.ok("eject_export_drive"), Json("STICK (" + d.stick.string() + ")"));
    // With the stick's line gone from mountinfo, the fixed disk's mount is the longest one holding
    // the path. The second request is therefore refused before udisksctl runs, and the record
    // keeps its two lines.
    EXPECT_EQ(f.err("eject_export_drive"), "That folder isn't on a removable drive");
    EXPECT_EQ(d.calls(), "unmount -b /dev/sdb1\npower-off -b /dev/sdb1\n");
}

// A system without udisks2: no udisksctl along PATH.
TEST(EjectCommand, SaysThatUdisksIsNeededWhenUdisksctlIsMissing) {
    FakeDrives d;
    const testing::TempDir empty_bin;
    // PATH is one empty folder, so the search finds nothing. The error then names plain udisksctl,
    // where a tool given by its full path is named by that path.
    const ScopedEnv env({{"ZUNAVO_MOUNTINFO", d.probe.mountinfo.string()},
                         {"ZUNAVO_SYSFS", d.probe.sysfs.string()},
                         {"ZUNAVO_UDEV_DATA", d.probe.udev_data.string()},
                         {"PATH", empty_bin.path().string()}});
    testing::AppFixture f;
    ASSERT_TRUE(f.setup());
    *f.app.state().last_export.lock() = d.stick / "Night Drive";
    EXPECT_EQ(f.err("eject_export_drive"),
              "Couldn't eject STICK (" + d.stick.string() +
                  "): udisks2 is needed to eject drives (udisksctl was not found)");
}

}  // namespace
}  // namespace zunavo
