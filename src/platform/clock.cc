#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/posix/clock.h"

namespace dos {

namespace {

ClockSource* g_source = nullptr;

constexpr long long kSecondsPerDay = 86400;

long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

Text two_digits_each(const char* format, long long a, long long b, long long c) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return Text(buffer);
}

}  // namespace

// The Gregorian calendar repeats every 400 years (146097 days, a whole
// number of weeks). chrono's dates cover the years -32767 to 32767, so a year
// is moved by whole eras into 2000..2399 for chrono's sums and the eras are
// added back: any year, month 1..12, and any day (counted on from the first).
constexpr long long kEraYears = 400;
constexpr long long kEraDays = 146097;

long long days_from_civil(long long year, int month, int day) {
  using namespace std::chrono;
  const long long era = floor_div(year - 2000, kEraYears);
  const year_month_day first{std::chrono::year{static_cast<int>(year - era * kEraYears)},
                             std::chrono::month{static_cast<unsigned>(month)}, std::chrono::day{1}};
  return (sys_days{first} + days{day - 1}).time_since_epoch().count() + era * kEraDays;
}

CivilDate civil_from_days(long long n) {
  using namespace std::chrono;
  const long long era = floor_div(n, kEraDays);  // day 0 is 1 January 1970
  const year_month_day d{sys_days{days{n - era * kEraDays}}};
  return CivilDate{static_cast<int>(d.year()) + era * kEraYears, static_cast<int>(static_cast<unsigned>(d.month())),
                   static_cast<int>(static_cast<unsigned>(d.day()))};
}

ClockReading reading_of(const ClockTime& t) {
  long long second_of_day = t.hour * 3600LL + t.minute * 60LL + t.second + (t.hundredths >= 50 ? 1 : 0);
  long long year = t.year;
  long long month = t.month;
  long long day = t.day;
  // Only a carry past midnight (or a source's odd numbers) moves the date.
  if (second_of_day >= kSecondsPerDay || second_of_day < 0) {
    const long long carry = floor_div(second_of_day, kSecondsPerDay);
    second_of_day -= carry * kSecondsPerDay;
    const CivilDate next = civil_from_days(days_from_civil(t.year, t.month, t.day) + carry);
    year = next.year;
    month = next.month;
    day = next.day;
  }
  year = std::clamp(year, 0LL, 9999LL);
  return ClockReading{
      two_digits_each("%02lld-%02lld-%04lld", month, day, year),
      two_digits_each("%02lld:%02lld:%02lld", second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60),
  };
}

ClockTime clock_time() { return g_source ? g_source->now() : posix::host_clock_time(); }

ClockReading read_clock() { return reading_of(clock_time()); }

void set_clock_source(ClockSource* source) { g_source = source; }

}  // namespace dos
