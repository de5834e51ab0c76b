// The machine's date-time answers on Windows: the local clock through GetLocalTime, and the
// clock preference as the user's locale states it in LOCALE_ITIME.

#include <windows.h>

#include <cstring>
#include <string_view>

#include "text/DateTime.h"
#include "text/Primitives.h"

namespace qubrelo {
namespace {

DateTimeValue SystemNow() {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    return DateTimeFromCalendar(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                                local.wSecond);
}

// LOCALE_ITIME is "1" for a 24-hour clock and "0" for a 12-hour one; the neutral locale stands
// for the user's default. The area starts as four spaces, so a failed call reads as 0 and the
// 12-hour pictures stay.
bool SystemUses24HourClock() {
    char area[5] = "    ";
    GetLocaleInfoA(LOCALE_NEUTRAL, LOCALE_ITIME, area, 4);
    return TextToInt(std::string_view(area, strnlen(area, 4))) == 1;
}

}  // namespace

DateTimeEnvironment SystemDateTimeEnvironment() { return {&SystemNow, &SystemUses24HourClock}; }

}  // namespace qubrelo
