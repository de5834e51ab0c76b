#pragma once

// A transfer's hold on one pool of a ConnectionCache; not for use outside platform/http.

#include <curl/curl.h>

#include <memory>

#include "platform/http/ConnectionCache.h"

namespace qubrelo::http::detail {

// Move-only. While it lives, its pool is this transfer's alone; it goes back to the cache when
// the lease ends, which must be after the easy handle that used it has been cleaned up.
class ConnectionLease {
  public:
    ConnectionLease() = default;  // no pool: the transfer connects for itself
    // A pool of cache that no other transfer holds, made when every one is taken. No pool when
    // cache is empty or libcurl cannot make one.
    static ConnectionLease Take(const std::shared_ptr<ConnectionCache>& cache);

    ConnectionLease(ConnectionLease&& other) noexcept;
    ConnectionLease& operator=(ConnectionLease&& other) noexcept;
    ~ConnectionLease();

    // The share handle to set as CURLOPT_SHARE, or nullptr without a pool.
    CURLSH* share() const;

  private:
    void Release();

    std::shared_ptr<ConnectionCache> cache_;
    ConnectionCache::Pool* pool_ = nullptr;
};

}  // namespace qubrelo::http::detail
