#pragma once
// What a request for an archive is answered with, decided from the file's version and the
// request's validators and range: the whole file, a part of it, "not modified" or "range not
// satisfiable". Decisions only; http_exchange.cpp writes them and archive_sender.h sends the bytes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http_date.h"

namespace qfu {

// What identifies one version of a file's content, as the file system tells it of an open file.
struct FileVersion {
  std::uint64_t size = 0;
  std::chrono::nanoseconds modified{0};  // since 1970-01-01 UTC
  std::uint64_t device = 0;              // the file system (volume) that holds it
  std::uint64_t file = 0;                // the file's number there (inode, file index)
};

// The strong entity tag of the version, quotes included: size, time of change to the nanosecond
// and file id, each in hex. Rewriting the file changes its time, and publishing one renames a new
// file over the name, which gives it a new id.
std::string strong_etag(const FileVersion& version);
HttpTime last_modified(const FileVersion& version);

// The request's headers that bear on the answer; nothing where the request has no such header.
struct FileConditions {
  std::optional<std::string_view> if_none_match, if_modified_since, range, if_range;
};

struct FileAnswer {
  enum class Kind { whole, part, not_modified, unsatisfiable } kind = Kind::whole;
  std::uint64_t first = 0, length = 0;  // the bytes sent (a part, or 0 and the size)
};

// If-None-Match (compared weakly; "*" and lists) decides when present, else If-Modified-Since;
// either may give "not modified". Otherwise one "bytes=" range is a part (clamped to the file),
// one that begins beyond the end (or "-0") is unsatisfiable, and several ranges, a range of
// another unit or a malformed one give the whole file, as does an If-Range that does not name
// this version (strong comparison for a tag, the same second for a date).
FileAnswer decide_file_answer(const FileConditions& request, const FileVersion& version);

}  // namespace qfu
