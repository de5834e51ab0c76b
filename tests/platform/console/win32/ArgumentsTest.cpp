// The program's arguments in UTF-8, read from the command line Windows keeps in UTF-16: ctest
// gives this test "中文 路径", -d and D:\音频\a b (tests/platform/console/CMakeLists.txt).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/Console.h"

namespace qubrelo::console {
namespace {

TEST(Arguments, ComeInUtf8WithTheirSpacesAndBackslashes) {
    std::vector<std::string> arguments = Arguments(0, nullptr);
    // GoogleTest's own flags, if any were given, are not ours.
    std::erase_if(arguments, [](const std::string& a) { return a.starts_with("--gtest"); });
    const std::vector<std::string> expected = {"中文 路径", "-d", "D:\\音频\\a b"};
    EXPECT_EQ(arguments, expected);
}

}  // namespace
}  // namespace qubrelo::console
