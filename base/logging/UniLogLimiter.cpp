/*
 * Rate-limits one log site. admit counts each occurrence under m_mutex in windows of m_intervalMs,
 * lets the first m_burst of a window through, and gives the count refused in the previous window
 * to the first admitted call of the next one. log then formats the text, appends suffix and hands
 * it to the logger.
 */
#include "base/logging/UniLogLimiter.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// 12345 -> "12,345".
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes wherever the digits left, this one included, are a multiple of three:
        // "12345" gets it before '3'.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

bool UniLogLimiter::admit(uint64_t* suppressed, int64_t* spanMs) {
    const int64_t now = monotonicMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    uint64_t before = 0;
    int64_t span = 0;
    // E.g. burst 5, interval 10000: five calls at 0 ms pass and seven more are refused; a call at
    // 10200 ms opens a new window and is admitted with before 7 and span 10200, which suffix turns
    // into " (7 more in the last 10 s)".
    if (!m_started || now - m_windowStart >= m_intervalMs) {
        before = m_suppressed;
        span = m_started ? now - m_windowStart : 0;
        m_started = true;
        m_windowStart = now;
        m_inWindow = 0;
        m_suppressed = 0;
    }
    // After a reset m_inWindow is 0 and m_burst at least 1, so the call that opens a window is
    // never refused.
    if (m_inWindow >= m_burst) {
        ++m_suppressed;
        return false;
    }
    ++m_inWindow;
    if (suppressed) *suppressed = before;
    if (spanMs) *spanMs = span;
    return true;
}

uint64_t UniLogLimiter::getCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

std::string UniLogLimiter::suffix(uint64_t suppressed, int64_t spanMs) {
    if (suppressed == 0) return std::string();
    // Whole seconds, rounded: a steady flood reads "in the last 10 s".
    const int64_t seconds = spanMs < 1000 ? 1 : (spanMs + 500) / 1000;
    return " (" + grouped(suppressed) + " more in the last " + std::to_string(seconds) + " s)";
}

void UniLogLimiter::write(UniLogger* logger, int level, uint64_t suppressed, int64_t spanMs, const char* format,
                          ...) {
    char text[UniLogger::kMaxMessage + 1];
    va_list args;
    va_start(args, format);
    // Cut at kMaxMessage characters, with no truncation marker.
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    if (suppressed == 0) {
        logger->log(level, text);
        return;
    }
    std::string line(text);
    line += suffix(suppressed, spanMs);
    logger->log(level, line.c_str());
}
