#pragma once
// The firmware archive a remote upgrade downloads: which of its members may be flashed, and the
// unpacking of its members below one folder, never outside it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct zip;

namespace qfu {

struct ZipLibrary;

// Whether a member is a Mac's metadata rather than a file of the archive: an AppleDouble file
// ("._" and the name of the file it describes, its last part after the name mends below) or
// anything in a "__MACOSX" folder (any folder part equal to it), which the Mac's archiver adds
// beside every file. Such a member is unpacked like any other member, but never a target.
bool is_mac_metadata_member(std::string_view member_name);

// Whether a member may be flashed, judged case-sensitively on the whole member name (folder part
// included): type letter "G" or "M", or the name holds "_S_", "hex" or "HEX"; never a Mac's
// metadata.
bool is_target_member(std::string_view member_name);

// Whether a target member may go to the boot loader: a file (its name does not end in a
// separator) whose name ends in ".bin", ".hex" or ".HEX". Other target members are unpacked and
// listed, but never flashed.
bool is_flashable_member(std::string_view member_name);

// The relative path at which a member is written, the same on every platform: "/" and "\"
// separate parts; drives ("C:", wherever they stand), leading separators and empty, "." and ".."
// parts are dropped. Each part loses its trailing dots and blanks (a part left empty is dropped),
// a colon becomes "_" and a Windows device name (CON, NUL.bin, COM1, ...) gets a leading "_", so
// that Windows reads no part as a drive, a data stream or a device. Empty when nothing remains.
std::filesystem::path member_relative_path(std::string_view member_name);

// What one archive may unpack to: a small archive can declare and hold a huge member, or
// thousands of members each hundreds of folders deep, whose link checks take minutes.
struct ExtractionLimits {
  std::uint64_t total_bytes = 256ull * 1024 * 1024;
  std::size_t members = 10000;
  std::size_t folder_depth = 32;  // folders above a member's file
};

// One ZIP archive open for reading; closed when the object goes, however that happens. The first
// archive opened loads the archive library ("cannot load the archive library: ..." when it fails).
// Failures are raised as Failure with the archive reader's or the file system's text, or with
// the limit passed: "the archive holds more than 10000 members" (on opening), "the archive
// unpacks to more than 256 MiB", "<member> holds more than the archive declares", "<member> lies
// deeper than 32 folders".
//
// An archive that could not be unpacked as it is named is refused on opening, before anything is
// written: two members that land on one file (by their relative paths, of one file name key, see
// platform/file_name_key.h) give "the archive holds two members for <path>: \"<first>\" and
// \"<second>\"", a file where another member needs a folder "the archive holds a file and a folder
// for <path>: ..." (the two members in archive order, the path as the first one names it). A
// member stored as anything but a file or a folder (by the Unix mode that zip -y, a Mac's
// archiver and 7-Zip store) gives "the archive holds <member> as a link, not as a file or a
// folder" (or "as a FIFO", "as a character device", "as a block device", "as a socket", "as a
// file of unknown kind"): its data would be the link's text, never an image, and no firmware
// archive holds one.
class FirmwareArchive {
 public:
  explicit FirmwareArchive(const std::filesystem::path& file, ExtractionLimits limits = {});
  ~FirmwareArchive();
  FirmwareArchive(const FirmwareArchive&) = delete;
  FirmwareArchive& operator=(const FirmwareArchive&) = delete;

  std::size_t member_count() const;
  // The member's full name as stored, with "/" between its parts.
  std::string member_name(std::size_t index) const;
  // Writes the member at its relative path below `folder`, creating the folders it needs and
  // replacing an existing file; a folder member only creates that folder. Returns the absolute
  // path written. A link at `folder` itself or at any folder below it is refused. A member past a
  // limit is removed again; what it would bring is counted against the limits of the whole archive.
  std::filesystem::path extract(std::size_t index, const std::filesystem::path& folder) const;

 private:
  // The refusals on opening: each member's kind, and two members for one path.
  void check_members() const;

  const ZipLibrary* zip_ = nullptr;
  zip* archive_ = nullptr;
  ExtractionLimits limits_;
  mutable std::uint64_t unpacked_ = 0;  // bytes written by extract so far
};

}  // namespace qfu
