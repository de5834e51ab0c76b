#pragma once

#include <string_view>

#include "app/options/RunOptions.h"

namespace qubrelo::options {

// The hosts set at configure time (QUBRELO_SITE_DOMAIN and the others).
HostValues BuiltInHostValues();

// The version of project(... VERSION), the one the window, --version and the package show.
std::string_view Version();

}  // namespace qubrelo::options
