#pragma once
// One run at a time on a Firmware folder, across windows and command lines: a remote run holds
// the folder's lock (platform/folder_lock.h) from before its download until its image has been
// read into memory, a HEX image until avrdude, which reads the file itself, has ended; a local run
// of a file inside the folder holds it the same way while it reads the file. So the image flashed
// is always the one its own run unpacked, and nobody reads a file that another run is writing.
//
// A run that finds the lock held reports RunStep::folder_wait and waits for it, up to a bound.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/run_event.h"
#include "platform/folder_lock.h"

namespace qfu {

// How long a run waits for another: longer than another run may take with its folder within its
// own limits (a 10-minute download and the unpacking, or avrdude's flash of a HEX image).
inline constexpr std::chrono::milliseconds firmware_folder_wait = std::chrono::minutes(15);

// Takes the lock of `firmware_folder` (which must exist), waiting up to `bound` with the step above
// reported to `observer`. Throws Failure("another upgrade still uses the Firmware folder after 15 minutes")
// (the bound as it is) when the bound runs out, or the lock file's failure.
FolderLock lock_firmware_folder(RunObserver& observer, const std::filesystem::path& firmware_folder,
                                std::chrono::milliseconds bound = firmware_folder_wait);

// Whether `file` lies inside `folder`, both as the file system resolves them now (links
// followed, the names' case ignored where the file system ignores it).
bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder);

// For a local run of `firmware_file`: the lock of `firmware_folder` when the file lies inside it,
// taken as lock_firmware_folder does; else a lock that holds nothing.
FolderLock lock_for_local_file(RunObserver& observer, const std::string& firmware_file,
                               const std::filesystem::path& firmware_folder,
                               std::chrono::milliseconds bound = firmware_folder_wait);
// The verdict of a local run that lock_for_local_file failed with `detail`: its file cannot be had.
RunVerdict local_lock_verdict(const std::string& detail);

// The updator's image_read (firmware_updator.h) for a run that holds `lock`: releases it; the
// updator, which may outlive the run, never keeps the lock alive.
std::function<void()> release_on_image_read(const std::shared_ptr<FolderLock>& lock);

}  // namespace qfu
