#pragma once

namespace qubrelo::http {

// Keeps libcurl's process-wide state for the life of the program: the first transfer opens and
// initialises the library, and this releases it on destruction. Create exactly one, in main (or
// a test's main / environment), and keep it until every thread that makes transfers has ended.
class HttpGlobalInit {
  public:
    HttpGlobalInit() = default;
    ~HttpGlobalInit();
    HttpGlobalInit(const HttpGlobalInit&) = delete;
    HttpGlobalInit& operator=(const HttpGlobalInit&) = delete;
};

}  // namespace qubrelo::http
