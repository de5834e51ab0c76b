#pragma once

// Which redirects a transfer may follow, as its caller decides.

#include <functional>
#include <string_view>

namespace qubrelo::http {

// Asked before each redirect is followed, with its target as an absolute address: the
// response's Location resolved against the address that answered, as libcurl follows it
// (relative Locations included). False refuses it: the transfer ends with RedirectTargetRefused
// and nothing is asked of the target. Empty: every redirect the transfer's own rules allow is
// followed. Runs on the transferring thread, inside the transfer; an exception it throws counts
// as a refusal.
using RedirectPolicy = std::function<bool(std::string_view absoluteUrl)>;

}  // namespace qubrelo::http
