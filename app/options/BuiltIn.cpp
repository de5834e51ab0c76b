/*
 * Hands out the values compiled in from app/BuiltInValues.h: the four hosts gathered into one
 * HostValues, and the version text as it stands.
 */
#include "app/options/BuiltIn.h"

#include "app/BuiltInValues.h"

namespace qubrelo::options {

HostValues BuiltInHostValues() {
    return HostValues{.siteDomain = built_in::kSiteDomain,
                      .apiHost = built_in::kApiHost,
                      .staticHost = built_in::kStaticHost,
                      .updateHost = built_in::kUpdateHost};
}

std::string_view Version() { return built_in::kVersion; }

}  // namespace qubrelo::options
