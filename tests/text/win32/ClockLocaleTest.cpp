#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "text/DateTime.h"

namespace qubrelo {
namespace {

// The machine's clock preference is the user's locale's. The test runs once per locale (wine
// takes the user's locale from LC_ALL), told the answer to expect.
TEST(SystemClock, FollowsTheUsersLocale) {
    const char* expected = std::getenv("QUBRELO_EXPECT_24_HOUR_CLOCK");
    ASSERT_NE(expected, nullptr) << "run by ctest, which sets the locale and the answer";
    EXPECT_EQ(SystemDateTimeEnvironment().uses24HourClock(), std::string_view(expected) == "1");
    EXPECT_EQ(Uses24HourClock(), std::string_view(expected) == "1");
}

}  // namespace
}  // namespace qubrelo
