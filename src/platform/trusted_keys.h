#pragma once
// The keys whose signatures are trusted: minisign public keys (`minisign -G` writes them), one a
// file, in a folder. Several may be trusted at once, so that a maker can change keys.

#include <filesystem>
#include <vector>

#include "platform/minisign.h"

namespace qfu {

// No public key file is larger.
inline constexpr std::size_t kMaxPublicKeyFileBytes = 64 * 1024;

// The keys of the regular files named "*.pub" directly in `folder`, in the order of their names. A
// folder that does not exist gives none. A file that cannot be read, is larger than
// kMaxPublicKeyFileBytes or is not a minisign public key, and a folder that cannot be listed, are
// named in the diagnostic log (warning) and skipped.
TrustedKeys load_trusted_keys(const std::filesystem::path& folder);

// The keys of every folder, in the folders' order, each key once. When there is none, the
// diagnostic log says so (info), the first time in the process: "no trusted key in <folders>:
// archives are not checked for a signature".
TrustedKeys load_trusted_keys(const std::vector<std::filesystem::path>& folders);

}  // namespace qfu
