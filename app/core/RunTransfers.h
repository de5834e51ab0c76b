#pragma once

// What every transfer of a run shares, written once for the window and qubrelo-get.

#include "app/core/AppConfig.h"
#include "platform/http/HttpDownload.h"

namespace qubrelo {

// Through the run's proxy, or through the proxy variables as libcurl reads them when the run
// names none. settings: a transfer's arguments with a proxy and a proxyFromEnvironment
// (http::DownloadOptions, FetchPageArgs, FetchWithRequestObjectArgs).
template <typename TransferSettings>
void UseRunProxy(TransferSettings& settings, const AppConfig& config) {
    settings.proxy = config.proxy;
    settings.proxyFromEnvironment = config.proxy.empty();
}

// A save's download: options as given, through the run's proxy, following redirects only to
// the site's hosts.
http::DownloadOptions ForSave(http::DownloadOptions options, const AppConfig& config);

}  // namespace qubrelo
