#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>

#include "platform/automation/Automation.h"

namespace qubrelo::automation {
namespace {

TEST(AutomationThreads, EachThreadCountsItsOwnInitializations) {
    Scope outer;
    Scope inner;
    const int mainDepth = InitializationDepth();
    ASSERT_EQ(mainDepth, 2);

    int workerStart = -1;
    int workerNested = -1;
    int workerEnd = -1;
    std::thread worker([&] {
        workerStart = InitializationDepth();
        {
            Scope scope;
            workerNested = InitializationDepth();
        }
        workerEnd = InitializationDepth();
    });
    worker.join();

    EXPECT_EQ(workerStart, 0);
    EXPECT_EQ(workerNested, 1);
    EXPECT_EQ(workerEnd, 0);
    EXPECT_EQ(InitializationDepth(), mainDepth);
}

TEST(AutomationThreads, ForcedCreationFailureStaysOnItsThread) {
    ScopedCreationFailure failure("VBScript.RegExp");
    AutomationObject here;
    EXPECT_FALSE(here.Create("VBScript.RegExp"));

    bool createdThere = false;
    std::thread worker([&] {
        AutomationObject there;
        createdThere = there.Create("VBScript.RegExp");
    });
    worker.join();
    EXPECT_TRUE(createdThere);
}

// Every thread holds its own component with a pattern and a subject of its own; none runs before
// all have set theirs, and then all run together, so a setting or subject kept anywhere but in
// the component and its call shows up as another thread's count.
TEST(AutomationThreads, ThreadsUseTheirOwnComponentsAtTheSameTime) {
    constexpr int kThreads = 4;
    int counts[kThreads] = {};
    bool created[kThreads] = {};
    std::latch set(kThreads);
    std::thread workers[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        workers[t] = std::thread([&, t] {
            Scope scope;
            AutomationObject regExp;
            created[t] = regExp.Create("VBScript.RegExp");
            regExp.Put("Global", AutomationVariant(true));
            regExp.Put("Pattern", AutomationVariant::FromText("a{" + std::to_string(t + 1) + "}"));
            // Thread t finds "a{t+1}" in 100+t letters: 100, 50, 34 and 25 times.
            const Text subject(static_cast<std::size_t>(100 + t), 'a');
            set.arrive_and_wait();  // a thread that failed to create still lets the others go
            counts[t] =
                static_cast<int>(regExp.Call("Execute", {AutomationVariant::FromText(subject)})
                                     .ToObject()
                                     .GetNumber("Count"));
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(created[t]) << "thread " << t;
        EXPECT_EQ(counts[t], (100 + t) / (t + 1)) << "thread " << t;
    }
}

}  // namespace
}  // namespace qubrelo::automation
