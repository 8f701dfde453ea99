/*
 * Adaptive receive-rate controller driven from two sides that share one mutex: rateControl, once
 * per tick, tracks received rate and video (or presentation-only) loss, and onRtpPacket turns each
 * new frame's transit time into a delay drift. Each side compares a short-window average against
 * the minimum of a 30 s window of those averages; a large gap asks for less through request and
 * enters RECOVER. RECOVER lasts about m_recoverTime, then RAMP_UP adds one step per 5.5 s calm
 * period. request splits a total into video and presentation shares and records it as
 * m_lastRequest. The controller starts in RECOVER.
 */
#include "telephony/zones/AIBC_Connections2.h"

#include <algorithm>

#include "base/measure/MeasureRepo.h"
#include "base/logging/UniLogger.h"
#include "base/time/UniTime.h"
#include "rtp/PacketRtp.h"
#include "telephony/call/TlcMedium.h"

// The windows keep a reference to m_clock, which the header declares before them, so it exists
// when they are built; m_stateTime starts here, so the first RECOVER period counts from
// construction.
AIBC_Connections2::AIBC_Connections2(const char* name, MeasureRepo* measures, Clock clock)
    : AIBC_Abstract(name),
      m_measures(measures ? measures : MeasureRepo::getInstance()),
      m_clock(clock ? std::move(clock) : Clock([] { return UniTime::currentTimeMillis(); })),
      m_delayWindow(kDelayWindowMs, m_clock),
      m_delayFloorWindow(kDelayFloorWindowMs, m_clock),
      m_rxRateWindow(kRxRateWindowMs, m_clock),
      m_lossWindow(kLossWindowMs, m_clock),
      m_lossFloorWindow(kLossFloorWindowMs, m_clock),
      m_stateTime(m_clock()) {}

AIBC_Connections2::~AIBC_Connections2() = default;

int AIBC_Connections2::currentRate() const {
    // Falls back from the last total requested, to the call maximum, to 384000.
    if (m_lastRequest > 0) return m_lastRequest;
    if (m_previousInput.callMaxRx > 0) return m_previousInput.callMaxRx;
    return kDefaultRate;
}

void AIBC_Connections2::setState(int state) {
    m_state = state;
    m_stateTime = now();
    if (state == STATE_RAMP_UP) {
        getLogger()->info("Changing status to: AIBC_CONNECTIONS2_STATE_RAMP_UP");
    } else {
        getLogger()->info("Changing status to: AIBC_CONNECTIONS2_STATE_RECOVER");
        // Every entry to RECOVER discards the delay floor, so drift is measured against averages
        // seen after the drop; until the floor window is old enough, drift reads 0.
        m_delayFloorWindow.clear();
    }
}

void AIBC_Connections2::request(const AIBC_Input& in, int bitrate) {
    // A request above a known call maximum is dropped rather than clamped; negative requests are
    // ignored too.
    if (bitrate < 0 || (in.callMaxRx >= 1 && in.callMaxRx < bitrate)) return;
    int total = std::max(bitrate, kMinTotal);
    if (in.callMaxRx >= 1) total = std::min(total, in.callMaxRx);
    // Audio's maximum, capped at 64000 by rateControl, is reserved before video is shared out.
    const int64_t budget = in.audioActive ? static_cast<int64_t>(total) - in.audioMaxRx : total;
    AIBC_Output out;
    if (in.videoActive && in.h239Active) {
        // Example: total 512000 with audio 64000 gives budget 448000; a 30% share is 134400, so
        // presentation gets min(448000-134400, h239Max) = 313600 and video gets the remaining
        // 134400 (both below their maximums).
        const int64_t share = budget * getVideoSharePercent() / 100;
        const int64_t presentation = std::min<int64_t>(budget - std::min<int64_t>(share, in.videoMaxRx), in.h239MaxRx);
        out.bitrateVideoH239RX = static_cast<int32_t>(presentation);
        out.bitrateVideoRX = static_cast<int32_t>(std::min<int64_t>(budget - presentation, in.videoMaxRx));
    } else if (in.h239Active) {
        out.bitrateVideoH239RX = static_cast<int32_t>(std::min<int64_t>(budget, in.h239MaxRx));
    } else {
        // With neither video nor presentation active, video still receives the budget.
        out.bitrateVideoRX = static_cast<int32_t>(std::min<int64_t>(budget, in.videoMaxRx));
    }
    sendOutput(out, bitrate);
    // Records the floored and capped total, while the listener was given the raw bitrate as
    // requested.
    m_lastRequest = total;
}

