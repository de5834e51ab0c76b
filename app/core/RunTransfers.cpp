/*
 * Fits a save's download options to the run: its proxy, and redirects only to site hosts.
 */
#include "app/core/RunTransfers.h"

#include <utility>

#include "app/core/SiteHosts.h"

namespace qubrelo {

http::DownloadOptions ForSave(http::DownloadOptions options, const AppConfig& config) {
    UseRunProxy(options, config);
    options.redirectPolicy = SiteRedirectPolicy(config);
    return options;
}

}  // namespace qubrelo
