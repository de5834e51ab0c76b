#include "platform/http/ConnectionCache.h"

#include <curl/curl.h>

#include <array>
#include <utility>

#include "platform/http/detail/ConnectionLease.h"

namespace qubrelo::http {

namespace {

struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

}  // namespace

struct ConnectionCache::Pool {
    // One lock per kind of shared data, as libcurl asks for them. Only one transfer holds a pool
    // at a time, so they are never contended; they order the pool's state between the threads
    // whose transfers take it one after the other.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::unique_ptr<CURLSH, ShareDeleter> share;  // last: cleaned up while the locks exist
};

namespace {

void LockPool(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
    static_cast<ConnectionCache::Pool*>(pool)->locks.at(static_cast<std::size_t>(data)).lock();
}

void UnlockPool(CURL*, curl_lock_data data, void* pool) {
    static_cast<ConnectionCache::Pool*>(pool)->locks.at(static_cast<std::size_t>(data)).unlock();
}

// A pool with its share handle, or none when libcurl cannot make one or refuses an option.
std::unique_ptr<ConnectionCache::Pool> MakePool() {
    auto pool = std::make_unique<ConnectionCache::Pool>();
    pool->share.reset(curl_share_init());
    CURLSH* share = pool->share.get();
    if (share == nullptr) return nullptr;
    const bool taken =
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &LockPool) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &UnlockPool) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_USERDATA, static_cast<void*>(pool.get())) ==
            CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    return taken ? std::move(pool) : nullptr;
}

}  // namespace

ConnectionCache::ConnectionCache() = default;
ConnectionCache::~ConnectionCache() = default;

std::size_t ConnectionCache::PoolCount() const {
    const std::lock_guard guard(mutex_);
    return pools_.size();
}

namespace detail {

ConnectionLease ConnectionLease::Take(const std::shared_ptr<ConnectionCache>& cache) {
    ConnectionLease lease;
    if (!cache) return lease;
    const std::lock_guard guard(cache->mutex_);
    if (!cache->idle_.empty()) {
        lease.pool_ = cache->idle_.back();
        cache->idle_.pop_back();
    } else if (std::unique_ptr<ConnectionCache::Pool> pool = MakePool()) {
        // Room for its return first: giving it back must not fail.
        cache->idle_.reserve(cache->pools_.size() + 1);
        cache->pools_.push_back(std::move(pool));
        lease.pool_ = cache->pools_.back().get();
    }
    if (lease.pool_ != nullptr) lease.cache_ = cache;
    return lease;
}

ConnectionLease::ConnectionLease(ConnectionLease&& other) noexcept
    : cache_(std::move(other.cache_)), pool_(std::exchange(other.pool_, nullptr)) {}

ConnectionLease& ConnectionLease::operator=(ConnectionLease&& other) noexcept {
    if (this != &other) {
        Release();
        cache_ = std::move(other.cache_);
        pool_ = std::exchange(other.pool_, nullptr);
    }
    return *this;
}

ConnectionLease::~ConnectionLease() { Release(); }

CURLSH* ConnectionLease::share() const { return pool_ != nullptr ? pool_->share.get() : nullptr; }

void ConnectionLease::Release() {
    if (pool_ == nullptr) return;
    {
        const std::lock_guard guard(cache_->mutex_);
        cache_->idle_.push_back(std::exchange(pool_, nullptr));
    }
    cache_.reset();
}

}  // namespace detail

}  // namespace qubrelo::http
