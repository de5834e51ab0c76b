#pragma once

#include "platform/http/HttpDownload.h"

namespace qubrelo {

// Which progress texts of one save the status label tells assistive technology of: the first,
// then one each time the file reaches another tenth of its size, and each new retry. A text that
// changes several times a second would otherwise keep a screen reader talking over itself.
// Without a known size, only the first and the retries.
class ProgressAnnouncements {
  public:
    bool ShouldAnnounce(const http::DownloadProgress& progress);

  private:
    bool announced_ = false;
    int tenth_ = -1;  // of the last announced text; -1 when its size was unknown
    int retry_ = 0;
};

}  // namespace qubrelo
