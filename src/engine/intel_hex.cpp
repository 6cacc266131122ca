#include "engine/intel_hex.h"

#include <cstdio>
#include <vector>

namespace qfu {

namespace {

struct Record {
  std::uint8_t type = 0;
  std::uint16_t offset = 0;
  std::vector<std::uint8_t> data;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string hex_byte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

std::string hex_address(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%05llX", static_cast<unsigned long long>(value));
  return text;
}

std::string_view without_trailing_blanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The data bytes that each type other than data must carry.
int required_length(std::uint8_t type) {
  switch (type) {
    case 0x01: return 0;
    case 0x02:
    case 0x04: return 2;
    case 0x03:
    case 0x05: return 4;
    default: return -1;
  }
}

// Reads one record from a line without its line end or trailing blanks; returns what is wrong
// with it, or an empty text.
std::string read_record(std::string_view line, Record& record) {
  if (line.empty() || line.front() != ':') return "does not start with ':'";
  for (std::size_t i = 1; i < line.size(); ++i)
    if (hex_value(line[i]) < 0) return "column " + std::to_string(i + 1) + " is not a hex digit";
  // ':' and the length, offset, type and checksum bytes
  constexpr std::size_t shortest = 11;
  if (line.size() < shortest)
    return "the record is " + std::to_string(line.size()) + " characters long, shorter than any record";
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 1; i + 1 < line.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(hex_value(line[i]) << 4 | hex_value(line[i + 1])));
  const std::size_t length = bytes[0];
  const std::size_t needed = shortest + 2 * length;
  if (line.size() != needed)
    return "the record is " + std::to_string(line.size()) + " characters long, its length byte " +
           hex_byte(static_cast<unsigned>(length)) + " makes it " + std::to_string(needed);
  record.type = bytes[3];
  const int required = required_length(record.type);
  if (record.type != 0x00 && required < 0) return "unknown record type " + hex_byte(record.type);
  if (record.type != 0x00 && static_cast<std::size_t>(required) != length)
    return "a record of type " + hex_byte(record.type) + " holds " + std::to_string(required) +
           " data bytes, this one " + std::to_string(length);
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  const unsigned computed = (0x100u - (sum & 0xFFu)) & 0xFFu;
  if (computed != bytes.back())
    return "checksum is " + hex_byte(computed) + ", the record says " + hex_byte(bytes.back());
  record.offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
  record.data.assign(bytes.begin() + 4, bytes.end() - 1);
  return {};
}

}  // namespace

bool is_intel_hex_record(std::string_view line) {
  Record record;
  return read_record(without_trailing_blanks(line), record).empty();
}

std::optional<std::string> intel_hex_fault(std::span<const std::uint8_t> text, std::size_t flash_size) {
  const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
  std::uint64_t base = 0;         // from the last extended segment or linear address record
  std::size_t data_bytes = 0;
  std::size_t last_record_line = 0;
  bool ended = false;
  std::size_t number = 0;
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    const auto line = without_trailing_blanks(all.substr(start, end - start));
    start = end + 1;
    ++number;
    auto at = [&](const std::string& what) { return "line " + std::to_string(number) + ": " + what; };
    if (line.empty()) continue;
    if (ended) return at("a record after the end-of-file record");
    Record record;
    if (auto fault = read_record(line, record); !fault.empty()) return at(fault);
    last_record_line = number;
    switch (record.type) {
      case 0x00: {
        const std::uint64_t first = base + record.offset;
        const std::uint64_t past = first + record.data.size();
        if (past > flash_size)
          return at("data from " + hex_address(first) + " to " + hex_address(past - 1) + " lies beyond the " +
                    std::to_string(flash_size / 1024) + " KiB flash");
        data_bytes += record.data.size();
        break;
      }
      case 0x01:
        if (data_bytes == 0) return at("the end-of-file record comes before any data");
        ended = true;
        break;
      case 0x02:
        base = static_cast<std::uint64_t>(record.data[0] << 8 | record.data[1]) << 4;
        break;
      case 0x04:
        base = static_cast<std::uint64_t>(record.data[0] << 8 | record.data[1]) << 16;
        break;
      default:  // start addresses: nothing is flashed
        break;
    }
  }
  if (!ended) {
    if (last_record_line == 0) return "line 1: no record";
    return "line " + std::to_string(last_record_line) + ": the file ends after this record without an end-of-file record";
  }
  return std::nullopt;
}

}  // namespace qfu
