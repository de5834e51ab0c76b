#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/options/CommandLine.h"
#include "app/options/IniText.h"
#include "app/options/Language.h"
#include "app/options/RunOptions.h"

using namespace qubrelo::options;

namespace qubrelo::options {

void PrintTo(const IniEntry& entry, std::ostream* out) {
    *out << entry.key << "=<" << entry.value << ">" << (entry.isList ? " (list)" : "");
}

}  // namespace qubrelo::options

namespace {

struct LocaleCase {
    const char* name;
    std::map<std::string, std::string> variables;
    Language language;
};

class LocaleLanguageTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleLanguageTest, FirstSetVariableDecides) {
    const auto& variables = GetParam().variables;
    const Language language = LanguageOfLocaleVariables(
        [&variables](std::string_view name) -> std::optional<std::string> {
            const auto found = variables.find(std::string(name));
            return found == variables.end() ? std::nullopt
                                            : std::optional<std::string>(found->second);
        });
    EXPECT_EQ(language, GetParam().language);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, LocaleLanguageTest,
    testing::Values(LocaleCase{"nothing_set", {}, Language::Chinese},
                    LocaleCase{"lang_en", {{"LANG", "en"}}, Language::English},
                    LocaleCase{"lang_en_us_utf8", {{"LANG", "en_US.UTF-8"}}, Language::English},
                    LocaleCase{"lang_en_gb", {{"LANG", "en_GB"}}, Language::English},
                    LocaleCase{
                        "lang_with_modifier", {{"LANG", "en_IE.UTF-8@euro"}}, Language::English},
                    LocaleCase{"lang_c", {{"LANG", "C"}}, Language::Chinese},
                    LocaleCase{"lang_c_utf8", {{"LANG", "C.UTF-8"}}, Language::Chinese},
                    LocaleCase{"lang_posix", {{"LANG", "POSIX"}}, Language::Chinese},
                    LocaleCase{"lang_chinese", {{"LANG", "zh_CN.UTF-8"}}, Language::Chinese},
                    LocaleCase{"lang_german", {{"LANG", "de_DE.UTF-8"}}, Language::Chinese},
                    LocaleCase{"lang_english_like_prefix", {{"LANG", "eno"}}, Language::Chinese},
                    LocaleCase{"lc_messages_over_lang",
                               {{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "zh_CN.UTF-8"}},
                               Language::English},
                    LocaleCase{"lc_all_over_lc_messages",
                               {{"LC_ALL", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}},
                               Language::Chinese},
                    LocaleCase{"language_over_lc_all",
                               {{"LANGUAGE", "en_GB:zh_CN"}, {"LC_ALL", "zh_CN.UTF-8"}},
                               Language::English},
                    LocaleCase{"language_first_entry_only",
                               {{"LANGUAGE", "zh_CN:en"}, {"LANG", "en_US.UTF-8"}},
                               Language::Chinese},
                    LocaleCase{"empty_language_is_unset",
                               {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}},
                               Language::English}),
    [](const testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

// What a settings file reads as: its values, or the start of why it is refused.
struct IniCase {
    const char* name;
    std::string text;
    std::vector<IniEntry> entries;
    std::string refusal;  // empty: read
};

class IniTextTest : public testing::TestWithParam<IniCase> {};

TEST_P(IniTextTest, ReadsAsQSettingsDidOrSaysWhy) {
    const IniCase& row = GetParam();
    const auto read = ReadIniText(row.text);
    if (row.refusal.empty()) {
        ASSERT_TRUE(std::holds_alternative<std::vector<IniEntry>>(read))
            << std::get<std::string>(read);
        EXPECT_EQ(std::get<std::vector<IniEntry>>(read), row.entries);
    } else {
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        EXPECT_EQ(std::get<std::string>(read), row.refusal);
    }
}

IniEntry Entry(std::string key, std::string value, bool isList = false) {
    return IniEntry{.key = std::move(key), .value = std::move(value), .isList = isList};
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniTextTest,
    testing::Values(
        IniCase{"empty", "", {}, ""}, IniCase{"plain", "a=1\n", {Entry("a", "1")}, ""},
        IniCase{"no_final_line_end", "a=1", {Entry("a", "1")}, ""},
        IniCase{"spaces_around_key_and_value", " a \t=  x  y\t \n", {Entry("a", "x  y")}, ""},
        IniCase{"comment_lines", "; one\n# two\n  ; three\na=1\n", {Entry("a", "1")}, ""},
        IniCase{"semicolon_ends_a_value", "a=x ; note\n", {Entry("a", "x")}, ""},
        IniCase{"hash_inside_a_value_stays", "a=x # y\n", {Entry("a", "x # y")}, ""},
        IniCase{"blank_lines", "\n\n  \na=1\n\n", {Entry("a", "1")}, ""},
        IniCase{"crlf", "a=1\r\nb=2\r\n", {Entry("a", "1"), Entry("b", "2")}, ""},
        IniCase{"byte_order_mark",
                "\xEF\xBB\xBF"
                "a=1\n",
                {Entry("a", "1")},
                ""},
        IniCase{"quoted", "a=\"q;w,e\"\n", {Entry("a", "q;w,e")}, ""},
        IniCase{"quoted_keeps_spaces", "a=\" x \"\n", {Entry("a", " x ")}, ""},
        IniCase{"spaces_outside_quotes_go", "a=  \"sp\"  \n", {Entry("a", "sp")}, ""},
        IniCase{"quotes_inside_a_value", "a=x\"b\"c\n", {Entry("a", "xbc")}, ""},
        IniCase{"escapes", "a=\"x\\\"y\\\\z\\n\\t\"\n", {Entry("a", "x\"y\\z\n\t")}, ""},
        IniCase{"hex_and_octal_escapes", "a=\\x4e2d\\101\n", {Entry("a", "中A")}, ""},
        IniCase{
            "line_continuation", "a=x\\\n  y\nb=2\n", {Entry("a", "x  y"), Entry("b", "2")}, ""},
        IniCase{"utf8_value", "a=站.example\n", {Entry("a", "站.example")}, ""},
        IniCase{"double_at", "a=@@x\n", {Entry("a", "@x")}, ""},
        IniCase{"general_group_is_no_group", "[General]\na=1\n", {Entry("a", "1")}, ""},
        IniCase{"other_group_prefixes_keys",
                "a=1\n[hosts]\nb=2\n[General]\nc=3\n",
                {Entry("a", "1"), Entry("hosts/b", "2"), Entry("c", "3")},
                ""},
        IniCase{"last_of_a_key_wins", "a=1\nb=2\na=3\n", {Entry("a", "3"), Entry("b", "2")}, ""},
        IniCase{"unquoted_comma_is_a_list",
                "a=1, 2\nb=\"x\",y\n",
                {Entry("a", "1,2", true), Entry("b", "x,y", true)},
                ""},
        IniCase{"case_of_keys_kept", "A=1\n", {Entry("A", "1")}, ""},
        IniCase{"line_without_equals",
                "a=1\nnoequals\n",
                {},
                "is not a valid settings file (INI, key=value lines) (line 2)"},
        IniCase{"open_quote", "a=1\r\nb=\"x\n", {}, "a double quote is not closed (line 2)"},
        IniCase{"unknown_escape", "\n\na=x\\q\n", {}, "has an unknown escape after '\\' (line 3)"},
        IniCase{"open_group",
                "[hosts\n",
                {},
                "is not a valid settings file (INI, key=value lines) (line 1)"},
        IniCase{"quote_open_in_a_hash_comment",
                "# say \"hi\na=1\n",
                {},
                "a double quote is not closed (line 1)"},
        IniCase{"escaped_quote_in_a_hash_comment",
                "a=1\n# \"x\\\"\nb=2\n",
                {},
                "a double quote is not closed (line 2)"},
        IniCase{"quote_in_a_semicolon_comment", "; say \"hi\na=1\n", {Entry("a", "1")}, ""},
        IniCase{"text_after_a_group",
                "[General] x\na=1\n",
                {},
                "is not a valid settings file (INI, key=value lines) (line 1)"},
        IniCase{"backslash_in_a_key", "g\\a=1\n", {Entry("g/a", "1")}, ""},
        IniCase{"latin1_byte", "a=1\nb=caf\xE9\n", {}, "is not UTF-8 text (line 2)"},
        IniCase{"utf16_file",
                std::string("\xFF\xFE"
                            "a\0=\0"
                            "1\0",
                            8),
                {},
                "is not UTF-8 text (line 1)"}),
    [](const testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

struct SplitCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<int, std::string>> found;  // id and value
};

constexpr OptionSpec kSpecs[] = {
    {'h', "help", false, 1}, {'q', "", false, 2}, {'d', "dir", true, 3}, {0, "proxy", true, 4}};

class ReadCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(ReadCommandLineTest, FindsOptionsAndPositionalsInOrder) {
    const auto read = ReadCommandLine(kSpecs, GetParam().args);
    ASSERT_TRUE(std::holds_alternative<std::vector<Argument>>(read));
    std::vector<std::pair<int, std::string>> found;
    for (const Argument& argument : std::get<std::vector<Argument>>(read)) {
        found.emplace_back(argument.id, argument.value);
    }
    EXPECT_EQ(found, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadCommandLineTest,
    testing::Values(
        SplitCase{"nothing", {}, {}},
        SplitCase{"long_with_separate_and_joined_values",
                  {"--dir", "a", "--proxy=b", "--dir="},
                  {{3, "a"}, {4, "b"}, {3, ""}}},
        SplitCase{"short_cluster_and_joined_value",
                  {"-hqdx", "-d", "y"},
                  {{1, ""}, {2, ""}, {3, "x"}, {3, "y"}}},
        SplitCase{
            "value_taken_even_when_it_looks_like_an_option", {"--dir", "--help"}, {{3, "--help"}}},
        SplitCase{
            "dash_alone_and_after_double_dash",
            {"-", "a", "--", "-h", "--dir"},
            {{kPositional, "-"}, {kPositional, "a"}, {kPositional, "-h"}, {kPositional, "--dir"}}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(ReadCommandLineTest, ErrorsNameTheOption) {
    struct Row {
        std::vector<std::string> args;
        CommandLineError::Kind kind;
        std::vector<std::string> options;
        std::vector<std::string> words;
    };
    const Row rows[] = {
        {{"--colour", "-platform", "x"},
         CommandLineError::Kind::UnknownOption,
         {"--colour", "-p", "-l", "-a", "-t", "-f", "-o", "-r", "-m"},
         {"colour", "platform"}},
        {{"--dir"}, CommandLineError::Kind::MissingValue, {"--dir"}, {}},
        {{"-qd"}, CommandLineError::Kind::MissingValue, {"-d"}, {}},
        {{"--help=yes"}, CommandLineError::Kind::UnexpectedValue, {"--help"}, {}},
    };
    for (const Row& row : rows) {
        const auto read = ReadCommandLine(kSpecs, row.args);
        ASSERT_TRUE(std::holds_alternative<CommandLineError>(read)) << row.args.front();
        const CommandLineError& error = std::get<CommandLineError>(read);
        EXPECT_EQ(error.kind, row.kind) << row.args.front();
        EXPECT_EQ(error.options, row.options) << row.args.front();
        EXPECT_EQ(error.words, row.words) << row.args.front();
    }
}

bool HasCjk(const std::string& text) {
    // Every CJK ideograph and the full-width punctuation starts with a lead byte E3..E9 or EF.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0xE3 && byte <= 0xE9) || byte == 0xEF) {
            return true;
        }
    }
    return false;
}

TEST(WindowHelpTest, EachLanguageNamesEveryOption) {
    for (const Language language : {Language::English, Language::Chinese}) {
        const auto parsed = ParseCommandLine({"qubrelo", "--help"}, "1", language);
        ASSERT_TRUE(std::holds_alternative<Exit>(parsed));
        const std::string& help = std::get<Exit>(parsed).out;
        for (const char* listed :
             {"-h, --help", "-V, --version", "-d, --dir", "--site-domain", "--api-host",
              "--static-host", "--update-host", "--proxy", "qubrelo.conf", "chmod 600",
              "http://user:***@proxy.example:3128"}) {
            EXPECT_NE(help.find(listed), std::string::npos) << listed << " in\n" << help;
        }
        EXPECT_EQ(HasCjk(help), language == Language::Chinese) << help;
    }
}

}  // namespace
