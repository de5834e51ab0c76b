#pragma once

// The site's stand-in for the programs' tests: sound replies by id and files by path, on one
// loopback server that is both the API host and the static-file host. A test that needs a site
// that stalls, trickles, fails or waits sets handlers for what its tables do not answer.
//
//   SiteStandIn site;
//   site.SetSound("7", {{"soundurl_64", "64/7.mp3"}});
//   site.SetFile("/64/7.mp3", Reply::Http(200, "OK", bytes));
//   run the program with site.Args({...}): --api-host and --static-host naming the stand-in

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/platform/http/TestServer.h"

namespace qubrelo::testing {

class SiteStandIn {
  public:
    // A lookup's target: this, then the sound's id.
    static constexpr std::string_view kLookup = "/sound/getsound?soundid=";

    SiteStandIn() : server_([this](const RecordedRequest& request) { return Answer(request); }) {}

    // The service's reply for id: {"code":0,"info":{"sound":{members}}}. Keys and values are
    // written as they are: no quote or backslash in them.
    void SetSound(const std::string& id, const std::map<std::string, std::string>& members) {
        std::string sound;
        for (const auto& [key, value] : members) {
            if (!sound.empty()) sound += ',';
            sound.append("\"").append(key).append("\":\"").append(value).append("\"");
        }
        SetSoundReply(id, R"({"code":0,"info":{"sound":{)" + sound + "}}}");
    }
    // The service's reply for id as given, with 200 (a page that is no JSON, say).
    void SetSoundReply(const std::string& id, std::string body) {
        const std::lock_guard guard(lock_);
        sounds_[id] = std::move(body);
    }
    // Answers this exact target, a lookup's included.
    void SetFile(const std::string& path, Reply reply) {
        const std::lock_guard guard(lock_);
        files_.insert_or_assign(path, std::move(reply));
    }
    // Answers the lookups of id, given how many of them came before, unless SetSound names it.
    void SetLookupHandler(const std::string& id,
                          std::function<Reply(std::size_t earlier)> handler) {
        const std::lock_guard guard(lock_);
        lookupHandlers_[id] = {std::move(handler), 0};
    }
    // Answers every request nothing above answers, lookups of other ids included. Without it
    // they get 404.
    void SetHandler(Handler handler) {
        const std::lock_guard guard(lock_);
        handler_ = std::move(handler);
    }

    // The id a lookup asks for; empty for any other request.
    static std::string LookupId(const RecordedRequest& request) {
        return request.target.starts_with(kLookup) ? request.target.substr(kLookup.size())
                                                   : std::string();
    }
    static bool IsLookup(const RecordedRequest& request) {
        return request.target.starts_with(kLookup);
    }

    std::string HostPort() const { return server_.HostPort(); }
    std::string Url(std::string_view path) const { return server_.Url(path); }
    // The options that point a program at the stand-in, then more.
    std::vector<std::string> Args(std::vector<std::string> more = {}) const {
        std::vector<std::string> args{"--api-host", HostPort(), "--static-host", HostPort()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
    std::size_t RequestCount() const { return server_.RequestCount(); }
    std::size_t ConnectionCount() const { return server_.ConnectionCount(); }
    std::size_t RequestsFor(std::string_view target) const {
        return CountOf([target](const RecordedRequest& r) { return r.target == target; });
    }
    std::size_t Lookups() const { return CountOf(IsLookup); }
    std::size_t LookupsOf(const std::string& id) const {
        return RequestsFor(std::string(kLookup) + id);
    }
    // Requests that are no lookup: for files, or for what a redirect named.
    std::size_t FileRequests() const {
        return CountOf([](const RecordedRequest& r) { return !IsLookup(r); });
    }
    // Whether anything but a lookup (or the bare "/") was asked for.
    bool FilesAsked() const {
        return CountOf([](const RecordedRequest& r) { return !IsLookup(r) && r.target != "/"; }) >
               0;
    }

  private:
    template <typename Test>
    std::size_t CountOf(Test test) const {
        const std::vector<RecordedRequest> requests = server_.Requests();
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), test));
    }

    Reply Answer(const RecordedRequest& request) {
        // The handlers are called outside the lock: they may wait for other requests.
        std::function<Reply(std::size_t)> lookupHandler;
        std::size_t earlier = 0;
        Handler handler;
        {
            const std::lock_guard guard(lock_);
            if (const auto found = files_.find(request.target); found != files_.end()) {
                return found->second;
            }
            if (IsLookup(request)) {
                const std::string id = LookupId(request);
                if (const auto found = sounds_.find(id); found != sounds_.end()) {
                    return Reply::Http(200, "OK", found->second);
                }
                if (auto custom = lookupHandlers_.find(id); custom != lookupHandlers_.end()) {
                    lookupHandler = custom->second.first;
                    earlier = custom->second.second++;
                }
            }
            handler = handler_;
        }
        if (lookupHandler) return lookupHandler(earlier);
        if (handler) return handler(request);
        return IsLookup(request) ? Reply::Http(404, "Not Found", "no such sound")
                                 : Reply::Http(404, "Not Found", "missing");
    }

    mutable std::mutex lock_;
    std::map<std::string, std::string> sounds_;
    std::map<std::string, Reply> files_;
    std::map<std::string, std::pair<std::function<Reply(std::size_t)>, std::size_t>>
        lookupHandlers_;
    Handler handler_;
    TestHttpServer server_;  // last: it stops before the tables its handler reads go
};

}  // namespace qubrelo::testing
