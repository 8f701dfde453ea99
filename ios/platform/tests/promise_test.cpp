// A promise resolved from another thread: its continuations run on the
// main loop, in order, with the first value only; one added afterwards runs
// on the main loop too, never inside then().
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ios/platform/MainLoop.h"
#include "ios/platform/Promise.h"

namespace {

TEST(Promise, ResolvedOffTheMainThreadRunsContinuationsOnIt) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    MainLoop::setMain(&loop);
    auto promise = Promise<std::string>::create();
    std::vector<std::string> got;
    std::vector<std::thread::id> threads;
    promise->then([&](const std::string& v) {
        got.push_back("a:" + v);
        threads.push_back(std::this_thread::get_id());
    });
    promise->then([&](const std::string& v) { got.push_back("b:" + v); });
    std::thread([&] {
        promise->resolve("view");
        promise->resolve("second");
    }).join();
    EXPECT_TRUE(got.empty()) << "nothing runs before the main loop does";
    EXPECT_FALSE(promise->isResolved());
    loop.runUntilIdle();
    EXPECT_EQ(got, (std::vector<std::string>{"a:view", "b:view"}));
    EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(promise->value(), "view");

    promise->then([&](const std::string& v) { got.push_back("late:" + v); });
    EXPECT_EQ(got.size(), 2u);
    loop.runUntilIdle();
    EXPECT_EQ(got.back(), "late:view");
    MainLoop::setMain(nullptr);
}

}  // namespace
