#pragma once
// Small ZIP archives made here with the archive library, as bytes: members in order, a name
// ending in "/" a folder member, each stored or deflated.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "platform/bytes.h"
#include "support/test_helpers.h"

namespace qfu::test {

inline Bytes small_zip(const std::vector<std::pair<std::string, std::string>>& members, bool deflate = false) {
  const std::filesystem::path folder = scratch_folder("qfu-small-zip-");
  const std::filesystem::path file = folder / "a.zip";
  int error = 0;
  zip_t* z = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, content] : members) {
    if (name.ends_with("/")) {
      EXPECT_GE(zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    zip_source_t* source = zip_source_buffer(z, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  Bytes bytes;
  {
    std::ifstream in(file, std::ios::binary);  // closed before the folder goes: Windows keeps an open file
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove_all(folder);
  return bytes;
}

}  // namespace qfu::test
