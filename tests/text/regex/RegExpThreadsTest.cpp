#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>

#include "text/regex/RegExp.h"

namespace qubrelo {
namespace {

// Every thread holds its own expression with a pattern and a subject of its own; none runs before
// all have set theirs, and then all run together, so a setting or subject kept anywhere but in
// the object and its call shows up as another thread's count.
TEST(RegExpThreads, ThreadsUseTheirOwnExpressionsAtTheSameTime) {
    constexpr int kThreads = 4;
    int counts[kThreads] = {};
    bool ran[kThreads] = {};
    std::latch set(kThreads);
    std::thread workers[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        workers[t] = std::thread([&, t] {
            RegExp regExp;
            regExp.SetGlobal(true);
            const std::string pattern = "a{" + std::to_string(t + 1) + "}";
            regExp.SetPattern(std::u16string(pattern.begin(), pattern.end()));
            // Thread t finds "a{t+1}" in 100+t letters: 100, 50, 34 and 25 times.
            const std::u16string subject(static_cast<std::size_t>(100 + t), u'a');
            set.arrive_and_wait();
            const auto executed = regExp.Execute(subject);
            ran[t] = executed.ok();
            counts[t] = executed.ok() ? executed->Count() : -1;
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(ran[t]) << "thread " << t;
        EXPECT_EQ(counts[t], (100 + t) / (t + 1)) << "thread " << t;
    }
}

}  // namespace
}  // namespace qubrelo
