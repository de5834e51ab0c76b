/*
 * Tests the date-time formatting in text/DateTime.h. A value is a day count held in a double, with
 * the fraction giving the time of day; AutomationDateConventions pins where day zero falls. Each
 * formatting call reads a DateTimeEnvironment that supplies the current value and the 12/24-hour
 * preference. FixedEnvironment pins both so the output is deterministic, and the seam tests check
 * that an empty now falls back to the local clock and that nothing carries over between calls or
 * threads. Further tables cover styles and parts, range limits, picture strings and the locale's
 * clock format; a random test compares style 3 digits with a reference calendar.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <thread>

#include "tests/text/CalendarReference.h"
#include "text/CodePage.h"
#include "text/DateTime.h"

namespace qubrelo {
namespace {

// An environment with now and the clock preference fixed.
DateTimeEnvironment FixedEnvironment(DateTimeValue now, bool uses24Hour) {
    // Each lambda captures its argument by value, so the environment stays valid after the call
    // returns.
    return {.now = [now] { return now; }, .uses24HourClock = [uses24Hour] { return uses24Hour; }};
}

// A time of day to format with the default call, and the text expected on a 24-hour and on a
// 12-hour clock; the texts are UTF-8 and are converted to the code page before comparing.
struct WorkedRow {
    const char* name;
    int hour, minute, second;
    const char* on24;  // UTF-8
    const char* on12;
};

// Lets gtest name a row when printing it, instead of dumping the struct's raw bytes.
void PrintTo(const WorkedRow& row, std::ostream* out) { *out << row.name; }

class WorkedExample : public testing::TestWithParam<WorkedRow> {};

TEST_P(WorkedExample, DefaultCallNamesNowOnBothClocks) {
    const WorkedRow& row = GetParam();
    const DateTimeValue now = DateTimeFromCalendar(2016, 3, 18, row.hour, row.minute, row.second);
    {
        const DateTimeEnvironment fixed = FixedEnvironment(now, true);
        // With value, style and part all empty, the call formats the environment's now in the
        // default style.
        EXPECT_EQ(FormatDateTimeText({}, {}, {}, fixed), Utf8ToText(row.on24));
    }
    {
        const DateTimeEnvironment fixed = FixedEnvironment(now, false);
        EXPECT_EQ(FormatDateTimeText({}, {}, {}, fixed), Utf8ToText(row.on12));
    }
}

// The 12-hour rows write hour 0 as 12 and hour 22 as 10, with no morning or evening mark, so only
// the hour digits differ between the two clocks.
INSTANTIATE_TEST_SUITE_P(
    Rows, WorkedExample,
    testing::Values(WorkedRow{"Morning", 10, 39, 10, "2016年03月18日 10时39分10秒",
                              "2016年03月18日 10时39分10秒"},
                    WorkedRow{"Evening", 22, 39, 10, "2016年03月18日 22时39分10秒",
                              "2016年03月18日 10时39分10秒"},
                    WorkedRow{"AfterMidnight", 0, 5, 0, "2016年03月18日 00时05分00秒",
                              "2016年03月18日 12时05分00秒"},
                    WorkedRow{"Noon", 12, 30, 0, "2016年03月18日 12时30分00秒",
                              "2016年03月18日 12时30分00秒"}),
    [](const auto& info) { return info.param.name; });

// style and part are passed through unchanged; nullopt stands for an argument left out.
struct StyleRow {
    const char* name;
    std::optional<int> style, part;
    const char* on24;  // UTF-8
    const char* on12;
};

void PrintTo(const StyleRow& row, std::ostream* out) { *out << row.name; }

class StylesAndParts : public testing::TestWithParam<StyleRow> {};

TEST_P(StylesAndParts, RenderOnBothClocks) {
    const StyleRow& row = GetParam();
    const DateTimeValue value = DateTimeFromCalendar(2016, 3, 18, 22, 39, 10);
    {
        // now is 0 here and is never read, because an explicit value is passed.
        const DateTimeEnvironment fixed = FixedEnvironment(0, true);
        EXPECT_EQ(FormatDateTimeText(value, row.style, row.part, fixed), Utf8ToText(row.on24));
    }
    {
        const DateTimeEnvironment fixed = FixedEnvironment(0, false);
        EXPECT_EQ(FormatDateTimeText(value, row.style, row.part, fixed), Utf8ToText(row.on12));
    }
}

// Style picks the separators: 0 uses unit characters, 1 dashes and colons, 2 slashes, 3 bare
// digits. Part picks the slice: 1 date, 2 month and day, 3 time, 4 hour and minute, 5 minute and
// second. An unknown style such as 7 or -1 acts as 0, and an unknown part such as 6 or -1 gives
// the whole value.
INSTANTIATE_TEST_SUITE_P(
    Rows, StylesAndParts,
    testing::Values(StyleRow{"Style1", 1, 0, "2016-03-18 22:39:10", "2016-03-18 10:39:10"},
                    StyleRow{"Style2", 2, 0, "2016/03/18 22/39/10", "2016/03/18 10/39/10"},
                    StyleRow{"Style3HasNoSpace", 3, 0, "20160318223910", "20160318103910"},
                    StyleRow{"Style7IsStyle0", 7, 0, "2016年03月18日 22时39分10秒",
                             "2016年03月18日 10时39分10秒"},
                    StyleRow{"StyleMinus1IsStyle0", -1, 0, "2016年03月18日 22时39分10秒",
                             "2016年03月18日 10时39分10秒"},
                    StyleRow{"OmittedStyleAndPart", std::nullopt, std::nullopt,
                             "2016年03月18日 22时39分10秒", "2016年03月18日 10时39分10秒"},
                    StyleRow{"DateWithoutTrailingSpace", 0, 1, "2016年03月18日", "2016年03月18日"},
                    StyleRow{"MonthDay", 1, 2, "03-18", "03-18"},
                    StyleRow{"Time", 0, 3, "22时39分10秒", "10时39分10秒"},
                    StyleRow{"HourMinute", 1, 4, "22:39", "10:39"},
                    StyleRow{"MinuteSecondSameOnBothClocks", 2, 5, "39/10", "39/10"},
                    StyleRow{"Part6IsWhole", 1, 6, "2016-03-18 22:39:10", "2016-03-18 10:39:10"},
                    StyleRow{"PartMinus1IsWhole", 3, -1, "20160318223910", "20160318103910"}),
    [](const auto& info) { return info.param.name; });

// Years 100 to 9999 format. One second before that range, the first instant after it, NaN, the
// infinities and huge magnitudes all give empty text.
TEST(DateTimeRange, ValuesOutsideYears100To9999GiveEmptyText) {
    const DateTimeEnvironment fixed = FixedEnvironment(0, true);
    EXPECT_EQ(FormatDateTimeText(DateTimeFromCalendar(100, 1, 1, 0, 0, 0), 3, {}, fixed),
              "01000101000000");
    EXPECT_EQ(FormatDateTimeText(DateTimeFromCalendar(9999, 12, 31, 23, 59, 59), 3, {}, fixed),
              "99991231235959");
    EXPECT_EQ(FormatDateTimeText(DateTimeFromCalendar(99, 12, 31, 23, 59, 59), 3, {}, fixed), "");
    EXPECT_EQ(FormatDateTimeText(DateTimeFromCalendar(10000, 1, 1, 0, 0, 0), 3, {}, fixed), "");
    EXPECT_EQ(FormatDateTimeText(NAN, 3, {}, fixed), "");
    EXPECT_EQ(FormatDateTimeText(INFINITY, 3, {}, fixed), "");
    EXPECT_EQ(FormatDateTimeText(1e300, 3, {}, fixed), "");
    EXPECT_EQ(FormatDateTimeText(-1e300, 3, {}, fixed), "");
}

// A negative value counts whole days backwards but takes its fraction forwards: -1.25 is the day
// before day zero at a quarter day, 06:00. 2.75 is day 2 plus 18 hours, and 0.9999999 rounds to
// the next midnight.
TEST(DateTimeRange, AutomationDateConventions) {
    const DateTimeEnvironment fixed = FixedEnvironment(0, true);
    EXPECT_EQ(FormatDateTimeText(0.0, 1, {}, fixed), "1899-12-30 00:00:00");
    EXPECT_EQ(FormatDateTimeText(-1.25, 1, {}, fixed), "1899-12-29 06:00:00");
    EXPECT_EQ(FormatDateTimeText(2.75, 1, {}, fixed), "1900-01-01 18:00:00");
    EXPECT_EQ(FormatDateTimeText(0.9999999, 1, {}, fixed),
              "1899-12-31 00:00:00");  // rounds to the second
    EXPECT_DOUBLE_EQ(DateTimeFromCalendar(1899, 12, 29, 6, 0, 0), -1.25);
}

// A picture replaces only the elements of its own kind; letters of the other kind pass through
// unchanged.
TEST(DateTimePictures, ElementsByPictureKindAndTwoByteCharacters) {
    const DateTimeValue value = DateTimeFromCalendar(2016, 3, 8, 9, 7, 5);
    // Date elements only in the date picture, time elements only in the time picture.
    EXPECT_EQ(FormatDateTimePictures(value, "yyyy hh", "HH mm MM"), "2016 hh09 07 MM");
    // The date and time results are joined with nothing between them.
    EXPECT_EQ(FormatDateTimePictures(value, "dd/MM", "hh:ss"), "08/0309:05");
    // A picture shorter than three bytes is skipped.
    EXPECT_EQ(FormatDateTimePictures(value, "MM", "ss"), "");
    // The byte after a lead byte belongs to its character, even when it reads as "d".
    EXPECT_EQ(FormatDateTimePictures(value,
                                     "\xB0"
                                     "dd",
                                     ""),
              "\xB0"
              "dd");
    // Here the full two-byte character leaves both d's free, so dd becomes the day. In the
    // previous check the lead byte took the first d as its trail, and the lone d left over was not
    // replaced.
    EXPECT_EQ(FormatDateTimePictures(value,
                                     "\xB0\xA1"
                                     "dd",
                                     ""),
              "\xB0\xA1"
              "08");
}

// Dates across the whole range agree with the system's calendar on the same instant.
TEST(DateTimePictures, AgreesWithTheSystemCalendar) {
    const DateTimeEnvironment fixed = FixedEnvironment(0, true);
    std::mt19937_64 random(1899);
    // Whole day numbers that bound the supported range; the cast truncates toward zero.
    const long long first = static_cast<long long>(DateTimeFromCalendar(100, 1, 1, 0, 0, 0));
    const long long last = static_cast<long long>(DateTimeFromCalendar(9999, 12, 31, 0, 0, 0));
    for (int round = 0; round < 3000; ++round) {
        const long long day = first + static_cast<long long>(random() % (last - first + 1));
        const int second = static_cast<int>(random() % 86400);
        // For a negative day the time is subtracted, because negative values carry their fraction
        // with the opposite sign; this keeps the chosen day and second.
        const DateTimeValue value = day >= 0 ? day + second / 86400.0 : day - second / 86400.0;
        ASSERT_EQ(FormatDateTimeText(value, 3, {}, fixed), ReferenceCalendarDigits(day, second))
            << "day " << day << " second " << second;
    }
}

TEST(DateTimeEnvironmentSeam, NowIsTheLocalClockToTheSecond) {
    // now is left empty, so the call must read the machine's local clock; only the clock
    // preference is supplied.
    const DateTimeEnvironment clockOnly{.now = {}, .uses24HourClock = [] { return true; }};
    const std::string before = ReferenceLocalNowDigits();
    const std::string text = FormatDateTimeText(std::nullopt, 3, {}, clockOnly);
    const std::string after = ReferenceLocalNowDigits();
    // Reading the reference clock before and after the call brackets it, so a change of second in
    // between still passes.
    EXPECT_TRUE(text == before || text == after) << text << " not in " << before << ".." << after;
}

// Each call reads the environment it is given and no other: none carries over to a later call
// or to another thread.
TEST(DateTimeEnvironmentSeam, EachCallReadsTheEnvironmentItIsGiven) {
    const DateTimeEnvironment early =
        FixedEnvironment(DateTimeFromCalendar(2001, 2, 3, 4, 5, 6), true);
    const DateTimeEnvironment late =
        FixedEnvironment(DateTimeFromCalendar(2002, 2, 3, 4, 5, 6), false);
    EXPECT_EQ(FormatDateTimeText({}, 3, {}, late), "20020203040506");
    EXPECT_EQ(FormatDateTimeText({}, 3, {}, early), "20010203040506");
    EXPECT_EQ(CurrentDateTime(late), DateTimeFromCalendar(2002, 2, 3, 4, 5, 6));
    EXPECT_TRUE(Uses24HourClock(early));
    EXPECT_FALSE(Uses24HourClock(late));

    // In a new thread, a call given the late environment still gets its fixed now, while a call
    // with no environment reads the real clock and matches neither fixed value.
    std::string elsewhere, machine;
    std::thread([&] {
        elsewhere = FormatDateTimeText({}, 3, {}, late);
        machine = FormatDateTimeText({}, 3);
    }).join();
    EXPECT_EQ(elsewhere, "20020203040506");
    EXPECT_NE(machine, "20020203040506");
    EXPECT_NE(machine, "20010203040506");
    // Style 3 of a real now is exactly fourteen digits.
    EXPECT_EQ(machine.size(), 14u);
    // Called without an environment, CurrentDateTime reads the machine's clock, not the fixed
    // early value.
    EXPECT_NE(CurrentDateTime(), CurrentDateTime(early));
}

struct ClockFormatRow {
    const char* format;
    bool is24Hour;
};

// A format is 24-hour when it holds a 24-hour hour conversion, including %k, %T and %R, even with
// a flag or the O modifier as in %-H or %OH. The escaped %%H, an empty format and a lone % are all
// 12-hour.
TEST(ClockPreference, ReadFromTheLocaleTimeFormat) {
    const ClockFormatRow rows[] = {
        {"%H:%M:%S", true},     {"%T", true},     {"%k:%M", true},
        {"%R", true},           {"%OH:%M", true}, {"%-H.%M", true},
        {"%I:%M:%S %p", false}, {"%r", false},    {"%l:%M %p", false},
        {"%%H", false},         {"", false},      {"%", false},
    };
    for (const ClockFormatRow& row : rows) {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(TimeFormatIs24Hour(row.format), row.is24Hour);
    }
}

}  // namespace
}  // namespace qubrelo
