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
