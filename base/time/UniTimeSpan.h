#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"

// A time interval: whole days plus the seconds within the day (0..86399)
// and the microseconds within the second (0..999999). A negative span has
// negative days and positive remainders. Spans beyond 999999999 days become
// plus or minus infinity, which absorb any further addition.
class UniTimeSpan {
public:
    static constexpr int32_t kMaxDays = 999999999;

    UniTimeSpan() noexcept = default;
    // Seconds and microseconds may exceed their range; the excess carries
    // over into seconds and days.
    UniTimeSpan(int32_t days, uint32_t seconds, uint32_t micros = 0) noexcept;

    static UniTimeSpan plusInfinity() noexcept;
    static UniTimeSpan minusInfinity() noexcept;

    int32_t getDays() const noexcept { return m_days; }
    int32_t getSeconds() const noexcept { return m_seconds; }
    int32_t getMicros() const noexcept { return m_micros; }
    bool isPlusInfinity() const noexcept { return m_plusInfinity; }
    bool isMinusInfinity() const noexcept { return m_minusInfinity; }
    bool isInfinite() const noexcept { return m_plusInfinity || m_minusInfinity; }

    // The span of opposite sign; an infinite span is returned unchanged.
    UniTimeSpan negate() const noexcept;
    // -1, 0 or 1.
    int compare(const UniTimeSpan& other) const noexcept;

    bool operator==(const UniTimeSpan& o) const noexcept { return compare(o) == 0; }
    bool operator<(const UniTimeSpan& o) const noexcept { return compare(o) < 0; }

    // "%%" -> "%", then "%H" total hours (at least two digits), "%M" and
    // "%S" the minutes and seconds (two digits); other text is copied.
    UniStr format(const char* pattern) const;
    UniStr format(const UniStr& pattern) const;

private:
    void addDays(int64_t days) noexcept;
    void addSeconds(uint32_t seconds) noexcept;
    void addMicros(uint32_t micros) noexcept;
    void setPlusInfinity() noexcept;
    void setMinusInfinity() noexcept;

    int32_t m_days = 0;
    int32_t m_seconds = 0;
    int32_t m_micros = 0;
    bool m_minusInfinity = false;
    bool m_plusInfinity = false;
};
