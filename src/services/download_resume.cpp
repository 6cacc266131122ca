#include "services/download_resume.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qfu {

namespace {

bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether the comma-separated list of Accept-Ranges names the unit "bytes".
bool names_bytes(std::string_view list) {
  for (;;) {
    const std::size_t comma = list.find(',');
    if (same_word(trimmed(list.substr(0, comma)), "bytes")) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// A strong entity tag: quoted, not marked weak ("W/"). A weak one may stand for other bytes.
bool is_strong_etag(std::string_view tag) { return tag.size() >= 2 && tag.front() == '"' && tag.back() == '"'; }

// Reads the digits at the start of `text` into `value`; false unless there is at least one and
// the number fits.
bool take_number(std::string_view& text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool take_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

ResumeBase resume_base(const HttpAnswerHead& whole_answer) {
  ResumeBase base;
  base.takes_ranges = names_bytes(whole_answer.accept_ranges);
  base.length = whole_answer.content_length;
  base.last_modified = whole_answer.last_modified;
  if (!whole_answer.etag.empty()) {
    // An answer with a weak tag is not resumed: its Last-Modified does not say the bytes are the same either.
    if (!is_strong_etag(whole_answer.etag)) return ResumeBase();
    base.etag = whole_answer.etag;
  }
  return base;
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
  constexpr std::string_view unit = "bytes ";
  if (text.size() < unit.size() || !same_word(text.substr(0, unit.size() - 1), "bytes") || text[unit.size() - 1] != ' ')
    return std::nullopt;
  text.remove_prefix(unit.size());
  ContentRange range;
  if (!take_number(text, range.first) || !take_char(text, '-') || !take_number(text, range.last) ||
      !take_char(text, '/') || !take_number(text, range.length) || !text.empty())
    return std::nullopt;
  if (range.first > range.last || range.last >= range.length) return std::nullopt;
  return range;
}

bool is_rest_of_body(const HttpAnswerHead& answer, std::uint64_t from, const ResumeBase& base) {
  if (answer.status != 206 || !base.resumable()) return false;
  const std::optional<ContentRange> range = parse_content_range(answer.content_range);
  if (!range || range->first != from || range->length != *base.length || range->last != *base.length - 1) return false;
  // The length is what the library holds the body to: one without it could end anywhere.
  if (answer.content_length != *base.length - from) return false;
  // A validator that the answer repeats is the one the request sent.
  if (!answer.etag.empty() && answer.etag != base.etag) return false;
  if (base.etag.empty() && !answer.last_modified.empty() && answer.last_modified != base.last_modified) return false;
  return true;
}

}  // namespace qfu
