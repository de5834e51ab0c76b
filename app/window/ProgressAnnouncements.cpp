/*
 * Decides for each progress report of one save whether its text is announced, remembering the last
 * announced tenth and retry so repeats stay quiet.
 */
#include "app/window/ProgressAnnouncements.h"

#include <algorithm>
#include <cstdint>

namespace qubrelo {

bool ProgressAnnouncements::ShouldAnnounce(const http::DownloadProgress& progress) {
    int tenth = -1;
    if (progress.total && *progress.total > 0) {
        const std::uint64_t total = *progress.total;
        // Received is clamped to total, so the tenth never exceeds 10; 2500 of 10000 bytes gives
        // 25000 / 10000 = 2.
        tenth = static_cast<int>(std::min(progress.received, total) * 10 / total);
    }
    // A retry starts from nothing again: its tenths count afresh.
    if (announced_ && progress.retry == retry_ && tenth <= tenth_) {
        return false;
    }
    announced_ = true;
    tenth_ = tenth;
    retry_ = progress.retry;
    return true;
}

}  // namespace qubrelo
