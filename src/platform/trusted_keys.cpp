#include "platform/trusted_keys.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "platform/path_text.h"
#include "platform/whole_file.h"

namespace qfu {
namespace fs = std::filesystem;

namespace {

std::string problem_text(const WholeFile& read) {
  switch (read.problem) {
    case WholeFile::Problem::none: return {};
    case WholeFile::Problem::missing: return "it is gone";
    case WholeFile::Problem::folder: return "it is a folder";
    case WholeFile::Problem::not_regular: return "it is not a regular file";
    case WholeFile::Problem::unreadable: return "it cannot be read: " + read.reason;
    case WholeFile::Problem::too_big: return "it is larger than 64 KiB";
  }
  return "it cannot be read";
}

}  // namespace

TrustedKeys load_trusted_keys(const fs::path& folder) {
  std::error_code error;
  if (!fs::exists(folder, error) && !error) return {};
  std::vector<fs::path> files;
  fs::directory_iterator entry(folder, error), end;
  for (; !error && entry != end; entry.increment(error))
    if (entry->path().extension() == ".pub") files.push_back(entry->path());
  if (error) spdlog::warn("the trusted keys' folder {} cannot be listed: {}", path_text(folder), error.message());
  std::sort(files.begin(), files.end());
  TrustedKeys keys;
  for (const fs::path& file : files) {
    const WholeFile read = read_whole_file(file, kMaxPublicKeyFileBytes);
    try {
      if (read.problem != WholeFile::Problem::none) throw Failure(problem_text(read));
      keys.push_back(parse_minisign_key(to_string(read.bytes)));
    } catch (const Failure& e) {
      spdlog::warn("the trusted key {} is skipped: {}", path_text(file), e.what());
    }
  }
  return keys;
}

TrustedKeys load_trusted_keys(const std::vector<fs::path>& folders) {
  TrustedKeys keys;
  for (const fs::path& folder : folders)
    for (const MinisignKey& key : load_trusted_keys(folder))
      if (std::none_of(keys.begin(), keys.end(), [&](const MinisignKey& known) {
            return known.id == key.id && known.public_key == key.public_key;
          }))
        keys.push_back(key);
  static std::atomic<bool> said{false};
  if (keys.empty() && !said.exchange(true)) {
    std::string where;
    for (const fs::path& folder : folders) where += (where.empty() ? "" : " or ") + path_text(folder);
    spdlog::info("no trusted key in {}: archives are not checked for a signature", where);
  }
  return keys;
}

}  // namespace qfu
