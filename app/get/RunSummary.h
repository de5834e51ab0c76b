#pragma once

// The closing summary of a run of qubrelo-get: how its links ended, the bytes it saved and the
// time it took, in a few lines on standard error and, with --json, as the last line of standard
// output. A long run's scroll of lines is then not the only account of it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/get/GetLink.h"

namespace qubrelo::get {

// Why a link was skipped, as the summary counts it (UTF-8); empty when it was not skipped. A new
// way of skipping a link is one more line here.
std::string_view SkipReason(const LinkOutcome& outcome);

// How a run's links ended, counted as each is reported. Every link lands in exactly one of
// succeeded, skipped, failed and interrupted, so those add up to links.
class RunSummary {
  public:
    void Add(const LinkOutcome& outcome);
    // Links a stop left unread in the input, which end interrupted without a line of their own.
    void AddNeverRead(std::size_t links);

    // A reason and the links it ended.
    using Count = std::pair<std::string, std::size_t>;

    std::size_t links() const { return links_; }
    std::size_t succeeded() const { return succeeded_; }  // saved, or listed with --list
    std::size_t interrupted() const { return interrupted_; }
    std::size_t skipped() const;
    std::size_t failed() const;
    std::uint64_t bytes() const { return bytes_; }  // of the files saved
    // The most frequent first; among equals, the reason met first in input order.
    std::vector<Count> Skips() const { return Ranked(skips_); }
    std::vector<Count> Failures() const { return Ranked(failures_); }

  private:
    struct Seen {
        std::size_t count = 0;
        std::size_t first = 0;  // the link it was first met at
    };
    // Looked up by a view: a run of a million failing lines makes no string per line.
    using Reasons = std::map<std::string, Seen, std::less<>>;
    static std::vector<Count> Ranked(const Reasons& reasons);
    void Note(Reasons& reasons, std::string_view reason);

    std::size_t links_ = 0;
    std::size_t succeeded_ = 0;
    std::size_t interrupted_ = 0;
    std::uint64_t bytes_ = 0;
    Reasons skips_;
    Reasons failures_;
};

// The failure reasons standard error names one by one; the others are counted together.
inline constexpr std::size_t kReasonsNamed = 3;

// The summary's lines for standard error (UTF-8, each ending in a line feed): the counts, with
// the skips and the failures by reason, then the bytes saved, the time taken and the average
// speed (the bytes over the whole time), sizes and speeds as the progress rows write them. With
// list the links are listed, not saved, and the second line gives only the time.
std::string SummaryText(const RunSummary& summary, bool list, std::chrono::nanoseconds taken);

// The same figures as one JSON line, {"summary": {...}}, every reason with its count; a link's
// line always has "link", this one never.
std::string SummaryJsonLine(const RunSummary& summary, bool list, std::chrono::nanoseconds taken);

// "0.4 秒", "2 分 05 秒", "1 小时 02 分 05 秒": tenths of a second below a minute, whole
// seconds from there on.
std::string TakenText(std::chrono::nanoseconds taken);

}  // namespace qubrelo::get
