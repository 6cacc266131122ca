#pragma once
// Intel HEX text as avrdude reads it for the mainboard: lines of records ":LLAAAATT<data>CC", where
// LL is the number of data bytes, AAAA the load offset, TT the record type (00 data, 01 end of
// file, 02 extended segment address, 03 start segment address, 04 extended linear address,
// 05 start linear address) and CC the checksum that makes all bytes of the record sum to zero.
// Upper- and lower-case hex digits are read alike. A line may end in CR LF; blank lines are
// skipped. Nothing here touches the file system.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qfu {

// Whether `line` (its line end removed) is one whole record: its syntax, a known type of the right
// length and its checksum. Blanks and tabs after the checksum are allowed.
bool is_intel_hex_record(std::string_view line);

// Why `text` is not an image avrdude can flash into `flash_size` bytes, as "line N: <what>", or
// none when it is: every non-blank line must be a whole record (is_intel_hex_record), data must
// come before an end-of-file record, nothing but blank lines may follow that record, and no data
// may lie at or beyond `flash_size`, with the extended segment and linear addresses counted.
std::optional<std::string> intel_hex_fault(std::span<const std::uint8_t> text, std::size_t flash_size);

}  // namespace qfu
