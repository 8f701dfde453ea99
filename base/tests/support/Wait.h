#pragma once

#include <chrono>
#include <thread>

// Polls the condition every millisecond until it holds or the time is up;
// answers whether it held. The generous default only costs time when a
// test fails, and keeps a loaded machine from failing a good one.
template <class Pred>
bool waitFor(Pred pred, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whole milliseconds on the monotonic clock since the given time.
inline long msSince(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}