void AIBC_Connections2::rateControl(const AIBC_Input& input) {
    UniMutexLock lock(m_mutex);
    // A copy, so capping audio leaves the caller's input untouched.
    AIBC_Input in = input;
    in.audioMaxRx = std::min(in.audioMaxRx, kAudioCap);
    // Zero rates are skipped so the 5 s maximum reflects real reception.
    if (in.callCurRx > 0) m_rxRateWindow.addSample(in.callCurRx);

    const bool presentationOnly = !in.videoActive && in.h239Active;
    const TlcMediumStats& stats = presentationOnly ? in.h239Stats : in.videoStats;
    m_lossWindow.addSample(stats.getPacketLossPercentage());
    // The floor window holds loss averages; its minimum over 30 s is the baseline the drift is
    // measured from.
    m_lossFloorWindow.addSample(m_lossWindow.getAverage());

    const uint32_t t = now();
    if (m_state == STATE_RECOVER) {
        const int32_t inState = UniTime::diffMillis(t, m_stateTime);
        // RECOVER ends 500 ms early: with m_recoverTime 30000, ramp-up starts once more than 29500
        // ms have passed; a negative difference also ends it.
        if (inState > m_recoverTime - 500 || inState < 0) setState(STATE_RAMP_UP);
    }

    double lossDrift = 0;
    if (in.videoActive || in.h239Active) {
        // Example: average loss 14% against a floor of 2% gives drift 12 > 10, so the rate drops
        // to 70% of the highest received rate in 5 s, 1000000 becoming 700000, for a 30 s
        // recovery.
        lossDrift = m_lossWindow.getAverage() - m_lossFloorWindow.getMin();
        if (lossDrift > 10) {
            getLogger()->info("AIBC_Connections2. Dropping bitrate. packetLossDrift=%f > 10", lossDrift);
            m_recoverTime = 30000;
            request(in, static_cast<int>(0.7 * m_rxRateWindow.getMax()));
            setState(STATE_RECOVER);
        } else if (lossDrift > 3) {
            // With last good 768000 the target is 691200; with none yet, 80% of the current rate
            // is taken instead.
            const int target =
                static_cast<int>(m_lastGood >= 0 ? 0.9 * m_lastGood : 0.8 * currentRate());
            getLogger()->info("Dropping bitrate to 90%% of last known good [%d]. packetLossDrift = %f > 3", target,
                              lossDrift);
            m_recoverTime = 60000;
            // Uses the previous tick's input, unlike the severe case above, which uses this
            // tick's.
            request(m_previousInput, target);
            setState(STATE_RECOVER);
        }
    }

    // After each calm 5.5 s in RAMP_UP, the rate that survived becomes the last good one before
    // stepping up.
    if (m_state == STATE_RAMP_UP && UniTime::diffMillis(now(), m_stateTime) > kRampUpPeriodMs) {
        const int v = currentRate();
        m_lastGood = v;
        if (in.callMaxRx <= 0 || v < in.callMaxRx) {
            // Steps grow with the rate: 200000 steps by 32000, 384000 by 64000, 768001 and above
            // by 128000; 768000 + 64000 with a call maximum of 800000 requests 800000.
            const int step = v >= 768001 ? 128000 : v < 256001 ? 32000 : 64000;
            const int64_t next = static_cast<int64_t>(v) + step;
            request(in, (in.callMaxRx > 0 && in.callMaxRx < next) ? in.callMaxRx : static_cast<int>(next));
        }
        // The period restarts even when the call maximum was already reached and nothing was
        // requested.
        m_stateTime = now();
    }

    m_previousInput = in;
    // Published for onRtpPacket, which reads it before taking the mutex to decide whether
    // presentation packets count.
    m_countPresentation.store(presentationOnly, std::memory_order_relaxed);
    if (getLogger()->isDebugEnabled())
        getLogger()->debug("AIBC_Connections2::rateControl.drift=%d ,packetLossDrift=%f, packetLoss=%f %% (network=%f %%).",
                           m_drift, lossDrift, stats.getPacketLossPercentage(), stats.getNetworkLossPercentage());
}

