// clock.h: the system date and time as DOS gives them.
//
// read_clock() reads the host's local time once and returns the date text
// "MM-DD-YYYY" and the time text "HH:MM:SS", rounded to the nearest second;
// a rounding that carries past midnight carries into the date, so both texts
// belong to one instant and the hour never reads 24. A test may install its
// own ClockSource (for example one that says 23:59:59.60).
// reading_of() is the rounding alone, for any ClockTime. Nothing here fails.
#pragma once

#include "platform/text.h"

namespace dos {

struct ClockTime {
  int year, month, day, hour, minute, second, hundredths;
};

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual ClockTime now() = 0;
};

struct ClockReading {
  Text date;  // MM-DD-YYYY
  Text time;  // HH:MM:SS
};

ClockReading read_clock();
// The time now as the source gives it, to the hundredth, unrounded.
ClockTime clock_time();
void set_clock_source(ClockSource* source);  // nullptr: the host's clock again

// The two texts of one instant, rounded to the nearest second (hundredths of
// 50 or more round up); a carry past 23:59:59 moves the date to the next day.
// The year is written as 4 digits, held within 0..9999.
ClockReading reading_of(const ClockTime& t);

// Days since 1 January 1970 of a date of the Gregorian calendar (month 1..12,
// day 1..31; a larger day counts on), and back again.
long long days_from_civil(long long year, int month, int day);
struct CivilDate {
  long long year;
  int month, day;
};
CivilDate civil_from_days(long long days);

}  // namespace dos
