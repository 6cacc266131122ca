#pragma once
// The signature of a firmware file that lies on the computer: minisign's FILE.minisig beside
// FILE ("Model_M_V2.bin.minisig"), checked on the very bytes that the flow read from FILE, before
// the machine is touched. A file without one is the user's own and is flashed as it is, unless a
// signature is required. A local file has no catalogue entry, so its trusted comment names no
// version that could be compared: it is not looked at.
//
// The HEX flow checks the bytes it read once, but avrdude reads the file again by its path: a file
// changed between the two reads is flashed unchecked. Inside the Firmware folder the folder's
// lock keeps the tool's own runs from doing that (firmware_folder_lock.h); anything else that
// writes the file meanwhile is not kept off.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/minisign.h"

namespace qfu {

struct LocalSignaturePolicy {
  TrustedKeys keys;       // none, and not required: no file is checked
  bool required = false;  // a file without a signature is refused
};

// A refusal of the verifier (platform/minisign.h) as it reads for a file: "the file is not
// signed", "the file's signature does not match it", ...
std::string file_refusal(std::string_view archive_refusal);

// The id of the key that signed `image`, the bytes read from `file`; none when the file is not
// checked. Throws Failure with the refusal: file_refusal's texts, or "the file's signature cannot
// be read: <why>".
std::optional<std::string> check_local_signature(const LocalSignaturePolicy& policy, const std::string& file,
                                                 std::span<const std::uint8_t> image);

}  // namespace qfu
