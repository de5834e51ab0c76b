#pragma once

// Idle connections kept between the transfers of one owner (a run of qubrelo-get), so that a
// batch of lookups and saves to the same hosts opens a few connections instead of one per
// request. Name lookups and TLS sessions are kept with them.
//
// The owner makes one and hands it to its transfers as an option (HttpSession's, FetchPageArgs'
// or DownloadOptions' `connections`); each transfer keeps it alive while it runs. A transfer
// without one connects for itself and closes its connection when it ends.
//
// Any number of threads may use one cache at the same time. A transfer takes one of the cache's
// pools for as long as it runs, and no two transfers use a pool at once: libcurl (7.88) cannot
// hand the connections of one pool to transfers that run on different threads at the same time.
// The cache makes a new pool when every one is taken, so it ends up with as many pools, and at
// most as many connections to one host, as transfers ever ran on it at once.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace qubrelo::http {

namespace detail {
class ConnectionLease;
}

class ConnectionCache {
  public:
    ConnectionCache();
    ~ConnectionCache();  // closes the idle connections
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;

    // Pools made so far: the most transfers that ran on this cache at once.
    std::size_t PoolCount() const;

    struct Pool;  // opaque: one libcurl share handle and its locks

  private:
    friend class detail::ConnectionLease;

    mutable std::mutex mutex_;  // guards both lists
    std::vector<std::unique_ptr<Pool>> pools_;
    std::vector<Pool*> idle_;  // pools no transfer holds, the last one used at the back
};

}  // namespace qubrelo::http
