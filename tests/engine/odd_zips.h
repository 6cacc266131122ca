#pragma once
// Archives that no careful archiver writes, made here with the archive library: members stored
// with a Unix mode (a link as zip -y stores one, a FIFO, a device), and two members of one name
// (the library refuses to add a second, so it is added under a stand-in name of the same length
// that is then written over in the finished file).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

namespace qfu::test {

struct ZipMember {
  ZipMember(std::string member_name, std::string member_content = {}, std::optional<std::uint32_t> mode = {},
            std::uint8_t made_by = ZIP_OPSYS_UNIX, std::uint32_t low_attributes = 0)
      : name(std::move(member_name)),
        content(std::move(member_content)),
        unix_mode(mode),
        system(made_by),
        attributes(low_attributes) {}
  std::string name;  // one ending in "/" is a folder member
  std::string content;
  std::optional<std::uint32_t> unix_mode;  // stored as a Unix archiver stores it; none: the library's default
  // With a mode: the system that made the member and the lower half of its attributes, below the mode.
  std::uint8_t system;
  std::uint32_t attributes;
};

// The flag by which 7-Zip says that the upper half of a member's attributes is its Unix mode,
// whatever system it names.
inline constexpr std::uint32_t unix_extension = 0x8000;

// File modes as a Unix archiver stores them.
inline constexpr std::uint32_t unix_file = 0100644, unix_link = 0120777, unix_fifo = 0010644,
                               unix_char_device = 0020644, unix_block_device = 0060644, unix_socket = 0140755;

inline std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Writes `members` in order, stored uncompressed.
inline void write_odd_zip(const std::filesystem::path& file, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* z = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  std::map<std::string, int> seen;
  std::vector<std::pair<std::string, std::string>> stand_ins;  // written name, wanted name
  for (const auto& m : members) {
    std::string name = m.name;
    if (const int earlier = seen[m.name]++; earlier > 0) {
      // The same length, so that no offset in the file moves when it is written over.
      ASSERT_FALSE(name.empty());
      name.back() = static_cast<char>(earlier);  // a control character: in no name or content here
      stand_ins.emplace_back(name, m.name);
    }
    zip_int64_t index;
    if (!name.empty() && name.back() == '/') {
      index = zip_dir_add(z, name.c_str(), 0);
    } else {
      index = zip_file_add(z, name.c_str(), zip_source_buffer(z, m.content.data(), m.content.size(), 0), 0);
      if (index >= 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    ASSERT_GE(index, 0) << zip_strerror(z);
    if (m.unix_mode) {
      ASSERT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, m.system,
                                                 *m.unix_mode << 16 | m.attributes),
                0);
    }
  }
  ASSERT_EQ(zip_close(z), 0);
  if (stand_ins.empty()) return;
  std::string bytes = file_bytes(file);
  for (const auto& [written, wanted] : stand_ins)
    for (auto at = bytes.find(written); at != std::string::npos; at = bytes.find(written, at + 1))
      bytes.replace(at, written.size(), wanted);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace qfu::test
