// SPDX-License-Identifier: Apache-2.0
// The local wall time of an instant, broken down into calendar fields, for
// the report's times and the task identifier.
#pragma once

#include <cstdint>


namespace ww {

// An instant: nanoseconds since 1970-01-01 00:00:00 UTC and the offset of the
// local time zone in force at that instant.
struct Instant {
  std::int64_t UnixNanos = 0;
  std::int32_t OffsetSeconds = 0;
};

struct LocalTime {
  std::int64_t Year = 0;  // proleptic Gregorian
  int Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  std::int64_t Nanos = 0;  // 0 to 999,999,999
};

// UnixNanos + OffsetSeconds, split with floor division so instants before
// 1970 land on the right second and day.
LocalTime ToLocalTime(const Instant& t);

}  // namespace ww
