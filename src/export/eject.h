#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "export/drives.h"

namespace zunavo {

// How a drive is ejected: the udisks command-line program, and how long the drive's mount is
// watched for after it has been told to go.
struct EjectTools {
    std::string udisksctl = "udisksctl";
    std::chrono::milliseconds poll_interval{250};
    std::chrono::milliseconds give_up_after{8000};
};

// Unmounts and powers off the removable drive that `folder` lies on, then waits until its mount
// is gone. Answers the drive's display name as it was before the eject, or the message to show:
// "That folder isn't on a removable drive", "Couldn't eject {name}: {error}" (udisks2 being
// needed when udisksctl is not found), or the still-in-use text when the mount stays.
Result<std::string> eject_drive(const DriveProbe& probe, const EjectTools& tools,
                                const std::filesystem::path& folder);

}  // namespace zunavo
