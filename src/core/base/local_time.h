// The local wall time of an instant, broken down into calendar fields, for
// the report's times and the task identifier.
#pragma once

#include <cstdint>

#include "core/os/os.h"

namespace ww {

struct LocalTime {
  std::int64_t Year = 0;  // proleptic Gregorian
  int Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  std::int64_t Nanos = 0;  // 0 to 999,999,999
};

// UnixNanos + OffsetSeconds, split with floor division so instants before
// 1970 land on the right second and day.
LocalTime ToLocalTime(const os::Instant& t);

}  // namespace ww
