#pragma once

// Helpers shared by the .cpp files of this layer; not for use outside platform/http.

#include <string>
#include <string_view>

#include "platform/http/HttpError.h"

namespace qubrelo::http::detail {

// The PEM file that ScopedTrustedCertificates installed on this thread, or "".
const std::string& TrustedCertificateFile();

// Our error for a libcurl result code, with libcurl's error-buffer text when it has one.
Error ErrorFromCurl(int curlCode, const char* errorBuffer);

// ASCII letters fold; every other byte compares as it is.
bool EqualNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace qubrelo::http::detail
