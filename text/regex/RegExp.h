#pragma once

// A regular expression in the pattern language of the classic script engines, over PCRE2: the
// properties IgnoreCase, Multiline, Singleline (accepted, no effect), Global and Pattern, and the
// methods Execute, Replace and Test. Texts are UTF-16, offsets count UTF-16 units. An object is
// used by one thread at a time; match collections share the run they came from and may outlive
// the expression.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/Result.h"

namespace qubrelo {

enum class RegExpErrorCode {
    PatternRefused,   // the pattern does not compile
    RunLimitReached,  // a run backtracked past its limits
    SubjectTooLong,   // more UTF-16 units than an offset can count
    OutOfRange,       // an index outside a collection
    NoMemory,         // PCRE2 could not allocate what a run needs
};

struct RegExpError {
    RegExpErrorCode code;
    std::string text;
};

namespace regexp_detail {
struct MatchSet;
struct Compiled;
struct CompiledDeleter {
    void operator()(Compiled* compiled) const;
};
}  // namespace regexp_detail

// The capture groups of one match.
class SubMatchCollection {
  public:
    int Count() const;
    // Group index + 1 (0-based); nothing for a group that took no part in the match.
    Result<std::optional<std::u16string>, RegExpError> Item(long long index) const;

  private:
    friend class Match;
    SubMatchCollection(std::shared_ptr<const regexp_detail::MatchSet> set, std::size_t match)
        : set_(std::move(set)), match_(match) {}
    std::shared_ptr<const regexp_detail::MatchSet> set_;
    std::size_t match_;
};

class Match {
  public:
    std::u16string Value() const;
    std::int32_t FirstIndex() const;
    std::int32_t Length() const;
    SubMatchCollection SubMatches() const;

  private:
    friend class MatchCollection;
    Match(std::shared_ptr<const regexp_detail::MatchSet> set, std::size_t match)
        : set_(std::move(set)), match_(match) {}
    std::shared_ptr<const regexp_detail::MatchSet> set_;
    std::size_t match_;
};

class MatchCollection {
  public:
    int Count() const;
    // 0-based.
    Result<Match, RegExpError> Item(long long index) const;

  private:
    friend class RegExp;
    explicit MatchCollection(std::shared_ptr<const regexp_detail::MatchSet> set)
        : set_(std::move(set)) {}
    std::shared_ptr<const regexp_detail::MatchSet> set_;
};

class RegExp {
  public:
    RegExp();
    ~RegExp();
    RegExp(RegExp&&) noexcept;
    RegExp& operator=(RegExp&&) noexcept;
    RegExp(const RegExp&) = delete;
    RegExp& operator=(const RegExp&) = delete;

    bool IgnoreCase() const { return ignoreCase_; }
    void SetIgnoreCase(bool value);
    bool Multiline() const { return multiline_; }
    void SetMultiline(bool value);
    // Accepted for the callers that set it; "." never matches a line end here.
    bool Singleline() const { return singleline_; }
    void SetSingleline(bool value) { singleline_ = value; }
    bool Global() const { return global_; }
    void SetGlobal(bool value) { global_ = value; }
    const std::u16string& Pattern() const { return pattern_; }
    void SetPattern(std::u16string pattern);

    // Every match when Global, else the first.
    Result<MatchCollection, RegExpError> Execute(std::u16string subject);
    // The subject with the matches (every one when Global) replaced; the replacement reads
    // $$, $&, $`, $', $n and $nn.
    Result<std::u16string, RegExpError> Replace(std::u16string subject,
                                                std::u16string_view replacement);
    // Whether the pattern matches anywhere in subject.
    Result<bool, RegExpError> Test(std::u16string subject);

  private:
    Result<std::shared_ptr<const regexp_detail::MatchSet>, RegExpError> Run(std::u16string subject,
                                                                            bool global);
    Result<void, RegExpError> Compile();
    void SetFlag(bool& flag, bool value);

    bool ignoreCase_ = false;
    bool multiline_ = false;
    bool singleline_ = false;
    bool global_ = false;
    std::u16string pattern_;
    std::unique_ptr<regexp_detail::Compiled, regexp_detail::CompiledDeleter> compiled_;
};

}  // namespace qubrelo
