#pragma once

// The system's own calendar, as the reference the date-time tests check against: the C library's
// gmtime_r, localtime_r and strftime on POSIX; VariantTimeToSystemTime and GetLocalTime on
// Windows, whose C library reads no time before 1970.

#include <string>

namespace qubrelo {

// "yyyyMMddHHmmss" of the instant `second` seconds into day `day` counted from 1899-12-30.
std::string ReferenceCalendarDigits(long long day, int second);

// "yyyyMMddHHmmss" of the local date and time now.
std::string ReferenceLocalNowDigits();

}  // namespace qubrelo
