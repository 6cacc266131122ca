#include "archive_digests.h"

#include <system_error>

#include "archive_path.h"
#include "platform/failure.h"
#include "platform/sha256.h"

namespace qfu {

void ArchiveDigests::fill_in(Json& catalogue, const std::filesystem::path& archives) {
  std::map<std::filesystem::path, Known> used;
  if (!catalogue.is_object() || !catalogue.contains("firmwares") || !catalogue["firmwares"].is_array()) return;
  for (Json& entry : catalogue["firmwares"]) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) continue;
    const std::string url = entry["url"].get<std::string>();
    static const std::string kBase = "{base}";
    if (url.rfind(kBase + "/", 0) != 0) continue;
    const auto file = archive_file(archives, url.substr(kBase.size()));
    if (!file) continue;

    std::error_code ec;
    const auto size = std::filesystem::file_size(*file, ec);
    const auto changed = std::filesystem::last_write_time(*file, ec);
    if (ec) continue;
    Known digest;
    if (auto it = used.find(*file); it != used.end()) {
      digest = it->second;
    } else if (auto old = known_.find(*file); old != known_.end() && old->second.size == size &&
                                                old->second.changed == changed) {
      digest = old->second;
    } else {
      try {
        digest = {size, changed, sha256_of_file(*file)};
      } catch (const Failure&) {
        continue;
      }
    }
    used[*file] = digest;
    if (!entry.contains("size")) entry["size"] = digest.size;
    if (!entry.contains("sha256")) entry["sha256"] = digest.sha256;
  }
  known_ = std::move(used);
}

}  // namespace qfu
