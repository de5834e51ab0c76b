#pragma once

// libcurl is opened on the first transfer instead of being linked (CurlLibrary.cpp); not for use
// outside platform/http.

#include <string>

namespace qubrelo::http::detail {

// Opens and initialises libcurl once for the process; later calls return at once. Why it could
// not be loaded, or "" once it is. Every libcurl call of this layer goes through here first, so
// a missing library fails each transfer with this reason instead of stopping the program.
const std::string& LoadCurl();

// Releases libcurl's global state if a transfer ever loaded it; for HttpGlobalInit's end.
void ReleaseCurl();

}  // namespace qubrelo::http::detail
