/*
 * Builds reference date-time strings from the C library for tests. One comes from a day count plus
 * seconds, in UTC, and the other from the local clock. Each is fourteen digits, or an error text
 * if the conversion call fails.
 */
#include "tests/text/CalendarReference.h"

#include <ctime>

namespace qubrelo {

// Day 25569 maps to the epoch, so day 25570 with second 3600 gives the digits for one day and one
// hour later.
std::string ReferenceCalendarDigits(long long day, int second) {
    const std::time_t instant = (day - 25569) * 86400 + second;  // 25569: 1970-01-01
    std::tm utc{};
    if (gmtime_r(&instant, &utc) == nullptr) return "gmtime_r failed";
    char digits[32];
    std::strftime(digits, sizeof digits, "%04Y%m%d%H%M%S", &utc);
    return digits;
}

std::string ReferenceLocalNowDigits() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return "localtime_r failed";
    char digits[32];
    std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &local);
    return digits;
}

}  // namespace qubrelo
