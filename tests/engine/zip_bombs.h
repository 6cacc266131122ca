#pragma once
// Archives that unpack to far more than they weigh, made here with the archive library: a
// member of zeros that is never held in memory whole, and a member whose declared size is
// rewritten to less than it holds.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <zip.h>

namespace qfu::test {

// One deflated member `name` of `size` zero bytes.
inline void write_zeros_zip(const std::filesystem::path& file, const std::string& name, std::uint64_t size) {
  struct Zeros {
    std::uint64_t size, at = 0;
  };
  auto* zeros = new Zeros{size};
  auto callback = [](void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) -> zip_int64_t {
    auto* z = static_cast<Zeros*>(user);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        z->at = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const zip_uint64_t n = std::min<zip_uint64_t>(len, z->size - z->at);
        std::memset(data, 0, n);
        z->at += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = z->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
      case ZIP_SOURCE_FREE:
        delete z;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        return -1;
    }
  };
  int error = 0;
  zip_t* z = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  zip_source_t* source = zip_source_function(z, callback, zeros);
  ASSERT_NE(source, nullptr);
  const zip_int64_t index = zip_file_add(z, name.c_str(), source, 0);
  ASSERT_GE(index, 0) << zip_strerror(z);
  zip_set_file_compression(z, index, ZIP_CM_DEFLATE, 9);
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

// Rewrites the declared (uncompressed) size of the archive's only member, in its local header
// and in the central directory.
inline void declare_size(const std::filesystem::path& file, std::uint32_t size) {
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto local = bytes.find("PK\x03\x04");
  const auto central = bytes.find("PK\x01\x02");
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  put32(local + 22, size);
  put32(central + 24, size);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace qfu::test
