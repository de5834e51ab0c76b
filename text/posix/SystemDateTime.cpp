// The machine's date-time answers on POSIX: the local clock through localtime_r, and the clock
// preference from the time format of the user's LC_TIME locale.

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <type_traits>

#include "text/DateTime.h"

namespace qubrelo {
namespace {

DateTimeValue SystemNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    return DateTimeFromCalendar(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
}

bool SystemUses24HourClock() {
    using LocaleHandle = std::unique_ptr<std::remove_pointer_t<locale_t>, decltype(&freelocale)>;
    const LocaleHandle locale(newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr)),
                              &freelocale);
    if (!locale) return false;  // an unusable locale setting: the 12-hour pictures stay
    return TimeFormatIs24Hour(nl_langinfo_l(T_FMT, locale.get()));
}

}  // namespace

DateTimeEnvironment SystemDateTimeEnvironment() { return {&SystemNow, &SystemUses24HourClock}; }

}  // namespace qubrelo
