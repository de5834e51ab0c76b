#pragma once

// A regular expression compiled against one subject text (code-page-936 text), over RegExp. Used
// by one thread at a time.

#include <optional>
#include <string>
#include <string_view>

#include "text/Result.h"
#include "text/Text.h"
#include "text/regex/RegExp.h"

namespace qubrelo {

class RegexObject {
  public:
    // Sets pattern and options and runs the match over subject. Succeeds when the run produced a
    // match collection (also when nothing matched); fails when the pattern was refused or the run
    // hit a limit, and then every read below reads as empty. replaceQuoteMarker turns every
    // "#引号" into a double quote.
    Result<void, RegExpError> Compile(std::string_view pattern, std::string_view subject,
                                      bool caseSensitive = false, bool multiLine = true,
                                      bool global = true, bool replaceQuoteMarker = false);
    Text PatternText() const;
    // The subject with the matches replaced; empty before a compile and when the run fails.
    Text ReplaceMatches(std::string_view replacement = {});
    int MatchCount() const;
    // index from 1. position, when given, receives a 0-based byte offset found by searching the
    // subject for the match text from FirstIndex + 1 (so -2 when that search finds nothing).
    Text MatchText(int index, int* position = nullptr) const;
    Text SubmatchText(int matchIndex, int submatchIndex, int* position = nullptr) const;
    int SubmatchCount() const;

  private:
    std::optional<Match> MatchAt(int index) const;
    int PositionOf(const Text& found, const std::optional<Match>& match) const;

    RegExp regExp_;
    bool compiled_ = false;  // Compile was called: the expression holds a pattern and options
    std::u16string subject_;
    std::optional<MatchCollection> matches_;
};

}  // namespace qubrelo
