/*
 * Releases libcurl's shared state when the HttpGlobalInit holder is destroyed.
 */
#include "platform/http/HttpGlobal.h"

#include "platform/http/detail/CurlLibrary.h"

namespace qubrelo::http {

HttpGlobalInit::~HttpGlobalInit() { detail::ReleaseCurl(); }

}  // namespace qubrelo::http
