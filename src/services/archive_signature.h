#pragma once
// The minisign signature of a catalogue entry's archive: the entry's own "signature" member, or,
// when it has none, the file that the server offers at the archive's address plus ".minisig"
// (minisign's own name for it: "Model_M_V2.1.zip.minisig" beside "Model_M_V2.1.zip").

#include <cstddef>
#include <optional>
#include <string>

#include "platform/minisign.h"
#include "services/firmware_download.h"
#include "services/http_client.h"

namespace qfu {

// The signature's text; none when the entry has none and the server answers 404 for the file.
// The file is fetched with `limits`; one larger than kMaxSignatureBytes is refused as "the
// archive's signature is not minisign text". Throws Failure("the archive's signature cannot be
// fetched: code--<status>") for another answer than 200 or 404, and "...: <the HTTP library's
// text>" when the request fails.
std::optional<std::string> archive_signature(const ArchiveSource& source, const HttpGetLimits& limits = {});

}  // namespace qfu
