#include "serial/whole_number.h"

#include <charconv>
#include <string>

#include "platform/failure.h"

namespace qfu {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<long long> parse_whole_number(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // from_chars takes a leading '-' itself; a second sign ("+-1", "--1") is refused by the digit check.
  std::string_view digits = text.front() == '-' ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

long long to_whole_number(std::string_view text) {
  if (auto value = parse_whole_number(text)) return *value;
  throw Failure("invalid literal for integer conversion: '" + std::string(text) + "'");
}

}  // namespace qfu
