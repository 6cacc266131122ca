#include "archive_open.h"

#include "archive_path.h"
#include "file_version.h"

namespace qfu {

ArchiveOpening open_archive(const std::filesystem::path& archives, const std::string& target,
                            std::filesystem::path& path, boost::beast::file& file, FileVersion& version) {
  auto found = archive_file(archives, target);
  if (!found) return ArchiveOpening::not_found;
  const std::u8string name = found->u8string();  // the file layer takes UTF-8 on every system
  boost::beast::error_code ec;
  file.open(reinterpret_cast<const char*>(name.c_str()), boost::beast::file_mode::scan, ec);
  if (ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system)
    return ArchiveOpening::too_busy;
  if (ec) return ArchiveOpening::not_found;
  const auto opened = version_of(file);
  if (!opened) return ArchiveOpening::not_found;
  path = std::move(*found);
  version = *opened;
  return ArchiveOpening::opened;
}

}  // namespace qfu
