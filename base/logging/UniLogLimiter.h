#pragma once

#include <cstdint>
#include <mutex>
#include <type_traits>

#include "base/logging/UniLogger.h"

// Keeps a fault that a peer can repeat per packet (a malformed packet, a
// foreign source, an unmatched message) from turning the log into a weapon:
// the first few occurrences of an interval are logged as they come, the rest
// are only counted, and the first one logged after the interval carries how
// many went unlogged: "<message> (12,345 more in the last 10 s)".
//
// One limiter per log site: a function-local static where one budget for the
// process is right, a member where the count belongs to an object. Any
// thread may use it; its lock is a leaf and is never held while logging.
class UniLogLimiter {
public:
    static constexpr int kBurst = 5;
    static constexpr int kIntervalMs = 10000;

    explicit UniLogLimiter(int burst = kBurst, int intervalMs = kIntervalMs) noexcept
        : m_burst(burst < 1 ? 1 : burst), m_intervalMs(intervalMs < 1 ? 1 : intervalMs) {}
    UniLogLimiter(const UniLogLimiter&) = delete;
    UniLogLimiter& operator=(const UniLogLimiter&) = delete;

    // Counts one occurrence; true when it is to be logged. Then *suppressed
    // is the number left unlogged since the last logged one (0 mostly) and
    // *spanMs how long ago the interval they fell in began.
    bool admit(uint64_t* suppressed = nullptr, int64_t* spanMs = nullptr);

    // Counts one occurrence and logs it at level when admitted, with the
    // count of the unlogged ones before it appended.
    template <typename... Args>
    void log(UniLogger* logger, int level, UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        uint64_t suppressed = 0;
        int64_t spanMs = 0;
        if (!admit(&suppressed, &spanMs) || !logger->isEnabled(level)) return;
        write(logger, level, suppressed, spanMs, format.c_str(), args...);
    }
    template <typename... Args>
    void warn(UniLogger* logger, UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        log<Args...>(logger, UniLogger::WARN, format, args...);
    }
    template <typename... Args>
    void error(UniLogger* logger, UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        log<Args...>(logger, UniLogger::ERROR, format, args...);
    }

    // Occurrences counted so far, logged or not.
    uint64_t getCount() const;

    // " (12,345 more in the last 10 s)": the text appended to an admitted
    // line after suppressed ones; empty for none.
    static std::string suffix(uint64_t suppressed, int64_t spanMs);

private:
    static void write(UniLogger* logger, int level, uint64_t suppressed, int64_t spanMs, const char* format, ...)
        UNILOG_PRINTF(5, 6);

    const int m_burst;
    const int m_intervalMs;
    mutable std::mutex m_mutex;
    bool m_started = false;
    int64_t m_windowStart = 0;  // monotonic ms
    int m_inWindow = 0;
    uint64_t m_suppressed = 0;
    uint64_t m_count = 0;
};
