#include "export/eject.h"

#include <fmt/format.h>

#include <thread>

#include "core/log.h"
#include "export/file_names.h"
#include "export/process.h"
#include "platform/find_program.h"
#include "text/unicode.h"

namespace zunavo {

namespace {

bool still_mounted(const DriveProbe& probe, const MountEntry& mount) {
    for (const auto& m : read_mounts(probe)) {
        if (m.mount_point == mount.mount_point && m.device == mount.device) return true;
    }
    return false;
}

std::string trimmed_error(const std::string& err) {
    return std::string(text::trim_white_space(lossy_utf8(err)));
}

}  // namespace

Result<std::string> eject_drive(const DriveProbe& probe, const EjectTools& tools,
                                const std::filesystem::path& folder) {
    auto drive = removable_drive_of(probe, folder);
    if (!drive) return AppError::msg("That folder isn't on a removable drive");
    const std::string& name = drive->display_name;
    const std::string& device = drive->mount.source;

    // Without udisks the drive cannot be ejected at all: say what is missing rather than the
    // bare "No such file" of starting it.
    auto udisksctl = platform::find_program(tools.udisksctl);
    if (!udisksctl)
        return AppError::msg(
            fmt::format("Couldn't eject {}: udisks2 is needed to eject drives ({} was not found)",
                        name, tools.udisksctl));

    ZN_TRY(auto unmount, run_program({*udisksctl, "unmount", "-b", device}));
    if (unmount.exit_code != 0)
        return AppError::msg(
            fmt::format("Couldn't eject {}: {}", name, trimmed_error(unmount.err)));
    // Once unmounted the drive is safe to unplug; a reader that cannot cut its power (a card
    // slot, say) does not make the eject fail.
    auto power = run_program({*udisksctl, "power-off", "-b", device});
    if (!power) {
        log::warning("eject", power.error().text());
    } else if (power->exit_code != 0) {
        log::warning("eject", trimmed_error(power->err));
    }

    const auto start = std::chrono::steady_clock::now();
    while (still_mounted(probe, drive->mount)) {
        if (std::chrono::steady_clock::now() - start >= tools.give_up_after) {
            return AppError::msg(fmt::format(
                "Couldn't eject {}: it's still in use. Close any windows or files open on it and "
                "try again.",
                name));
        }
        std::this_thread::sleep_for(tools.poll_interval);
    }
    return name;
}

}  // namespace zunavo
