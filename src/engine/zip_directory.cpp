#include "engine/zip_directory.h"

namespace qfu {

namespace {

constexpr std::uint32_t end_signature = 0x06054B50;        // end of central directory
constexpr std::uint32_t locator_signature = 0x07064B50;    // ZIP64 end of central directory locator
constexpr std::uint32_t zip64_end_signature = 0x06064B50;  // ZIP64 end of central directory
constexpr std::uint32_t entry_signature = 0x02014B50;      // central directory file header
constexpr std::size_t end_size = 22, locator_size = 20, zip64_end_size = 56, entry_size = 46;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t get(std::size_t at, int width) const {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes_[at + static_cast<std::size_t>(i)];
    return value;
  }
  std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(get(at, 4)); }
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(get(at, 2)); }
  std::uint64_t u64(std::size_t at) const { return get(at, 8); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Where the end record lies: the last signature whose record and comment end the bytes exactly
// (a comment may hold the signature itself).
std::optional<std::size_t> find_end_record(const Reader& in) {
  if (in.size() < end_size) return std::nullopt;
  const std::size_t last = in.size() - end_size;
  const std::size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  for (std::size_t at = last + 1; at-- > first;)
    if (in.u32(at) == end_signature && at + end_size + in.u16(at + 20) == in.size()) return at;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> zip_member_names(std::span<const std::uint8_t> archive) {
  const Reader in(archive);
  const auto end_at = find_end_record(in);
  if (!end_at) return std::nullopt;
  std::uint64_t entries = in.u16(*end_at + 10);
  std::uint64_t directory_size = in.u32(*end_at + 12);
  std::uint64_t directory_at = in.u32(*end_at + 16);
  std::uint64_t limit = *end_at;  // the directory lies before this
  if (entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_at == 0xFFFFFFFF) {
    if (*end_at < locator_size || in.u32(*end_at - locator_size) != locator_signature) return std::nullopt;
    const std::uint64_t zip64_at = in.u64(*end_at - locator_size + 8);
    if (zip64_at > *end_at - locator_size || *end_at - locator_size - zip64_at < zip64_end_size) return std::nullopt;
    const auto at = static_cast<std::size_t>(zip64_at);
    if (in.u32(at) != zip64_end_signature) return std::nullopt;
    entries = in.u64(at + 32);
    directory_size = in.u64(at + 40);
    directory_at = in.u64(at + 48);
    limit = zip64_at;
  }
  if (directory_at > limit || directory_size > limit - directory_at || entries > directory_size / entry_size)
    return std::nullopt;

  std::vector<std::string> names;
  auto at = static_cast<std::size_t>(directory_at);
  const auto directory_end = static_cast<std::size_t>(directory_at + directory_size);
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (directory_end - at < entry_size || in.u32(at) != entry_signature) return std::nullopt;
    const std::size_t name_size = in.u16(at + 28);
    const std::size_t rest = name_size + in.u16(at + 30) + in.u16(at + 32);  // name, extra field, comment
    if (directory_end - at - entry_size < rest) return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(archive.data() + at + entry_size);
    names.emplace_back(name, name_size);
    at += entry_size + rest;
  }
  return names;
}

}  // namespace qfu
