#include "format/day.h"

#include <array>
#include <chrono>
#include <string_view>

#include "platform/clock.h"

namespace korvane {

namespace {

constexpr std::array<std::string_view, 7> kDayNames{
    "Wednesday", " Thursday", "   Friday", " Saturday", "   Sunday", "   Monday", "  Tuesday",
};

// DayNames index of 1 January for the short years 81 to 99, 7 in place of 0.
constexpr std::array<int, 19> kYearStartDay{1, 2, 3, 4, 6, 7, 1, 2, 4, 5, 6, 7, 2, 3, 4, 5, 7, 1, 2};

// Days of a common year before the first of the months 2 to 12.
constexpr std::array<int, 11> kDaysBeforeMonth{31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

constexpr int kFirstTableYear = 81;
constexpr int kLastTableYear = 99;

// The weekday from the tables: short year 81..99, month 1..12, day >= 1.
int table_weekday(int short_year, int month, int day) {
  int day_of_year = day;
  if (month > 1) day_of_year += kDaysBeforeMonth[static_cast<std::size_t>(month - 2)];
  if (month >= 3 && short_year % 4 == 0) ++day_of_year;
  int index = day_of_year % 7 + kYearStartDay[static_cast<std::size_t>(short_year - kFirstTableYear)] - 1;
  if (index > 6) index -= 7;
  return index;
}

long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The weekday of the Gregorian calendar for any numbers: the month carries
// into the year, the day counts on or back from the first of the month.
int calendar_weekday(long long year, int month, int day) {
  const long long months = static_cast<long long>(month) - 1;
  const long long carry = floor_div(months, 12);
  const int m = static_cast<int>(months - carry * 12) + 1;
  const long long days = dos::days_from_civil(year + carry, m, 1) + day - 1;
  // Weeks repeat with the 400-year era of 146097 days: chrono names the day
  // within it. DayNames starts on Wednesday.
  constexpr long long kEraDays = 146097;
  const std::chrono::weekday wd{std::chrono::sys_days{std::chrono::days{days - floor_div(days, kEraDays) * kEraDays}}};
  return static_cast<int>((wd - std::chrono::Wednesday).count());
}

}  // namespace

dos::Text DAY(dos::Int16 year, dos::Int16 month, dos::Int16 day) {
  const int short_year = year > 1900 ? year - 1900 : year;
  const bool in_tables = short_year >= kFirstTableYear && short_year <= kLastTableYear && month >= 1 &&
                         month <= 12 && day >= 1;
  const int index = in_tables ? table_weekday(short_year, month, day) : calendar_weekday(1900 + short_year, month, day);
  return dos::Text(kDayNames[static_cast<std::size_t>(index)]);
}

}  // namespace korvane
