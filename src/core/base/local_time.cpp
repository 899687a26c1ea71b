// SPDX-License-Identifier: Apache-2.0
#include "core/base/local_time.h"

namespace ww {
namespace {

// Splits an instant into calendar fields by arithmetic alone. The offset is added to the whole UTC
// seconds, the sum is divided into a day count and a second of the day, and the day count becomes
// a date. FloorDiv rounds down, which keeps the remainders non-negative before 1970.
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

LocalTime ToLocalTime(const Instant& t) {
  LocalTime out;
  const std::int64_t utcSecs = FloorDiv(t.UnixNanos, kNanosPerSecond);
  // The remainder, not a product: seconds times 1e9 overflows at the range's edge.
  out.Nanos = t.UnixNanos % kNanosPerSecond;
  if (out.Nanos < 0) out.Nanos += kNanosPerSecond;
  const std::int64_t secs = utcSecs + t.OffsetSeconds;
  const std::int64_t days = FloorDiv(secs, kSecondsPerDay);
  const std::int64_t sod = secs - days * kSecondsPerDay;
  out.Hour = static_cast<int>(sod / 3600);
  out.Minute = static_cast<int>(sod / 60 % 60);
  out.Second = static_cast<int>(sod % 60);

  // Days since 1970-01-01 to a date (H. Hinnant's algorithm).
  const std::int64_t z = days + 719468;
  // Years here begin on 1 March, so a leap day comes last. Day 0 gives era 4, yoe 369, doy 306 and
  // mp 10: 1 January, with the year raised from 1969 to 1970.
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                    // [0, 11]
  out.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  out.Year = yoe + era * 400 + (out.Month <= 2 ? 1 : 0);
  return out;
}

}  // namespace ww
