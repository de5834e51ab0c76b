/*
 * Checks the search helpers CountOccurrences, TextAfterLast and TextBetween against a table of
 * edge cases. Each row pairs a name with a lambda that yields the helper's result as a std::string
 * and with the expected string. The single parameterized test calls the lambda and compares the
 * two. The ROW and COUNT macros build the rows, and the row name also becomes the test name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "text/CodePage.h"
#include "text/Search.h"

namespace qubrelo {
namespace {

// The call is held as a lambda, so each helper runs inside its own test instance and a failure is
// reported under that row's name.
struct SearchRow {
    const char* name;
    std::function<std::string()> call;
    std::string expected;
};

// gtest prints a parameter through this overload, so a failing row shows its name instead of the
// raw bytes of a struct holding a std::function.
void PrintTo(const SearchRow& row, std::ostream* out) { *out << row.name; }

class SearchEdges : public testing::TestWithParam<SearchRow> {};

TEST_P(SearchEdges, GivesDefinedResult) { EXPECT_EQ(GetParam().call(), GetParam().expected); }

// Adding the result to an empty std::string makes the lambda return std::string for any result
// that can be appended to one. The lambda captures nothing, so an expression may use only literals
// and functions.
#define ROW(name, expression, expected)                             \
    SearchRow {                                                     \
        name, [] { return std::string() + (expression); }, expected \
    }
// Count rows turn the integer result into text with std::to_string, so they fit the same
// string-comparing row type.
#define COUNT(name, expression, expected)                         \
    SearchRow {                                                   \
        name, [] { return std::to_string(expression); }, expected \
    }

// Some rows depend on double-byte reading. "\xB0aa" counts one "a" because the byte after \xB0 is
// read as that character's second byte, and the "]" right after \xB0 is skipped as a marker in the
// same way. Matches do not overlap, so "aaaa" holds "aa" twice. An empty left marker reads from
// the start of the text, and an empty right marker yields "".
INSTANTIATE_TEST_SUITE_P(
    Table, SearchEdges,
    testing::Values(COUNT("CountNonOverlapping", CountOccurrences("aaaa", "aa"), "2"),
                    COUNT("CountFoldsByDefault", CountOccurrences("Abc abc ABC", "abc"), "3"),
                    COUNT("CountCaseSensitive", CountOccurrences("Abc abc ABC", "abc", true), "1"),
                    COUNT("CountEmptyText", CountOccurrences("", "a"), "0"),
                    COUNT("CountEmptySought", CountOccurrences("abc", ""), "0"),
                    COUNT("CountSkipsSecondBytes",
                          CountOccurrences("\xB0"
                                           "a"
                                           "a",
                                           "a"),
                          "1"),
                    ROW("AfterLastOfSeveral", TextAfterLast("id=1=23", "="), "23"),
                    ROW("AfterLastIgnoresSeparatorAsLastByte", TextAfterLast("a=b=", "="), "b="),
                    ROW("AfterLastAtStart", TextAfterLast("=abc", "="), "abc"),
                    ROW("AfterLastNoSeparator", TextAfterLast("abc", "="), ""),
                    ROW("AfterLastWithStart4", TextAfterLast("a=b=c", "=", 4), "b=c"),
                    ROW("AfterLastEmptyText", TextAfterLast("", "="), ""),
                    ROW("AfterLastFolds", TextAfterLast("aXbxc", "X", std::nullopt, true), "c"),
                    ROW("AfterLastExactByDefault", TextAfterLast("aXbxc", "X"), "bxc"),
                    ROW("BetweenFirstPair", TextBetween("[a]b[c]", "[", "]"), "a"),
                    ROW("BetweenFromStart3", TextBetween("[a]b[c]", "[", "]", 3), "c"),
                    ROW("BetweenTouchingMarkers", TextBetween("[]x", "[", "]"), ""),
                    ROW("BetweenNoRightMarker", TextBetween("[a", "[", "]"), ""),
                    ROW("BetweenNoLeftMarker", TextBetween("a]", "[", "]"), ""),
                    ROW("BetweenLeftMarkerAtEnd", TextBetween("ab[", "[", "]"), ""),
                    ROW("BetweenQuotePlaceholder",
                        TextBetween("x\"k=v\"y", Utf8ToText("#引号k="), Utf8ToText("#引号")), "v"),
                    ROW("BetweenRealQuotesPassThrough", TextBetween("x\"k=v\"y", "\"k=", "\""),
                        "v"),
                    ROW("BetweenFolds", TextBetween("Abc", "a", "c", 0, true), "b"),
                    ROW("BetweenExact", TextBetween("Abc", "a", "c", 0, false), ""),
                    ROW("BetweenEmptyLeftMarker", TextBetween("x]y", "", "]"), "x"),
                    ROW("BetweenEmptyRightMarker", TextBetween("[a]", "[", ""), ""),
                    ROW("BetweenEmptyText", TextBetween("", "[", "]"), ""),
                    ROW("BetweenEmptyTextEmptyMarkers", TextBetween("", "", ""), ""),
                    ROW("BetweenRightMarkerOnSecondByteSkipped", TextBetween("[a\xB0]b]", "[", "]"),
                        "a\xB0]b")),
    [](const auto& info) { return info.param.name; });

#undef ROW
#undef COUNT

}  // namespace
}  // namespace qubrelo
