#pragma once

// Fails a stress run whose step stalls. A deadlocked engine can be neither
// joined nor destroyed, so the watchdog names the stalled step on stderr
// and aborts the program instead of letting the test hang until ctest
// kills it without a word.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Watchdog {
public:
    explicit Watchdog(int stallMs) : m_stallMs(stallMs) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // A watched activity (one per thread that makes progress); its index.
    // The first one starts the watching thread.
    int add(const std::string& name) {
        std::lock_guard<std::mutex> g(m_lock);
        m_channels.push_back({name, "start", Clock::now(), true});
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        return static_cast<int>(m_channels.size() - 1);
    }
    // The activity begins the step what: it must reach its next mark in time.
    void mark(int channel, const std::string& what) {
        std::lock_guard<std::mutex> g(m_lock);
        m_channels[static_cast<size_t>(channel)].step = what;
        m_channels[static_cast<size_t>(channel)].since = Clock::now();
    }
    // The activity ended: no longer watched.
    void done(int channel) {
        std::lock_guard<std::mutex> g(m_lock);
        m_channels[static_cast<size_t>(channel)].active = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Channel {
        std::string name;
        std::string step;
        Clock::time_point since;
        bool active;
    };

    void run() {
        std::unique_lock<std::mutex> g(m_lock);
        while (!m_stop) {
            m_wake.wait_for(g, std::chrono::milliseconds(100));
            for (const Channel& c : m_channels) {
                if (!c.active || Clock::now() - c.since < std::chrono::milliseconds(m_stallMs)) continue;
                std::fprintf(stderr, "Watchdog: \"%s\" stalled in \"%s\" for more than %d ms\n", c.name.c_str(),
                             c.step.c_str(), m_stallMs);
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    const int m_stallMs;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Channel> m_channels;
    bool m_stop = false;
    std::thread m_thread;
};
