#pragma once
// Strict UTF-8 decoding of reply lines: overlong forms, surrogates, code points above U+10FFFF
// and truncated sequences are refused.

#include <optional>
#include <string>

#include "platform/bytes.h"

namespace qfu {

// The offset of the first byte that does not start a well-formed sequence, or nothing when all
// of `bytes` is well-formed UTF-8.
std::optional<std::size_t> first_invalid_utf8(const Bytes& bytes);

// The text of `bytes`; fails with "Reply is not valid UTF-8 (byte N)" otherwise.
std::string decode_utf8(const Bytes& bytes);

}  // namespace qfu
