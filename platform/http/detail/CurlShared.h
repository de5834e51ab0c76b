#pragma once

// Helpers shared by the .cpp files of this layer; not for use outside platform/http.

#include <string>
#include <string_view>

#include "platform/http/HttpError.h"
#include "platform/http/HttpTransport.h"
#include "text/Ascii.h"

namespace qubrelo::http::detail {

// Our error for a libcurl result code, with libcurl's error-buffer text when it has one.
Error ErrorFromCurl(int curlCode, const char* errorBuffer);

// The status code of "HTTP/1.1 200 OK" (0 when there is none).
int ParseStatusCode(std::string_view statusLine);
// The object name as it goes on the request line: UTF-8, with bytes that may not appear there
// raw percent-encoded, and a leading "/".
std::string EncodeObjectName(std::u16string_view objectName);

// The error of an operation a test's hooks make fail (TestHooks::failing).
Error InjectedFault();

}  // namespace qubrelo::http::detail
