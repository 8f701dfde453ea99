#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

// What other threads hand to a test, in the order it came; the test waits
// for a number of items and then reads them all.
template <class T>
class Inbox {
public:
    void add(T item) {
        std::lock_guard<std::mutex> g(m);
        got.push_back(std::move(item));
        cv.notify_all();
    }
    bool waitFor(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, limit, [&] { return got.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return got.size();
    }
    std::vector<T> all() {
        std::lock_guard<std::mutex> g(m);
        return got;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::vector<T> got;
};
