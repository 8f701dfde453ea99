/*
 * Decodes each packet in the current byte order and retries it in the other only when that fails.
 * A 64-slot ring marks with 1 the packets that decoded only in the other order. The switch needs
 * three things: more time since the last switch than a random wait, more than five such errors,
 * and an error share above one half; after a switch the counters and ring are reset. Packets that
 * fail in both orders count as frame errors and never move the order.
 */
#include "codec/audio/DecoderAudioByteOrderDependent.h"

#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "base/time/UniTime.h"

namespace {

const char* orderName(int swap) { return swap ? "SWAPPED" : "STANDARD"; }

}  // namespace

DecoderAudioByteOrderDependent::DecoderAudioByteOrderDependent(int codecClass)
    : DecoderAudio(codecClass), m_lastSwitchMs(defaultNow()) {
    std::memset(m_trialArea, 0, sizeof m_trialArea);
}

uint32_t DecoderAudioByteOrderDependent::defaultNow() { return UniTime::currentTimeMillis(); }

void DecoderAudioByteOrderDependent::setClock(std::function<uint32_t()> clock) {
    m_clock = std::move(clock);
    m_lastSwitchMs = nowMillis();
}

int DecoderAudioByteOrderDependent::getDetectedByteOrder() {
    if (m_switchCount > 0 || m_historyFilled) return getByteSwap();
    return -1;
}

bool DecoderAudioByteOrderDependent::decodeWithByteOrderDetection(const uint8_t* in, uint8_t* out,
                                                                  bool* frameError) {
    bool localError = false;
    // The reference binds to the caller's flag or a local, so the code below writes through one
    // name either way.
    bool& error = frameError ? *frameError : localError;
    error = false;
    ++m_packetCount;
    // The packet about to be overwritten leaves the window.
    if (m_history[m_historyIndex] == 1 && m_decodingErrors > 0) --m_decodingErrors;

    m_wroteOut = false;
    if (decodeFrame(in, out, 0) >= 0) {
        m_wroteOut = true;
        updateWindow(0);
        return false;
    }

    ++m_decodingErrors;
    const uint32_t now = nowMillis();
    // Unsigned subtraction keeps the elapsed time right across a wrap of the 32-bit clock.
    const uint32_t sinceSwitch = now - m_lastSwitchMs;
    const UniStr name = getName();
    m_logger->debug("%s. Decoding error # %d, cur TS %u, last error TS %u, delta TS from last switch %u, wait "
                    "before switch min %u millis, errorPercentage %.2f%% check",
                    name.c_str(), m_decodingErrors, now, m_lastSwitchMs, sinceSwitch, m_minWaitMs,
                    m_errorFraction * 100.0);
    // The share is the one computed at the previous packet's update. For example, with 5 errors in
    // 10 packets the share is 0.5, so an 11th failure (6 errors) does not pass. Its update then
    // sets 6/11 ≈ 0.545, so the next failure can pass.
    const bool passed = sinceSwitch > m_minWaitMs && m_decodingErrors > kMinErrors && m_errorFraction > kMinFraction;
    if (passed)
        m_logger->debug("%s. Passed switch filter (at least %d errors, percentage > %.2f%% and min %u millis) : "
                        "decoding errors %d, time from last switch min %u millis and errorPercentage %.2f%% check",
                        name.c_str(), kMinErrors, kMinFraction * 100.0, m_minWaitMs, m_decodingErrors, sinceSwitch,
                        m_errorFraction * 100.0);

    const int oldOrder = getByteSwap();
    setByteSwap(oldOrder ^ 1);
    // Only a passing trial decodes straight into out, which saves a second decode; otherwise out
    // stays unwritten.
    if (decodeFrame(in, passed ? out : m_trialArea, 0) < 0) {
        // Neither order decodes it: a damaged frame, not an order problem.
        --m_decodingErrors;
        ++m_frameErrors;
        ++m_frameErrorsSinceSwitch;
        error = true;
        m_logger->debug("%s. Frame error detected # %d, from last swap # %d", name.c_str(), m_frameErrors,
                        m_frameErrorsSinceSwitch);
        setByteSwap(oldOrder);
        if (passed) m_wroteOut = decodeFrame(in, out, 0) >= 0;
        updateWindow(0);
        return false;
    }

    if (passed) {
        m_wroteOut = true;
        m_lastSwitchMs = now;
        m_minWaitMs = static_cast<uint32_t>(UniRand::getInstance()->nextInt(kMinWaitLowMs, kMinWaitHighMs));
        m_logger->info("%s. Changing byte order to %s, next switch min wait in millis %u", name.c_str(),
                       orderName(getByteSwap()), m_minWaitMs);
        ++m_switchCount;
        // Every window counter restarts, so the next switch must build up its errors again after
        // the new random wait.
        m_packetCount = 0;
        m_frameErrorsSinceSwitch = 0;
        m_decodingErrors = 0;
        m_errorFraction = 0.0;
        std::memset(m_history, 0, sizeof m_history);
        m_historyIndex = 0;
        // The switching packet opens the new window; the packet count stays
        // 0, so the window update stores it without counting it.
        updateWindow(1);
        return true;
    }

    // The trial result in the scratch area is discarded and the old order stays.
    setByteSwap(oldOrder);
    // This is 0 when the time has passed but the error count or share filter failed.
    const uint32_t stillToWait = sinceSwitch > m_minWaitMs ? 0 : m_minWaitMs - sinceSwitch;
    m_logger->debug("%s. Could swap but still waiting for filter threshold (at least %d errors, percentage > %.2f%% "
                    "and min %u millis) currently: decoding errors %d, still waiting at least %u millis and "
                    "errorPercentage %.2f%%",
                    name.c_str(), kMinErrors, kMinFraction * 100.0, m_minWaitMs, m_decodingErrors, stillToWait,
                    m_errorFraction * 100.0);
    updateWindow(1);
    return false;
}

void DecoderAudioByteOrderDependent::updateWindow(uint8_t entry) {
    int n = m_packetCount;
    if (n > 0) {
        // Past 64 counted packets the denominator stays at 64. For example, 3 errors at packet 40
        // give 0.075, and 3 errors at packet 100 give 3/64.
        if (n > kHistory) {
            if (!m_historyFilled)
                m_logger->debug("%s. Byte order estimation packet history filled (%d packets)", getName().c_str(),
                                kHistory);
            m_historyFilled = true;
            n = kHistory;
        }
        m_errorFraction = static_cast<double>(m_decodingErrors) / n;
    }
    m_history[m_historyIndex] = entry;
    // The slot written here is the one the next packet checks before overwriting.
    m_historyIndex = (m_historyIndex + 1) % kHistory;
}
