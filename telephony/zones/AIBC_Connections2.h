#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/time/TimeMovingWindow.h"
#include "base/threads/UniMutex.h"
#include "telephony/zones/AIBC.h"

class MeasureRepo;

// The call's adaptive incoming bitrate control: asks the peer for less video
// when the video's loss or transit delay grows, and for one more step every
// 5.5 s while the network stays calm.
//
// rateControl runs on the call thread, onRtpPacket on the RTP receive
// workers; both hold the controller's mutex, and the listener is called with
// it held (the call's listener only posts commands, so it never waits).
class AIBC_Connections2 : public AIBC_Abstract {
public:
    enum State { STATE_RAMP_UP = 0, STATE_RECOVER = 1 };

    // Monotonic milliseconds, wrapping at 2^32.
    using Clock = std::function<uint32_t()>;

    static constexpr uint32_t kDelayWindowMs = 2000;
    static constexpr uint32_t kDelayFloorWindowMs = 30000;
    static constexpr uint32_t kRxRateWindowMs = 5000;
    static constexpr uint32_t kLossWindowMs = 2500;
    static constexpr uint32_t kLossFloorWindowMs = 30000;
    static constexpr int kMinTotal = 96000;
    static constexpr uint32_t kAudioCap = 64000;
    static constexpr int kDefaultRate = 384000;
    static constexpr int kRampUpPeriodMs = 5500;
    // Delay history younger than this yields no drift.
    static constexpr double kMinFloorAgeMs = 1000;

    // measures: null takes the process repository; clock: empty takes the
    // engine's millisecond clock (tests hand in their own).
    explicit AIBC_Connections2(const char* name, MeasureRepo* measures = nullptr, Clock clock = {});

    void rateControl(const AIBC_Input& input) override;
    // Counts only VIDEO packets, or VIDEO_H239 ones while the last input had
    // video inactive and the presentation active. Always 0.
    int onRtpPacket(int mediumType, RtpSession* session, PacketRtp* packet, uint32_t arrivalMs) override;

    int getState() const;
    int getLastRequest() const;
    int getLastGood() const;
    int getDrift() const;
    int getRecoverTime() const;

protected:
    ~AIBC_Connections2() override;
    // Turns a total into the media's shares and sends it; caller holds the mutex.
    void request(const AIBC_Input& input, int bitrate);

private:
    // A window stamped with the controller's clock.
    class Window : public TimeMovingWindow {
    public:
        Window(uint32_t windowMs, const Clock& clock) : TimeMovingWindow(windowMs), m_clock(clock) {}

    protected:
        uint32_t nowMillis() const override { return m_clock(); }

    private:
        const Clock& m_clock;
    };

    uint32_t now() const { return m_clock(); }
    int currentRate() const;
    void setState(int state);

    MeasureRepo* m_measures;
    Clock m_clock;
    mutable UniMutex m_mutex;
    Window m_delayWindow;
    Window m_delayFloorWindow;
    Window m_rxRateWindow;
    Window m_lossWindow;
    Window m_lossFloorWindow;
    uint32_t m_lastSeq = 0x10000;  // none yet
    uint32_t m_lastTimestamp = 0;
    bool m_lastMarker = false;
    int m_state = STATE_RECOVER;
    uint32_t m_stateTime;
    AIBC_Input m_previousInput;
    // Read by every packet of every medium without the mutex.
    std::atomic<bool> m_countPresentation{false};
    int m_drift = 0;
    int m_lastRequest = -1;
    int m_lastGood = -1;
    int m_recoverTime = 30000;
};
