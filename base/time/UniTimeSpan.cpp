/*
 * Implements UniTimeSpan's normalised arithmetic. The constructor feeds days, seconds and
 * microseconds through addDays, addSeconds and addMicros, and each lower unit carries its overflow
 * up into the next. addDays switches to an infinity state once the day count leaves ±kMaxDays.
 * After that, every add returns at once, so an infinite span absorbs all further input.
 */
#include "base/time/UniTimeSpan.h"

#include <cstdio>

#include "base/strings/UniStrBuf.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kMicrosPerSecond = 1000000;

}  // namespace

UniTimeSpan::UniTimeSpan(int32_t days, uint32_t seconds, uint32_t micros) noexcept {
    addDays(days);
    addSeconds(seconds);
    addMicros(micros);
}

UniTimeSpan UniTimeSpan::plusInfinity() noexcept {
    UniTimeSpan s;
    s.setPlusInfinity();
    return s;
}

UniTimeSpan UniTimeSpan::minusInfinity() noexcept {
    UniTimeSpan s;
    s.setMinusInfinity();
    return s;
}

void UniTimeSpan::setPlusInfinity() noexcept {
    m_days = kMaxDays;
    m_seconds = kSecondsPerDay - 1;
    m_micros = kMicrosPerSecond - 1;
    m_minusInfinity = false;
    m_plusInfinity = true;
}

void UniTimeSpan::setMinusInfinity() noexcept {
    m_days = -kMaxDays;
    m_seconds = 0;
    m_micros = 0;
    m_minusInfinity = true;
    m_plusInfinity = false;
}

void UniTimeSpan::addDays(int64_t days) noexcept {
    if (isInfinite()) return;
    const int64_t d = static_cast<int64_t>(m_days) + days;
    if (d > kMaxDays) {
        setPlusInfinity();
    } else if (d < -kMaxDays) {
        setMinusInfinity();
    } else {
        m_days = static_cast<int32_t>(d);
    }
}

void UniTimeSpan::addSeconds(uint32_t seconds) noexcept {
    if (isInfinite()) return;
    // Reducing the addend mod 86400 first keeps total below 2 * 86400, so the 32-bit sum cannot
    // overflow; for example 86000 + 1000 leaves 600 seconds and carries one day.
    const uint32_t total = static_cast<uint32_t>(m_seconds) + seconds % kSecondsPerDay;
    m_seconds = static_cast<int32_t>(total % kSecondsPerDay);
    addDays(static_cast<int64_t>(seconds / kSecondsPerDay) + total / kSecondsPerDay);
}

void UniTimeSpan::addMicros(uint32_t micros) noexcept {
    if (isInfinite()) return;
    const uint32_t total = static_cast<uint32_t>(m_micros) + micros % kMicrosPerSecond;
    m_micros = static_cast<int32_t>(total % kMicrosPerSecond);
    // Same carry pattern one unit lower: 999999 µs plus 2 leaves 1 µs and passes one second to
    // addSeconds, which may in turn carry a day.
    addSeconds(micros / kMicrosPerSecond + total / kMicrosPerSecond);
}

UniTimeSpan UniTimeSpan::negate() const noexcept {
    if (isInfinite()) return *this;
    UniTimeSpan r;
    if (m_micros != 0) {
        // With a fractional second, both a day and a second are borrowed: 2 days 100 s 5 µs
        // becomes -3 days 86299 s 999995 µs.
        r.m_days = -m_days - 1;
        r.m_seconds = static_cast<int32_t>(kSecondsPerDay) - 1 - m_seconds;
        r.m_micros = static_cast<int32_t>(kMicrosPerSecond) - m_micros;
    } else if (m_seconds != 0) {
        r.m_days = -m_days - 1;
        r.m_seconds = static_cast<int32_t>(kSecondsPerDay) - m_seconds;
    } else {
        r.m_days = -m_days;
    }
    return r;
}

int UniTimeSpan::compare(const UniTimeSpan& o) const noexcept {
    // The infinity flags are tested before the fields, plus infinity first, so plus against minus
    // infinity yields 1 whatever the stored days are.
    if (m_plusInfinity || o.m_plusInfinity) {
        if (m_plusInfinity && o.m_plusInfinity) return 0;
        return m_plusInfinity ? 1 : -1;
    }
    if (m_minusInfinity || o.m_minusInfinity) {
        if (m_minusInfinity && o.m_minusInfinity) return 0;
        return m_minusInfinity ? -1 : 1;
    }
    if (m_days != o.m_days) return m_days < o.m_days ? -1 : 1;
    if (m_seconds != o.m_seconds) return m_seconds < o.m_seconds ? -1 : 1;
    if (m_micros != o.m_micros) return m_micros < o.m_micros ? -1 : 1;
    return 0;
}

UniStr UniTimeSpan::format(const char* pattern) const {
    UniStrBuf s(pattern);
    char buf[32];
    // This runs before the %H, %M and %S replacements, and the text is rewritten in exactly this
    // order.
    s.replace("%%", "%");
    // long long holds up to kMaxDays * 24 hours; 1 day and 3723 s gives 25 hours, then 02 for %M
    // and 03 for %S.
    const long long hours = static_cast<long long>(m_days) * 24 + m_seconds / 3600;
    std::snprintf(buf, sizeof buf, "%s%lld", hours <= 9 ? "0" : "", hours);
    s.replace("%H", buf);
    std::snprintf(buf, sizeof buf, "%02d", (m_seconds % 3600) / 60);
    s.replace("%M", buf);
    std::snprintf(buf, sizeof buf, "%02d", m_seconds % 60);
    s.replace("%S", buf);
    return UniStr(s);
}

UniStr UniTimeSpan::format(const UniStr& pattern) const {
    return format(pattern.c_str());
}
