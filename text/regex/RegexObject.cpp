/*
 * Adapts RegExp to GBK Text: Compile sets the flags, converts pattern and subject to UTF-16 and
 * runs one match pass, keeping subject_ and matches_. The accessors read those with 1-based
 * indexes and convert results back to Text; before Compile the match accessors give empty text,
 * zero or nothing.
 */
#include "text/regex/RegexObject.h"

#include <limits>

#include "text/CodePage.h"
#include "text/Primitives.h"

namespace qubrelo {

Result<void, RegExpError> RegexObject::Compile(std::string_view pattern, std::string_view subject,
                                               bool caseSensitive, bool multiLine, bool global,
                                               bool replaceQuoteMarker) {
    // A fresh RegExp drops the earlier pattern and flags, and clearing matches_ keeps a failed run
    // from leaving stale matches.
    regExp_ = RegExp();
    matches_.reset();
    compiled_ = true;
    regExp_.SetIgnoreCase(!caseSensitive);
    regExp_.SetMultiline(multiLine);
    regExp_.SetSingleline(true);
    regExp_.SetGlobal(global);

    Text patternInForce(pattern);
    if (replaceQuoteMarker) {
        static const Text quoteMarker = Utf8ToText("#引号");
        // Each marker in the pattern becomes a double quote before compiling.
        patternInForce = TextReplace(pattern, quoteMarker, "\"", std::nullopt, std::nullopt, true);
    }
    regExp_.SetPattern(TextToUtf16(patternInForce));

    subject_ = TextToUtf16(subject);
    // Passing subject_ by value copies it, so it stays for ReplaceMatches and PositionOf.
    auto executed = regExp_.Execute(subject_);
    if (!executed.ok()) {
        return std::move(executed).error();
    }
    matches_ = std::move(executed).value();
    return {};
}

Text RegexObject::PatternText() const { return Utf16ToText(regExp_.Pattern()); }

Text RegexObject::ReplaceMatches(std::string_view replacement) {
    if (!compiled_) {
        return {};
    }
    // Replace runs the pattern again; a failed run returns empty text.
    auto replaced = regExp_.Replace(subject_, TextToUtf16(replacement));
    return replaced.ok() ? Utf16ToText(replaced.value()) : Text();
}

int RegexObject::MatchCount() const { return matches_ ? matches_->Count() : 0; }

std::optional<Match> RegexObject::MatchAt(int index) const {
    if (!matches_) {
        return std::nullopt;
    }
    // 1-based, widened so that no index can overflow on the way.
    auto match = matches_->Item(static_cast<long long>(index) - 1);
    if (!match.ok()) {
        return std::nullopt;
    }
    return std::move(match).value();
}

Text RegexObject::MatchText(int index, int* position) const {
    const std::optional<Match> match = MatchAt(index);
    Text result = match ? Utf16ToText(match->Value()) : Text();
    if (position != nullptr) {
        *position = PositionOf(result, match);
    }
    return result;
}

Text RegexObject::SubmatchText(int matchIndex, int submatchIndex, int* position) const {
    const std::optional<Match> match = MatchAt(matchIndex);
    Text result;
    if (match) {
        // An unset group and an out-of-range index both give empty text.
        const auto group = match->SubMatches().Item(static_cast<long long>(submatchIndex) - 1);
        if (group.ok() && group.value()) {
            result = Utf16ToText(*group.value());
        }
    }
    if (position != nullptr) {
        *position = PositionOf(result, match);
    }
    return result;
}

int RegexObject::SubmatchCount() const {
    // All matches share the pattern's group count, so the first one answers.
    const std::optional<Match> first = MatchAt(1);
    return first ? first->SubMatches().Count() : 0;
}

// FirstIndex counts UTF-16 units and the search counts bytes, so the search starts at or before
// the match and reports the first occurrence of the text from there.
int RegexObject::PositionOf(const Text& found, const std::optional<Match>& match) const {
    const Text subject = Utf16ToText(subject_);
    const int firstIndex = match ? match->FirstIndex() : 0;
    const bool ignoreCase = !compiled_ || regExp_.IgnoreCase();
    // FirstIndex 5 starts the 1-based byte search at 6; at INT_MAX the +1 is skipped to avoid
    // overflow, and the final -1 returns a 0-based position.
    const int start = firstIndex < std::numeric_limits<int>::max() ? firstIndex + 1 : firstIndex;
    return TextFind(subject, found, start, ignoreCase) - 1;
}

}  // namespace qubrelo
