/*
 * Reads the system clocks behind the static UniTime calls. Microseconds and NTP stamps come from
 * the wall clock through gettimeofday. Milliseconds come from the monotonic clock and are shifted
 * by one process-wide atomic offset, which setMillisOffset writes and every currentTimeMillis call
 * adds.
 */
#include "base/time/UniTime.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace {

std::atomic<uint32_t> g_millisOffset{0};

}  // namespace

UniTime::~UniTime() = default;

UniTime* UniTime::getInstance() {
    // Never destroyed: timers may still read the clock during exit.
    static UniTime* instance = new UniTime();
    return instance;
}

uint64_t UniTime::currentTimeMicros() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000ULL + static_cast<uint64_t>(tv.tv_usec);
}

uint32_t UniTime::currentTimeMillis() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000ULL +
                        static_cast<uint64_t>(ts.tv_nsec) / 1000000ULL;
    // Truncating to 32 bits before adding the offset makes the sum wrap mod 2^32 just as the clock
    // does; with an offset of 2^32 - 1000, a raw reading of 1000 comes out as 0.
    return static_cast<uint32_t>(ms) + g_millisOffset.load(std::memory_order_relaxed);
}

uint64_t UniTime::ntpFromMicros(uint64_t microsSince1970) {
    const uint64_t total = microsSince1970 + kNtpEpochOffsetSeconds * 1000000ULL;
    const uint64_t seconds = total / 1000000ULL;
    // The remainder is below 10^6, which is under 2^20, so shifting it by 32 cannot overflow;
    // 500000 µs gives 2^31, half a second.
    const uint64_t fraction = ((total % 1000000ULL) << 32) / 1000000ULL;
    return (seconds << 32) | (fraction & 0xFFFFFFFFULL);
}

uint64_t UniTime::currentTimeNTP() {
    return ntpFromMicros(currentTimeMicros());
}

void UniTime::setMillisOffset(uint32_t offset) noexcept {
    g_millisOffset.store(offset, std::memory_order_relaxed);
}
