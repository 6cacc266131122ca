#include "http_date.h"

#include <array>
#include <cstdio>
#include <vector>

namespace qfu {

namespace {

namespace chrono = std::chrono;

constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<unsigned> month_of(std::string_view name) {
  for (unsigned m = 0; m < kMonths.size(); ++m)
    if (name == kMonths[m]) return m + 1;
  return std::nullopt;
}

// A whole number of `min_digits` to `max_digits` digits.
std::optional<int> number(std::string_view text, std::size_t min_digits, std::size_t max_digits) {
  if (text.size() < min_digits || text.size() > max_digits) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<chrono::seconds> time_of_day(std::string_view text) {  // "08:49:37"
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const auto h = number(text.substr(0, 2), 2, 2), m = number(text.substr(3, 2), 2, 2), s = number(text.substr(6, 2), 2, 2);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;  // 60: a leap second
  return chrono::hours(*h) + chrono::minutes(*m) + chrono::seconds(*s);
}

std::vector<std::string_view> words(std::string_view text) {  // split at blanks, commas and dashes
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size() && out.size() < 8) {
    const std::size_t end = std::min(text.find_first_of(" ,-", at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string format_http_date(HttpTime when) {
  const auto day = chrono::floor<chrono::days>(when);
  const chrono::year_month_day ymd{day};
  const chrono::hh_mm_ss hms{when - day};
  char text[32];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kWeekdays[chrono::weekday{day}.c_encoding()], static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

std::optional<HttpTime> parse_http_date(std::string_view text) {
  const auto w = words(text);
  std::optional<int> day, year;
  std::optional<unsigned> month;
  std::optional<chrono::seconds> clock;
  if (w.size() == 6 && w[5] == "GMT") {  // "Sun, 06 Nov 1994 08:49:37 GMT" or "Sunday, 06-Nov-94 ..."
    day = number(w[1], 2, 2);
    month = month_of(w[2]);
    if (w[3].size() == 4) year = number(w[3], 4, 4);
    else if (const auto yy = number(w[3], 2, 2)) year = *yy + (*yy < 70 ? 2000 : 1900);
    clock = time_of_day(w[4]);
  } else if (w.size() == 5) {  // "Sun Nov  6 08:49:37 1994"
    month = month_of(w[1]);
    day = number(w[2], 1, 2);
    clock = time_of_day(w[3]);
    year = number(w[4], 4, 4);
  }
  if (!day || !month || !year || !clock) return std::nullopt;
  const int y = year.value_or(0);
  const chrono::year_month_day ymd{chrono::year{y}, chrono::month{month.value_or(0)},
                                   chrono::day{static_cast<unsigned>(day.value_or(0))}};
  if (!ymd.ok()) return std::nullopt;
  return chrono::sys_days{ymd} + clock.value_or(chrono::seconds(0));
}

}  // namespace qfu
