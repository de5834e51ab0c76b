/*
 * Tallies link outcomes into a RunSummary and renders it as lines for standard error and as one
 * JSON line. Add puts each outcome in exactly one bucket: interrupted first, then failure, then
 * skip, then success. Note counts reasons in maps that also remember the link index where each
 * reason first appeared. Ranked turns a map into counts ordered by frequency, then by that first
 * index; both SummaryText and SummaryJsonLine use this order. Time figures come from the
 * nanosecond duration converted to fractional seconds.
 */
#include "app/get/RunSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/core/SaveNames.h"
#include "app/get/TerminalText.h"

namespace qubrelo::get {
namespace {

double Seconds(std::chrono::nanoseconds taken) {
    return std::chrono::duration<double>(taken).count();
}

std::size_t Total(const std::vector<RunSummary::Count>& counts) {
    std::size_t total = 0;
    for (const auto& [reason, count] : counts) total += count;
    return total;
}

// "“HTTP 404” 4 个、“没有数据” 3 个": the reasons quoted, as a reason may hold digits or a colon
// of its own ("查询失败：HTTP 404") that its count would run into.
std::string CountsText(const std::vector<RunSummary::Count>& counts, std::size_t named) {
    std::string text;
    // named caps how many reasons are spelled out. For five reasons counted 5, 3, 2, 1, 1 with
    // named 3, it writes the first three, then "，其余 2 种原因 2 个".
    for (std::size_t i = 0; i < counts.size() && i < named; ++i) {
        if (i > 0) text += "、";
        text += "“" + counts[i].first + "” " + std::to_string(counts[i].second) + " 个";
    }
    if (counts.size() > named) {
        std::size_t rest = 0;
        for (std::size_t i = named; i < counts.size(); ++i) rest += counts[i].second;
        text += "，其余 " + std::to_string(counts.size() - named) + " 种原因 " +
                std::to_string(rest) + " 个";
    }
    return text;
}

// ordered_json keeps the ranked order in the object's keys. The reasons come from a map, so no key
// is written twice.
nlohmann::ordered_json CountsJson(const std::vector<RunSummary::Count>& counts) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [reason, count] : counts) object[reason] = count;
    return object;
}

}  // namespace

std::string_view SkipReason(const LinkOutcome& outcome) {
    if (!outcome.skipped) return {};
    // Returns string literals, so the view stays valid after the outcome is gone.
    return outcome.skipReason == LinkOutcome::SkipReason::Archive ? "已在归档中" : "文件已存在";
}

void RunSummary::Note(Reasons& reasons, std::string_view reason) {
    auto entry = reasons.find(reason);
    // first records links_ before this link is counted, which is the link's zero-based position.
    // The transparent comparator lets find use the view, so a string is built only for a new
    // reason.
    if (entry == reasons.end()) entry = reasons.emplace(reason, Seen{0, links_}).first;
    ++entry->second.count;
}

void RunSummary::Add(const LinkOutcome& outcome) {
    // Checked first, so an interrupted link is counted once even if it also carries a failure or a
    // skip.
    if (outcome.interrupted) {
        ++interrupted_;
    } else if (outcome.failure) {
        Note(failures_, outcome.failure->reason);
    } else if (const std::string_view reason = SkipReason(outcome); !reason.empty()) {
        Note(skips_, reason);
    } else {
        ++succeeded_;
        bytes_ += outcome.bytes;
    }
    ++links_;
}

// Unread links count both as interrupted and as links, so the four buckets still add up to links_.
void RunSummary::AddNeverRead(std::size_t links) {
    interrupted_ += links;
    links_ += links;
}

std::size_t RunSummary::skipped() const { return Total(Skips()); }
std::size_t RunSummary::failed() const { return Total(Failures()); }

