#pragma once

// The site's stand-in for the programs' tests: sound replies by id and files by path, on one
// loopback server that is both the API host and the static-file host.
//
//   SiteStandIn site;
//   site.SetSound("7", {{"soundurl_64", "64/7.mp3"}});
//   site.SetFile("/64/7.mp3", Reply::Http(200, "OK", bytes));
//   run the program with --api-host site.HostPort() --static-host site.HostPort()

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/http/TestServer.h"

namespace qubrelo::testing {

class SiteStandIn {
  public:
    SiteStandIn()
        : server_([this](const RecordedRequest& request) {
              const std::lock_guard guard(lock_);
              static constexpr std::string_view kQuery = "/sound/getsound?soundid=";
              if (request.target.starts_with(kQuery)) {
                  const auto found = sounds_.find(request.target.substr(kQuery.size()));
                  if (found == sounds_.end()) return Reply::Http(404, "Not Found", "no sound");
                  return Reply::Http(200, "OK", found->second);
              }
              if (request.target.size() > 1) filesAsked_ = true;
              const auto found = files_.find(request.target);
              return found == files_.end() ? Reply::Http(404, "Not Found", "missing")
                                           : found->second;
          }) {}

    // The service's reply for id: {"code":0,"info":{"sound":{members}}}. Keys and values are
    // written as they are: no quote or backslash in them.
    void SetSound(const std::string& id, const std::map<std::string, std::string>& members) {
        std::string sound;
        for (const auto& [key, value] : members) {
            sound += (sound.empty() ? "" : ",") + ("\"" + key + "\":\"" + value + "\"");
        }
        const std::lock_guard guard(lock_);
        sounds_[id] = R"({"code":0,"info":{"sound":{)" + sound + "}}}";
    }
    void SetFile(const std::string& path, Reply reply) {
        const std::lock_guard guard(lock_);
        files_.insert_or_assign(path, std::move(reply));
    }
    // Whether anything but a sound reply was asked for.
    bool FilesAsked() const {
        const std::lock_guard guard(lock_);
        return filesAsked_;
    }
    std::string HostPort() const { return server_.HostPort(); }
    std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
    std::size_t ConnectionCount() const { return server_.ConnectionCount(); }
    // The options that point a program at the stand-in, then more.
    std::vector<std::string> Args(std::vector<std::string> more) const {
        std::vector<std::string> args{"--api-host", HostPort(), "--static-host", HostPort()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

  private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> sounds_;
    std::map<std::string, Reply> files_;
    bool filesAsked_ = false;
    TestHttpServer server_;  // last: it stops before the tables its handler reads go
};

}  // namespace qubrelo::testing
