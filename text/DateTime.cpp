/*
 * Renders automation dates as text by filling the date and time pictures of four styles.
 * FormatDateTimeText picks the pictures for a style and part, turns "hh" into "HH" on a 24-hour
 * clock, and hands them to FormatDateTimePictures. That function turns the value into calendar
 * fields with ToCalendar, then FillPicture expands each picture byte by byte. "Now" and the clock
 * preference come from the caller's DateTimeEnvironment, and any empty member falls back to
 * SystemDateTimeEnvironment.
 */
#include "text/DateTime.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "text/CodePage.h"
#include "text/Primitives.h"

namespace qubrelo {
namespace {

// Day zero of an automation date; both ToCalendar and DateTimeFromCalendar count from here.
constexpr std::chrono::sys_days kEpoch = std::chrono::year{1899} / 12 / 30;

struct Calendar {
    int year, month, day, hour, minute, second;
};

// The calendar record of an automation date, rounded to the second, or nothing outside the years
// 100 to 9999.
std::optional<Calendar> ToCalendar(DateTimeValue value) {
    // Coarse bounds, roughly the years -17 to 10113, keep the cast and the chrono arithmetic
    // small; the year check below decides exactly.
    if (!std::isfinite(value) || value < -700000.0 || value > 3000000.0) return std::nullopt;
    const double whole = std::trunc(value);
    auto days = static_cast<long long>(whole);
    // The fraction counts forward even below zero: for -1.25, whole is -1 and seconds is 0.25 *
    // 86400 = 21600, so the result is 1899-12-29 06:00:00.
    auto seconds = std::llround(std::fabs(value - whole) * 86400.0);
    // For example, 0.9999999 rounds to 86400 seconds, which becomes 1899-12-31 00:00:00.
    if (seconds >= 86400) {  // rounded up to the next midnight
        seconds -= 86400;
        ++days;
    }
    const std::chrono::year_month_day date{kEpoch + std::chrono::days{days}};
    const int year = static_cast<int>(date.year());
    if (year < 100 || year > 9999) return std::nullopt;
    return Calendar{year,
                    static_cast<int>(static_cast<unsigned>(date.month())),
                    static_cast<int>(static_cast<unsigned>(date.day())),
                    static_cast<int>(seconds / 3600),
                    static_cast<int>(seconds / 60 % 60),
                    static_cast<int>(seconds % 60)};
}

// Zero-pads to at least `digits` and never cuts a wider value: year 100 with 4 digits gives
// "0100".
void AppendNumber(Text& out, int value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
    out += buffer;
}

enum class PictureKind { kDate, kTime };

Text FillPicture(std::string_view picture, PictureKind kind, const Calendar& when) {
    Text out;
    for (std::size_t at = 0; at < picture.size();) {
        // A byte of 0x80 or more leads a two-byte character, copied whole so its second byte is
        // never read as a picture letter; substr clamps a lone lead byte at the end.
        if (static_cast<unsigned char>(picture[at]) >= 0x80) {
            out += picture.substr(at, 2);
            at += 2;
            continue;
        }
        // Advances `at` past `name` only when it matches there.
        const auto element = [&](std::string_view name) {
            if (picture.substr(at, name.size()) != name) return false;
            at += name.size();
            return true;
        };
        if (kind == PictureKind::kDate && element("yyyy")) {
            AppendNumber(out, when.year, 4);
        } else if (kind == PictureKind::kDate && element("MM")) {
            AppendNumber(out, when.month, 2);
        } else if (kind == PictureKind::kDate && element("dd")) {
            AppendNumber(out, when.day, 2);
        } else if (kind == PictureKind::kTime && element("hh")) {
            // On the 12-hour clock, hours 0 and 12 show as 12 and hour 13 shows as 01.
            AppendNumber(out, when.hour % 12 == 0 ? 12 : when.hour % 12, 2);
        } else if (kind == PictureKind::kTime && element("HH")) {
            AppendNumber(out, when.hour, 2);
        } else if (kind == PictureKind::kTime && element("mm")) {
            AppendNumber(out, when.minute, 2);
        } else if (kind == PictureKind::kTime && element("ss")) {
            AppendNumber(out, when.second, 2);
        } else {
            // Anything else is copied as it stands, so "mm" in a date picture or "MM" in a time
            // picture stays literal.
            out += picture[at++];
        }
    }
    return out;
}

struct StylePictures {
    Text date, time, monthDay, hourMinute, minuteSecond;
};

const std::array<StylePictures, 4>& Pictures() {
    // Indexed by style. Style 0's pictures are converted to code page 936 once, on first use. The
    // date pictures of styles 0 to 2 end in a space that separates the date from the time.
    static const std::array<StylePictures, 4> pictures{{
        {Utf8ToText("yyyy年MM月dd日 "), Utf8ToText("hh时mm分ss秒"), Utf8ToText("MM月dd日"),
         Utf8ToText("hh时mm分"), Utf8ToText("mm分ss秒")},
        {"yyyy-MM-dd ", "hh:mm:ss", "MM-dd", "hh:mm", "mm:ss"},
        {"yyyy/MM/dd ", "hh/mm/ss", "MM/dd", "hh/mm", "mm/ss"},
        {"yyyyMMdd", "hhmmss", "MMdd", "hhmm", "mmss"},
    }};
    return pictures;
}

}  // namespace

DateTimeValue CurrentDateTime(const DateTimeEnvironment& environment) {
    return environment.now ? environment.now() : SystemDateTimeEnvironment().now();
}

DateTimeValue DateTimeFromCalendar(int year, int month, int day, int hour, int minute, int second) {
    const std::chrono::sys_days date = std::chrono::year{year} / month / day;
    const double days = static_cast<double>((date - kEpoch).count());
    const double fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
    // Subtracting the fraction below day zero matches ToCalendar's reading: day -1 at 06:00 gives
    // -1.25.
    return days >= 0 ? days + fraction : days - fraction;
}

Text FormatDateTimeText(std::optional<DateTimeValue> timeValue, std::optional<int> style,
                        std::optional<int> part, const DateTimeEnvironment& environment) {
    const DateTimeValue value = timeValue ? *timeValue : CurrentDateTime(environment);
    int index = style.value_or(0);
    if (index < 0 || index > 3) index = 0;
    const int cut = part.value_or(0);
    const StylePictures& pictures = Pictures()[static_cast<std::size_t>(index)];

    // Parts 3 to 5 drop the date and parts 1 and 2 drop the time. Part 1 trims the separating
    // space, so "yyyy-MM-dd " becomes "yyyy-MM-dd".
    Text date = (cut >= 3 && cut <= 5) ? Text() : pictures.date;
    Text time = (cut == 1 || cut == 2) ? Text() : pictures.time;
    if (cut == 1) date = TextTrim(date);
    if (cut == 2) date = pictures.monthDay;
    if (cut == 4) time = pictures.hourMinute;
    if (cut == 5) time = pictures.minuteSecond;
    if (Uses24HourClock(environment))
        time = TextReplace(time, "hh", "HH", std::nullopt, std::nullopt, true);
    return FormatDateTimePictures(value, date, time);
}

bool Uses24HourClock(const DateTimeEnvironment& environment) {
    return environment.uses24HourClock ? environment.uses24HourClock()
                                       : SystemDateTimeEnvironment().uses24HourClock();
}

bool TimeFormatIs24Hour(std::string_view format) {
    for (std::size_t at = 0; at < format.size(); ++at) {
        if (format[at] != '%') continue;
        // A "%%" steps onto the second "%", which is neither a flag nor a conversion, so "%%H" is
        // literal text and does not count.
        ++at;
        // Flags, a width and the E or O modifier may stand between "%" and the conversion.
        while (at < format.size() &&
               std::string_view("_-0^#EO123456789").find(format[at]) != std::string_view::npos) {
            ++at;
        }
        if (at < format.size() &&
            std::string_view("HkTR").find(format[at]) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

Text FormatDateTimePictures(DateTimeValue timeValue, std::string_view datePicture,
                            std::string_view timePicture) {
    const std::optional<Calendar> when = ToCalendar(timeValue);
    if (!when) return {};
    Text text;
    // An empty picture, as left by a cut part, is shorter than 3 bytes and adds nothing.
    if (datePicture.size() >= 3) text += FillPicture(datePicture, PictureKind::kDate, *when);
    if (timePicture.size() >= 3) text += FillPicture(timePicture, PictureKind::kTime, *when);
    return text;
}

}  // namespace qubrelo