int AIBC_Connections2::onRtpPacket(int mediumType, RtpSession*, PacketRtp* packet, uint32_t arrivalMs) {
    if (!packet) return 0;
    // Filtering happens before the mutex, so uncounted media never contend for it.
    const bool counted = mediumType == TlcMedium::VIDEO ||
                         (mediumType == TlcMedium::VIDEO_H239 && m_countPresentation.load(std::memory_order_relaxed));
    if (!counted) return 0;
    const uint32_t seq = packet->sequenceNumber;
    const uint32_t ts = packet->timestamp;
    UniMutexLock lock(m_mutex);
    // A frame starts on the sequence number following the last (65535 then 0 counts) when the
    // previous packet had the marker or the timestamp changed; a gap skips that frame. The first
    // packet never counts, since m_lastSeq starts at 0x10000 with no marker.
    const bool newFrame = (m_lastMarker || (m_lastSeq != 0x10000 && m_lastTimestamp != ts)) &&
                          seq == ((m_lastSeq + 1) & 0xFFFF);
    m_lastMarker = packet->marker;
    m_lastSeq = seq;
    m_lastTimestamp = ts;
    if (!newFrame) return 0;

    // Signed, so a transit time near the wrap of the difference stays one
    // line of values instead of jumping by 2^32.
    const int32_t transit = static_cast<int32_t>(arrivalMs - ts / 90);
    // ts / 90 turns the 90 kHz RTP timestamp into milliseconds, so transit is arrival minus send
    // time plus a fixed offset; only its changes matter.
    m_delayWindow.addSample(transit);
    const double average = m_delayWindow.getAverage();
    m_delayFloorWindow.addSample(average);
    // Right after construction or a floor clear, the floor is too young to trust, so drift is
    // forced to 0.
    if (m_delayFloorWindow.getAge() < kMinFloorAgeMs)
        m_drift = 0;
    else
        m_drift = static_cast<int>(average - m_delayFloorWindow.getMin());
    // Published on every counted frame, including the forced zeros.
    m_measures->addSample("rateControl.drift", m_drift);

    // Up to 50 ms of added delay is tolerated.
    if (m_drift <= 50) return 0;
    if (m_state == STATE_RAMP_UP) {
        // During RAMP_UP any drift above 50 undoes the step: back to the last good rate, or 80% of
        // the current one if none is known.
        const int target = m_lastGood >= 0 ? m_lastGood : static_cast<int>(0.8 * currentRate());
        getLogger()->info("Dropping bitrate to last known good [%d]. drift = %d > 50 while RAMP_UP.", target, m_drift);
        m_recoverTime = 60000;
        request(m_previousInput, target);
        setState(STATE_RECOVER);
    } else if (m_drift > 300) {
        const int target = static_cast<int>(0.7 * m_rxRateWindow.getMax());
        // Skips a repeat when the same target is already in force, e.g. a 1000000 peak giving
        // 700000 twice; each drop otherwise restarts the recovery timer.
        if (target != currentRate()) {
            getLogger()->info("Dropping bitrate to %d. drift = %d > 300.", target, m_drift);
            request(m_previousInput, target);
            m_recoverTime = 30000;
            setState(STATE_RECOVER);
        }
    }
    return 0;
}

int AIBC_Connections2::getState() const {
    // Each getter takes the mutex because RTP workers write these fields concurrently.
    UniMutexLock lock(m_mutex);
    return m_state;
}

int AIBC_Connections2::getLastRequest() const {
    UniMutexLock lock(m_mutex);
    return m_lastRequest;
}

int AIBC_Connections2::getLastGood() const {
    UniMutexLock lock(m_mutex);
    return m_lastGood;
}

int AIBC_Connections2::getDrift() const {
    UniMutexLock lock(m_mutex);
    return m_drift;
}

int AIBC_Connections2::getRecoverTime() const {
    UniMutexLock lock(m_mutex);
    return m_recoverTime;
}
