#include "file_answer.h"

#include <cstdio>
#include <limits>
#include <vector>

namespace qfu {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// Digits as a number, saturated at the largest; nothing for an empty or non-digit text.
std::optional<std::uint64_t> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    n = n > (kMax - d) / 10 ? kMax : n * 10 + d;
  }
  return n;
}

// Whether the list of entity tags `list` ("*", or tags with or without "W/") holds one whose
// opaque part is that of `etag`.
bool matches_weakly(std::string_view list, std::string_view etag) {
  if (etag.substr(0, 2) == "W/") etag.remove_prefix(2);
  if (trimmed(list) == "*") return true;
  std::size_t at = 0;
  while (at < list.size()) {
    at = list.find_first_not_of(" \t,", at);
    if (at == std::string_view::npos) return false;
    if (list.compare(at, 2, "W/") == 0) at += 2;
    if (at >= list.size() || list[at] != '"') return false;  // malformed: nothing after it counts
    const std::size_t close = list.find('"', at + 1);
    if (close == std::string_view::npos) return false;
    if (list.substr(at, close + 1 - at) == etag) return true;
    at = close + 1;
  }
  return false;
}

// Whether an If-Range value names this version: a strong tag equal to ours, or our date.
bool if_range_holds(std::string_view value, const FileVersion& version) {
  value = trimmed(value);
  if (!value.empty() && (value.front() == '"' || value.substr(0, 2) == "W/")) return value == strong_etag(version);
  const auto date = parse_http_date(value);
  return date && *date == last_modified(version);
}

FileAnswer ranged(std::string_view range, std::uint64_t size) {
  const FileAnswer whole{FileAnswer::Kind::whole, 0, size};
  range = trimmed(range);
  if (range.substr(0, 6) != "bytes=") return whole;  // another unit: ignored
  std::vector<std::string_view> pieces;
  for (std::string_view rest = range.substr(6); !rest.empty();) {
    const std::size_t comma = std::min(rest.find(','), rest.size());
    if (const auto piece = trimmed(rest.substr(0, comma)); !piece.empty()) pieces.push_back(piece);
    rest.remove_prefix(std::min(comma + 1, rest.size()));
  }
  if (pieces.size() != 1) return whole;  // none, or several: the whole file in one answer
  const std::string_view piece = pieces.front();
  const std::size_t dash = piece.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view first_text = trimmed(piece.substr(0, dash)), last_text = trimmed(piece.substr(dash + 1));
  const auto first = digits(first_text), last = digits(last_text);
  if ((!first && !first_text.empty()) || (!last && !last_text.empty())) return whole;  // "x-9", "0-x": malformed
  const FileAnswer unsatisfiable{FileAnswer::Kind::unsatisfiable, 0, 0};
  if (!first) {  // "-n": the last n bytes
    if (!last) return whole;
    if (*last == 0 || size == 0) return unsatisfiable;
    const std::uint64_t n = std::min(*last, size);
    return {FileAnswer::Kind::part, size - n, n};
  }
  if (last && *last < *first) return whole;            // "5-2": invalid, so ignored
  if (*first >= size) return unsatisfiable;
  const std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
  return {FileAnswer::Kind::part, *first, end - *first + 1};
}

}  // namespace

std::string strong_etag(const FileVersion& v) {
  char text[80];
  std::snprintf(text, sizeof text, "\"%llx-%llx-%llx-%llx\"", static_cast<unsigned long long>(v.size),
                static_cast<unsigned long long>(v.modified.count()), static_cast<unsigned long long>(v.device),
                static_cast<unsigned long long>(v.file));
  return text;
}

HttpTime last_modified(const FileVersion& version) {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::sys_time<std::chrono::nanoseconds>(version.modified));
}

FileAnswer decide_file_answer(const FileConditions& request, const FileVersion& version) {
  const FileAnswer not_modified{FileAnswer::Kind::not_modified, 0, 0};
  if (request.if_none_match) {
    if (matches_weakly(*request.if_none_match, strong_etag(version))) return not_modified;
  } else if (request.if_modified_since) {
    const auto since = parse_http_date(trimmed(*request.if_modified_since));
    if (since && last_modified(version) <= *since) return not_modified;
  }
  if (!request.range || (request.if_range && !if_range_holds(*request.if_range, version)))
    return {FileAnswer::Kind::whole, 0, version.size};
  return ranged(*request.range, version.size);
}

}  // namespace qfu
