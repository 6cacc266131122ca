#pragma once
// The download of a firmware archive named by a catalogue entry. The body is streamed to a new
// temporary file beside the archive and renamed over it only once it is complete and matches
// what the entry says of it, so a failed download never leaves a half archive, memory stays flat
// whatever the size, and a link left at the archive's path is replaced, never followed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/http_client.h"
#include "services/json.h"

namespace qfu {

// No firmware archive is larger.
constexpr std::uint64_t kMaxArchiveBytes = 64ull * 1024 * 1024;

// A download that the network cuts (HttpCut) is tried again, this many times in all, after a wait
// that starts at kFirstRetryWait and grows kRetryWaitGrowth times at each attempt, up to
// kLongestRetryWait (5 s, 15 s, 30 s). Every attempt fits in the one whole-transfer limit.
constexpr int kDownloadAttempts = 4;
constexpr std::chrono::milliseconds kFirstRetryWait = std::chrono::seconds(5);
constexpr int kRetryWaitGrowth = 3;
constexpr std::chrono::milliseconds kLongestRetryWait = std::chrono::seconds(30);

// What a firmware entry names: "url" (text), and optionally "size" (bytes, a whole number),
// "sha256" (64 hex digits, either case) and "signature" (the whole text of the archive's minisign
// .minisig file) of the archive.
struct ArchiveSource {
  std::string url;
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;  // lower case
  // A "signature" that is not text is held as an empty text, which is no signature: it is refused
  // where signatures are checked and ignored where they are not.
  std::optional<std::string> signature;
};

// Throws Failure("the firmware entry has no url"), "the firmware entry's url is not text", "...'s
// size is not a whole number" or "...'s sha256 is not 64 hex digits".
ArchiveSource archive_source(const Json& entry);

struct DownloadLimits {
  std::uint64_t max_bytes = kMaxArchiveBytes;
  HttpGetLimits http;  // the whole-transfer and slow-transfer limits
  // Passes the wait before another attempt; empty (the program's own): sleeps through it. Tests
  // note the waits instead of sleeping.
  std::function<void(std::chrono::milliseconds wait)> wait_before_retry;
};

// What else the body must pass before it replaces the archive: `piece` sees each piece as it
// arrives, `whole` is called once the body is complete and has passed the size and sha256 checks.
// Either refuses the body by throwing Failure with the reason. Empty members are not called.
struct BodyCheck {
  std::function<void(std::string_view piece)> piece;
  std::function<void()> whole;
};

// Fetches `source` and, for a 200 answer that passes every check, replaces `archive` with it.
// Returns the status code; the archive is untouched unless it is 200. Throws Failure with the
// reason otherwise: the HTTP library's text, the file system's text (the archive's folder must
// exist), "the archive is larger than 64 MiB", "the download did not end within 10 minutes",
// "the archive's size does not match the catalogue", "the archive's sha256 does not match the
// catalogue", or the refusal of `check`; a refused body never replaces the archive.
//
// A transfer that the network cuts is tried again (kDownloadAttempts), each retry noted in the
// diagnostic log; after the last one the download fails with the last cut's text. Where the
// server allows it (download_resume.h) only the rest is fetched, else the body starts over. Either
// way the archive is byte for byte what one whole answer would have been, 200 is returned, and
// the size, the sha256 and `check` see its bytes once each, in order. A body that starts over
// after `check` has seen some of it must begin with those same bytes, as it cannot see them again;
// one that does not fails with the cut's text.
long download_archive(const ArchiveSource& source, const std::filesystem::path& archive,
                      const DownloadLimits& limits = {}, const BodyCheck& check = {});

}  // namespace qfu
