#pragma once

#include <cstdint>

// The engine's clocks. All operations are static and thread-safe; objects
// exist only because timers and executors like to hold one.
//
// The millisecond clock is an unsigned 32-bit count that wraps about every
// 49.7 days: compare two readings only through diffMillis / isBefore.
// It runs on the monotonic clock, so time-outs survive changes of the date.
// The microsecond and NTP clocks are wall-clock times.
class UniTime {
public:
    // Seconds from 1900 (NTP epoch) to 1970.
    static constexpr uint64_t kNtpEpochOffsetSeconds = 2208988800ULL;

    UniTime() noexcept = default;
    virtual ~UniTime();

    static UniTime* getInstance();

    // Microseconds since 1970-01-01 UTC.
    static uint64_t currentTimeMicros();
    // Monotonic milliseconds, wrapping at 2^32.
    static uint32_t currentTimeMillis();
    // NTP stamp of now: whole seconds since 1900 in the high word, the
    // binary fraction of the second in the low word.
    static uint64_t currentTimeNTP();
    // NTP stamp of a wall-clock time given in microseconds since 1970.
    static uint64_t ntpFromMicros(uint64_t microsSince1970);

    // Signed distance from `earlier` to `later` in milliseconds, correct
    // across the wrap as long as the two are less than ~24.8 days apart.
    static int32_t diffMillis(uint32_t later, uint32_t earlier) noexcept {
        return static_cast<int32_t>(later - earlier);
    }
    // True when a lies before b on the wrapping millisecond clock.
    static bool isBefore(uint32_t a, uint32_t b) noexcept { return diffMillis(a, b) < 0; }

    // Shifts the millisecond clock; tests use it to run code across the
    // 32-bit wrap. 0 means no shift.
    static void setMillisOffset(uint32_t offset) noexcept;
};
