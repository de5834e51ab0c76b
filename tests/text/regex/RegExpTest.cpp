/*
 * Tests RegExp, a UTF-16 regular expression object. After its flags and pattern are set, Execute
 * returns a MatchCollection whose items report value, FirstIndex, Length and SubMatches. Replace
 * expands the $ forms, and Test reports whether any match exists. Each call returns either a value
 * or an error carrying a RegExpErrorCode. Table-driven cases compare the whole match list.
 * Separate tests cover refused patterns, recompiling on a flag change, backtracking limits,
 * out-of-range items and a collection outliving its RegExp.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "text/regex/RegExp.h"

namespace qubrelo {
namespace {

// One match as read back: the whole text, its start in UTF-16 units and its groups. Rows whose
// pattern has no groups leave submatches empty.
struct ExpectedMatch {
    std::u16string value;
    int firstIndex;
    // nullopt for a group that took no part in the match.
    std::vector<std::optional<std::u16string>> submatches = {};
};

// The defaults are case-sensitive, single-line and global, so a row written with {} gets all
// three.
struct Options {
    bool ignoreCase = false;
    bool multiline = false;
    bool global = true;
};

// The options are applied before the pattern, and the configured object is returned by value.
RegExp MakeRegExp(std::u16string_view pattern, Options options) {
    RegExp regExp;
    regExp.SetIgnoreCase(options.ignoreCase);
    regExp.SetMultiline(options.multiline);
    regExp.SetGlobal(options.global);
    regExp.SetPattern(std::u16string(pattern));
    return regExp;
}

// Flattens a collection into ExpectedMatch values. Each Item and each group read must succeed, and
// Length must equal the value's size in UTF-16 units. A failed read is recorded and ends that
// loop.
std::vector<ExpectedMatch> ReadMatches(const MatchCollection& collection) {
    std::vector<ExpectedMatch> matches;
    for (int i = 0; i < collection.Count(); ++i) {
        const auto match = collection.Item(i);
        EXPECT_TRUE(match.ok());
        if (!match.ok()) break;
        ExpectedMatch read{match->Value(), match->FirstIndex()};
        EXPECT_EQ(match->Length(), static_cast<std::int32_t>(read.value.size()));
        const SubMatchCollection subs = match->SubMatches();
        for (int s = 0; s < subs.Count(); ++s) {
            const auto sub = subs.Item(s);
            EXPECT_TRUE(sub.ok());
            if (!sub.ok()) break;
            read.submatches.push_back(sub.value());
        }
        matches.push_back(std::move(read));
    }
    return matches;
}

// One Execute case: the pattern, the subject, the options and every expected match in order.
struct ExecuteCase {
    const char* name;
    std::u16string pattern;
    std::u16string subject;
    Options options;
    std::vector<ExpectedMatch> matches;
};

void PrintTo(const ExecuteCase& c, std::ostream* os) { *os << c.name; }

class RegExpExecute : public testing::TestWithParam<ExecuteCase> {};

// The size check comes first, so the loop below never indexes past the expected list.
TEST_P(RegExpExecute, FindsTheMatchesAndGroups) {
    const ExecuteCase& c = GetParam();
    RegExp regExp = MakeRegExp(c.pattern, c.options);
    const auto collection = regExp.Execute(c.subject);
    ASSERT_TRUE(collection.ok()) << collection.error().text;
    const std::vector<ExpectedMatch> matches = ReadMatches(collection.value());
    ASSERT_EQ(matches.size(), c.matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
        // Tags any failure below with the index of the match being compared.
        SCOPED_TRACE(i);
        EXPECT_EQ(matches[i].value, c.matches[i].value);
        EXPECT_EQ(matches[i].firstIndex, c.matches[i].firstIndex);
        EXPECT_EQ(matches[i].submatches, c.matches[i].submatches);
    }
}

// Designated initializers leave the other fields at their defaults, so kFirstOnly stays
// case-sensitive and single-line with only Global off.
const Options kIgnoreCase{.ignoreCase = true};
const Options kMultiline{.multiline = true};
const Options kFirstOnly{.global = false};

// Indices are in UTF-16 units: U+1F600 takes two, so the "b" after it is at 2. After "\r\n" the
// next line starts at 4. An empty match moves the search on by one unit, so "x*" on "abc" gives
// four empty matches, the last one at the end. On "baa", "a*" gives an empty match at 0, "aa" at
// 1, then an empty match at 3.
INSTANTIATE_TEST_SUITE_P(
    Table, RegExpExecute,
    testing::Values(
        ExecuteCase{"lazy repetition stops at the first close",
                    u"<.+?>",
                    u"<a><bc>",
                    {},
                    {{u"<a>", 0}, {u"<bc>", 3}}},
        ExecuteCase{
            "greedy repetition runs to the last close", u"<.+>", u"<a><bc>", {}, {{u"<a><bc>", 0}}},
        ExecuteCase{"negated class", u"[^,]+", u"a,bc,,d", {}, {{u"a", 0}, {u"bc", 2}, {u"d", 6}}},
        ExecuteCase{"word characters are ASCII letters, digits and underscore",
                    u"\\w+",
                    u"ab_1 c-d\u4e2de",
                    {},
                    {{u"ab_1", 0}, {u"c", 5}, {u"d", 7}, {u"e", 9}}},
        ExecuteCase{"a non-word class takes Chinese characters",
                    u"[^\\w]+",
                    u"a\u4e2d\u6587b",
                    {},
                    {{u"\u4e2d\u6587", 1}}},
        ExecuteCase{"capture groups, one empty",
                    u"(\\w+)=(\\d*)",
                    u"a=1&b=",
                    {},
                    {{u"a=1", 0, {u"a", u"1"}}, {u"b=", 4, {u"b", u""}}}},
        ExecuteCase{
            "a group that takes no part", u"(a)|(b)", u"b", {}, {{u"b", 0, {std::nullopt, u"b"}}}},
        ExecuteCase{"case matters by default", u"abc", u"ABC abc", {}, {{u"abc", 4}}},
        ExecuteCase{"IgnoreCase", u"abc", u"ABC abc", kIgnoreCase, {{u"ABC", 0}, {u"abc", 4}}},
        ExecuteCase{"line start without Multiline", u"^\\w", u"ab\ncd", {}, {{u"a", 0}}},
        ExecuteCase{
            "line start with Multiline", u"^\\w", u"ab\r\ncd", kMultiline, {{u"a", 0}, {u"c", 4}}},
        ExecuteCase{
            "line end with Multiline", u"\\w$", u"ab\ncd", kMultiline, {{u"b", 1}, {u"d", 4}}},
        ExecuteCase{"end without Multiline is the very end", u"a$", u"a\n", {}, {}},
        ExecuteCase{
            "dot stops at line ends", u"a.+", u"abc\r\nabd", {}, {{u"abc", 0}, {u"abd", 5}}},
        ExecuteCase{"Global off keeps the first match", u"a", u"baa", kFirstOnly, {{u"a", 1}}},
        ExecuteCase{"FirstIndex counts UTF-16 units", u"b", u"\u4e2d\u6587abc", {}, {{u"b", 3}}},
        ExecuteCase{"a character outside the basic plane is two units",
                    u"b",
                    u"\U0001F600b",
                    {},
                    {{u"b", 2}}},
        ExecuteCase{"a lone surrogate does not stop matching",
                    u"b",
                    u"a\xD800"
                    u"b",
                    {},
                    {{u"b", 2}}},
        ExecuteCase{"empty matches advance one unit",
                    u"x*",
                    u"abc",
                    {},
                    {{u"", 0}, {u"", 1}, {u"", 2}, {u"", 3}}},
        ExecuteCase{
            "empty and non-empty matches mix", u"a*", u"baa", {}, {{u"", 0}, {u"aa", 1}, {u"", 3}}},
        ExecuteCase{"an empty subject has one empty match", u"x*", u"", {}, {{u"", 0}}},
        ExecuteCase{"\\u escape", u"\\u4e2d", u"\u6587\u4e2d", {}, {{u"\u4e2d", 1}}},
        ExecuteCase{"\\x escape", u"\\x41+", u"bAA", {}, {{u"AA", 1}}},
        ExecuteCase{"[^] takes anything, line ends too", u"a[^]b", u"a\nb", {}, {{u"a\nb", 0}}},
        ExecuteCase{"[] takes nothing", u"a[]", u"a", {}, {}},
        ExecuteCase{"a reference to an unset group matches empty",
                    u"(a)?\\1b",
                    u"b",
                    {},
                    {{u"b", 0, {std::nullopt}}}},
        ExecuteCase{"no match gives an empty collection", u"z", u"abc", {}, {}}));

// The flag is stored and reads back, yet the dot still does not cross "\n", so "a.b" finds nothing
// in "a\nb".
TEST(RegExp, SinglelineIsAcceptedAndChangesNothing) {
    RegExp regExp = MakeRegExp(u"a.b", {});
    regExp.SetSingleline(true);
    EXPECT_TRUE(regExp.Singleline());
    const auto collection = regExp.Execute(u"a\nb");
    ASSERT_TRUE(collection.ok());
    EXPECT_EQ(collection->Count(), 0);
}

TEST(RegExp, PropertiesReadBackAsWritten) {
    const RegExp regExp = MakeRegExp(u"\u4e2d+", {.ignoreCase = true, .global = false});
    EXPECT_EQ(regExp.Pattern(), u"\u4e2d+");
    EXPECT_TRUE(regExp.IgnoreCase());
    EXPECT_FALSE(regExp.Global());
    EXPECT_FALSE(regExp.Multiline());
}

// Two matches allow only indices 0 and 1. -1, 2 and both long long extremes fail with OutOfRange
// and are not wrapped into range. A one-group match allows only group 0.
TEST(RegExp, ItemOutsideTheCollectionFails) {
    RegExp regExp = MakeRegExp(u"(a)", {});
    const auto collection = regExp.Execute(u"aa");
    ASSERT_TRUE(collection.ok());
    for (long long index : {-1LL, 2LL, std::numeric_limits<long long>::max(),
                            std::numeric_limits<long long>::min()}) {
        SCOPED_TRACE(index);
        const auto item = collection->Item(index);
        ASSERT_FALSE(item.ok());
        EXPECT_EQ(item.error().code, RegExpErrorCode::OutOfRange);
    }
    const auto second = collection->Item(1);
    ASSERT_TRUE(second.ok());
    const SubMatchCollection subs = second->SubMatches();
    ASSERT_TRUE(subs.Item(0).ok());
    EXPECT_EQ(subs.Item(0).value(), std::optional<std::u16string>(u"a"));
    for (long long index : {-1LL, 1LL}) {
        SCOPED_TRACE(index);
        ASSERT_FALSE(subs.Item(index).ok());
        EXPECT_EQ(subs.Item(index).error().code, RegExpErrorCode::OutOfRange);
    }
}

struct ReplaceCase {
    const char* name;
    std::u16string pattern;
    std::u16string subject;
    std::u16string replacement;
    bool global;
    std::u16string expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class RegExpReplace : public testing::TestWithParam<ReplaceCase> {};

// Each case sets only Global and keeps the other option defaults.
TEST_P(RegExpReplace, ReadsTheReplacementForms) {
    const ReplaceCase& c = GetParam();
    RegExp regExp = MakeRegExp(c.pattern, {.global = c.global});
    const auto result = regExp.Replace(c.subject, c.replacement);
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result.value(), c.expected);
}

// Two digits after $ name a group when that group exists. Otherwise "$12" reads as $1 followed by
// "2". "$01" is group 1, while $0, $00, a trailing $ and unknown forms stay literal. Each $` and
// $' refers to the whole subject, not to the text left after earlier replacements.
INSTANTIATE_TEST_SUITE_P(
    Table, RegExpReplace,
    testing::Values(
        ReplaceCase{"groups swap", u"(\\w+)@(\\w+)", u"x a@b y", u"$2@$1", true, u"x b@a y"},
        ReplaceCase{"whole match", u"b", u"abc", u"[$&]", true, u"a[b]c"},
        ReplaceCase{"text before the match", u"b", u"abc", u"<$`>", true, u"a<a>c"},
        ReplaceCase{"text after the match", u"b", u"abc", u"<$'>", true, u"a<c>c"},
        ReplaceCase{"before and after each of several matches", u"b", u"abab", u"($`|$')", true,
                    u"a(a|ab)a(aba|)"},
        ReplaceCase{"dollar dollar", u"b", u"abc", u"$$", true, u"a$c"},
        ReplaceCase{"a group beyond the count stays literal", u"(b)", u"abc", u"$3", true, u"a$3c"},
        ReplaceCase{"two digits fall back to one when the group is missing", u"(b)", u"abc", u"$12",
                    true, u"ab2c"},
        ReplaceCase{"two digits name group ten", u"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", u"abcdefghij",
                    u"$10$1", true, u"ja"},
        ReplaceCase{"a leading zero", u"(b)", u"abc", u"$01", true, u"abc"},
        ReplaceCase{"$0 stays literal", u"(b)", u"abc", u"$0", true, u"a$0c"},
        ReplaceCase{"$00 stays literal", u"(b)", u"abc", u"$00", true, u"a$00c"},
        ReplaceCase{"an unset group gives nothing", u"(a)|(b)", u"b", u"[$1]", true, u"[]"},
        ReplaceCase{"a dollar at the end stays", u"b", u"abc", u"x$", true, u"ax$c"},
        ReplaceCase{"an unknown form stays", u"b", u"abc", u"$x", true, u"a$xc"},
        ReplaceCase{"Global off replaces the first match", u"a", u"aaa", u"b", false, u"baa"},
        ReplaceCase{"Global on replaces every match", u"a", u"aaa", u"b", true, u"bbb"},
        ReplaceCase{"empty matches", u"x*", u"abc", u"-", true, u"-a-b-c-"},
        ReplaceCase{"no match leaves the subject", u"z", u"abc", u"-", true, u"abc"},
        ReplaceCase{"Chinese text", u"\u6587", u"\u4e2d\u6587\u4e2d", u"[$&]", true,
                    u"\u4e2d[\u6587]\u4e2d"}));

// One object is reused, so each pattern is refused even though an earlier pattern was refused too.
// Execute, Replace and Test all report the same code.
TEST(RegExp, RefusedPatternFailsEveryRun) {
    RegExp regExp;
    const std::u16string subject = u"aaa";
    // "(*UTF)" would make a lone surrogate in a subject fail every run, so it is refused.
    for (const char16_t* pattern : {u"(a", u"a)", u"[a", u"a{2,1}", u"a\\", u"(*UTF)a"}) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(pattern)));
        regExp.SetPattern(pattern);
        const auto executed = regExp.Execute(subject);
        ASSERT_FALSE(executed.ok());
        EXPECT_EQ(executed.error().code, RegExpErrorCode::PatternRefused);
        // The refusal text names an offset into the pattern.
        EXPECT_NE(executed.error().text.find("offset"), std::string::npos) << executed.error().text;
        const auto replaced = regExp.Replace(subject, u"b");
        ASSERT_FALSE(replaced.ok());
        EXPECT_EQ(replaced.error().code, RegExpErrorCode::PatternRefused);
        const auto tested = regExp.Test(subject);
        ASSERT_FALSE(tested.ok());
        EXPECT_EQ(tested.error().code, RegExpErrorCode::PatternRefused);
    }
    // The object stays usable once the pattern is put right.
    regExp.SetPattern(u"(a)");
    // After the refusals a valid pattern works again: "(a)" with Global finds three matches in
    // "aaa".
    regExp.SetGlobal(true);
    const auto executed = regExp.Execute(subject);
    ASSERT_TRUE(executed.ok());
    EXPECT_EQ(executed->Count(), 3);
}

// An empty subject reports no match rather than an error.
TEST(RegExp, TestTellsWhetherThePatternMatches) {
    RegExp regExp = MakeRegExp(u"b+", {});
    for (const auto& [subject, expected] : std::vector<std::pair<std::u16string, bool>>{
             {u"abba", true}, {u"aaa", false}, {u"", false}}) {
        SCOPED_TRACE(testing::PrintToString(subject));
        const auto tested = regExp.Test(subject);
        ASSERT_TRUE(tested.ok());
        EXPECT_EQ(tested.value(), expected);
    }
}

// "a$" on "a\nA" finds nothing at first: the "a" is followed by "\n", not the end, and "A" differs
// in case. Ignoring case matches the final "A". Multiline then also matches the "a" before "\n",
// which gives 2.
TEST(RegExp, ChangingAFlagRecompiles) {
    RegExp regExp = MakeRegExp(u"a$", {});
    const std::u16string subject = u"a\nA";
    ASSERT_TRUE(regExp.Execute(subject).ok());
    EXPECT_EQ(regExp.Execute(subject)->Count(), 0);
    regExp.SetIgnoreCase(true);
    EXPECT_EQ(regExp.Execute(subject)->Count(), 1);
    regExp.SetMultiline(true);
    EXPECT_EQ(regExp.Execute(subject)->Count(), 2);
}

// A pattern that backtracks without end over a few megabytes fails its run cleanly, while a
// pattern that scans the same subject linearly still runs through.
TEST(RegExp, RunawayBacktrackingFailsTheRun) {
    // The final "b" keeps "$" from ever matching after 3 Mi of "a", so "(a+)+$" tries every way of
    // splitting the run.
    std::u16string subject(3 * 1024 * 1024, u'a');
    subject.push_back(u'b');

    RegExp runaway = MakeRegExp(u"(a+)+$", {});
    const auto executed = runaway.Execute(subject);
    ASSERT_FALSE(executed.ok());
    EXPECT_EQ(executed.error().code, RegExpErrorCode::RunLimitReached);
    const auto replaced = runaway.Replace(subject, u"x");
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().code, RegExpErrorCode::RunLimitReached);

    // The lazy class grows one unit at a time and gives a single match covering the whole subject,
    // so its Length equals the subject size.
    RegExp linear = MakeRegExp(u"[^x]+?b", {});
    const auto collection = linear.Execute(subject);
    ASSERT_TRUE(collection.ok());
    ASSERT_EQ(collection->Count(), 1);
    EXPECT_EQ(collection->Item(0)->Length(), static_cast<std::int32_t>(subject.size()));
}

// Each start position stays under the per-position limit here, but together they would take
// hours: the run's budget ends it.
TEST(RegExp, RunawayBacktrackingOverManyStartPositionsFailsTheRun) {
    // 2000 runs of twenty "a" each, every run followed by a space: 42000 units in which every
    // start position fails.
    std::u16string subject;
    for (int run = 0; run < 2000; ++run) {
        subject.append(20, u'a');
        subject.push_back(u' ');
    }
    RegExp runaway = MakeRegExp(u"(a+)+$", {});
    const auto executed = runaway.Execute(subject);
    ASSERT_FALSE(executed.ok());
    EXPECT_EQ(executed.error().code, RegExpErrorCode::RunLimitReached);
}

// A collection keeps its run: the expression may change or go while the matches are read.
TEST(RegExp, MatchesOutliveTheirExpression) {
    // Held in an optional, so the collection can live past the block that owns the RegExp.
    std::optional<MatchCollection> kept;
    {
        RegExp regExp = MakeRegExp(u"(b)c", {});
        auto executed = regExp.Execute(u"abcbc");
        ASSERT_TRUE(executed.ok());
        // Moves the collection out of the result. Changing the pattern and then destroying regExp
        // must leave it intact.
        kept = std::move(executed).value();
        regExp.SetPattern(u"z");
    }
    // The second match "bc" starts at unit 3, and its group still reads "b".
    ASSERT_EQ(kept->Count(), 2);
    EXPECT_EQ(kept->Item(1)->Value(), u"bc");
    EXPECT_EQ(kept->Item(1)->FirstIndex(), 3);
    EXPECT_EQ(kept->Item(1)->SubMatches().Item(0).value(), std::optional<std::u16string>(u"b"));
}

}  // namespace
}  // namespace qubrelo
