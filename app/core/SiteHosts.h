#pragma once

// Where the site keeps its files: the one rule for the absolute addresses a lookup's reply names
// and for the redirects of a lookup or a save.

#include <string_view>

#include "app/core/AppConfig.h"
#include "platform/http/RedirectPolicy.h"

namespace qubrelo {

// True for an absolute http:// or https:// address on one of the site's hosts: the static-file
// host or the API host on its configured port (the scheme's default port when it names none),
// or the site's domain or one of its subdomains on the scheme's default port (80 for http, 443
// for https). Host names compare without regard to letter case. False for anything else, and
// for an address with user information or a host that is neither a plain name nor an IPv6
// literal: a local port, another host, or a host readers could split otherwise, could send a
// save anywhere.
bool SiteAddress(std::string_view address, const AppConfig& config);

// SiteAddress as the redirect policy of a lookup or a save. It keeps its own copy of the hosts,
// so it may outlive config.
http::RedirectPolicy SiteRedirectPolicy(const AppConfig& config);

}  // namespace qubrelo
