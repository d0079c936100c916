#include "platform/posix/clock.h"

#include <ctime>

namespace dos::posix {

ClockTime host_clock_time() {
  // Neither can fail here: Linux always has the clock, and localtime_r()
  // fails only for a year past the range of an int.
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  (void)localtime_r(&now.tv_sec, &local);
  // A leap second (tm_sec 60) reads as the last second of its minute.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return ClockTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                   second,              static_cast<int>(now.tv_nsec / 10000000)};
}

}  // namespace dos::posix
