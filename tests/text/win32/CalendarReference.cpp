#include "tests/text/CalendarReference.h"

#include <windows.h>

#include <cstdio>

namespace qubrelo {
namespace {

std::string Digits(const SYSTEMTIME& time) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%04u%02u%02u%02u%02u%02u", time.wYear, time.wMonth,
                  time.wDay, time.wHour, time.wMinute, time.wSecond);
    return digits;
}

}  // namespace

// An automation date counts whole days back from 1899-12-30 and the time of day forward.
std::string ReferenceCalendarDigits(long long day, int second) {
    const double fraction = second / 86400.0;
    const double value = day >= 0 ? day + fraction : day - fraction;
    SYSTEMTIME time{};
    if (VariantTimeToSystemTime(value, &time) != TRUE) return "VariantTimeToSystemTime failed";
    return Digits(time);
}

std::string ReferenceLocalNowDigits() {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    return Digits(local);
}

}  // namespace qubrelo