std::vector<RunSummary::Count> RunSummary::Ranked(const Reasons& reasons) {
    // Copied into a vector because a map cannot be re-sorted.
    std::vector<std::pair<std::string, Seen>> seen(reasons.begin(), reasons.end());
    std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
        // Breaking ties by first index makes the order fixed. With two reasons counted 3 each,
        // first met at links 7 and 2, the one met at 2 comes first.
        return a.second.count != b.second.count ? a.second.count > b.second.count
                                                : a.second.first < b.second.first;
    });
    std::vector<Count> counts;
    for (auto& [reason, entry] : seen) counts.emplace_back(std::move(reason), entry.count);
    return counts;
}

std::string TakenText(std::chrono::nanoseconds taken) {
    const double seconds = Seconds(taken);
    char buffer[64];
    // Below 59.95, "%.1f" prints at most 59.9. From there it would round to 60.0, so minutes take
    // over; 59.96 s rounds to whole 60 and prints "1 分 00 秒".
    if (seconds < 59.95) {
        std::snprintf(buffer, sizeof buffer, "%.1f 秒", seconds);
        return buffer;
    }
    const long long whole = std::llround(seconds);
    // 3599.6 s rounds to 3600, so it is written in hours as "1 小时 00 分 00 秒".
    if (whole < 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld 分 %02lld 秒", whole / 60, whole % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld 小时 %02lld 分 %02lld 秒", whole / 3600,
                      whole / 60 % 60, whole % 60);
    }
    return buffer;
}

std::string SummaryText(const RunSummary& summary, bool list, std::chrono::nanoseconds taken) {
    std::string text = "共 " + std::to_string(summary.links()) + " 个链接：" +
                       (list ? "已列出 " : "已保存 ") + std::to_string(summary.succeeded()) + " 个";
    if (const auto skips = summary.Skips(); !skips.empty()) {
        text += "，已跳过 " + std::to_string(Total(skips)) + " 个（" +
                CountsText(skips, skips.size()) + "）";
    }
    if (const auto failures = summary.Failures(); !failures.empty()) {
        text += "，失败 " + std::to_string(Total(failures)) + " 个（" +
                CountsText(failures, kReasonsNamed) + "）";
    }
    if (summary.interrupted() > 0) {
        text += "，已中断 " + std::to_string(summary.interrupted()) + " 个";
    }
    text += "\n";
    const double seconds = Seconds(taken);
    // The average speed is left out when listing, when nothing was saved, or when no time passed,
    // which also avoids dividing by zero.
    if (list || summary.succeeded() == 0 || seconds <= 0) {
        return text + "用时 " + TakenText(taken) + "\n";
    }
    return text + "保存了 " + SizeText(static_cast<double>(summary.bytes())) + "，用时 " +
           TakenText(taken) + "，平均 " + SizeText(static_cast<double>(summary.bytes()) / seconds) +
           "/s\n";
}

std::string SummaryJsonLine(const RunSummary& summary, bool list, std::chrono::nanoseconds taken) {
    nlohmann::ordered_json figures;
    figures["links"] = summary.links();
    figures[list ? "listed" : "saved"] = summary.succeeded();
    figures["skipped"] = summary.skipped();
    figures["skips"] = CountsJson(summary.Skips());
    figures["failed"] = summary.failed();
    figures["failures"] = CountsJson(summary.Failures());
    figures["interrupted"] = summary.interrupted();
    if (!list) figures["bytes"] = summary.bytes();
    const double seconds = Seconds(taken);
    // Milliseconds: finer would claim more than a run's start and end can tell.
    figures["seconds"] = std::round(seconds * 1000) / 1000;
    if (!list) {
        figures["bytes_per_second"] =
            seconds > 0 ? std::llround(static_cast<double>(summary.bytes()) / seconds) : 0LL;
    }
    nlohmann::ordered_json line;
    line["summary"] = std::move(figures);
    // As a link's line: a reason that is not UTF-8 is shown replaced, controls escaped.
    return EscapeJsonControls(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
           "\n";
}

}  // namespace qubrelo::get
