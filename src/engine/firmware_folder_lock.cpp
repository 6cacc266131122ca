#include "engine/firmware_folder_lock.h"

#include <system_error>

#include "platform/failure.h"
#include "platform/file_name_key.h"
#include "platform/limit_text.h"
#include "platform/path_text.h"

namespace qfu {

namespace fs = std::filesystem;

FolderLock lock_firmware_folder(RunObserver& observer, const fs::path& firmware_folder,
                                std::chrono::milliseconds bound) {
  FolderLock lock =
      FolderLock::take(firmware_folder, bound, [&] { observer.on_run_event(RunStepBegun{RunStep::folder_wait}); });
  if (!lock.held()) throw Failure("another upgrade still uses the Firmware folder after " + limit_text(bound));
  return lock;
}

bool lies_inside(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  const fs::path resolved_file = fs::weakly_canonical(fs::absolute(file, ec), ec);
  if (ec) return false;
  const fs::path resolved_folder = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  auto part = resolved_file.begin();
  for (const auto& folder_part : resolved_folder) {
    if (folder_part.empty()) continue;  // the empty last part of a folder given with a separator at its end
    if (part == resolved_file.end() || file_name_key(path_text(*part)) != file_name_key(path_text(folder_part)))
      return false;
    ++part;
  }
  return part != resolved_file.end();
}

FolderLock lock_for_local_file(RunObserver& observer, const std::string& firmware_file, const fs::path& firmware_folder,
                               std::chrono::milliseconds bound) {
  if (firmware_folder.empty() || !lies_inside(path_from_text(firmware_file), firmware_folder)) return {};
  return lock_firmware_folder(observer, firmware_folder, bound);
}

RunVerdict local_lock_verdict(const std::string& detail) {
  return RunVerdict::failed(FailureCause::refused_image, detail);
}

std::function<void()> release_on_image_read(const std::shared_ptr<FolderLock>& lock) {
  return [weak = std::weak_ptr<FolderLock>(lock)] {
    if (auto held = weak.lock()) held->release();
  };
}

}  // namespace qfu
