#pragma once

#include <cstdint>
#include <functional>

#include "codec/audio/DecoderAudio.h"

// Decoder base for coders whose peers may send the 16-bit words of a frame
// in either byte order. Every packet is decoded in the current order and,
// when that fails, tried in the other; the order switches only when such
// failures dominate a sliding window of the last 64 packets, and then not
// again for a random 200 to 500 ms, so a burst of corrupt frames cannot
// make the decoder flap between orders.
class DecoderAudioByteOrderDependent : public DecoderAudio {
public:
    static constexpr int kHistory = 64;
    static constexpr int kTrialBytes = 16384;
    // The switch filter: more than this many decoding errors in the window ...
    static constexpr int kMinErrors = 5;
    // ... making more than this share of its packets.
    static constexpr double kMinFraction = 0.5;
    static constexpr int kMinWaitLowMs = 200;
    static constexpr int kMinWaitHighMs = 500;

    explicit DecoderAudioByteOrderDependent(int codecClass);

    // 0 STANDARD, 1 SWAPPED; the subclass keeps the flag in its codec.
    virtual void setByteSwap(int flag) = 0;
    virtual int getByteSwap() = 0;

    // Decodes one received frame into out (room for getOutputFrameSize()).
    // Answers true when this packet switched the order; frameError is set
    // when it decoded in neither order (out is then not written).
    bool decodeWithByteOrderDetection(const uint8_t* in, uint8_t* out, bool* frameError);
    // The current swap flag once a switch happened or more than 64 packets
    // were counted since the last one; -1 before.
    int getDetectedByteOrder();
    // Whether the last packet's PCM went to the caller's out: not when it
    // failed in both orders, nor when it decoded only in the other order
    // while the switch filter held (the trial went to the scratch area).
    bool lastPacketWrittenToOut() const noexcept { return m_wroteOut; }

    int getSwitchCount() const noexcept { return m_switchCount; }
    int getFrameErrors() const noexcept { return m_frameErrors; }
    int getDecodingErrors() const noexcept { return m_decodingErrors; }
    double getErrorFraction() const noexcept { return m_errorFraction; }

    // Replaces the millisecond clock (tests drive time with it); the time
    // of the last switch restarts from the new clock. Call before the first
    // packet.
    void setClock(std::function<uint32_t()> clock);

private:
    uint32_t nowMillis() const { return m_clock ? m_clock() : defaultNow(); }
    static uint32_t defaultNow();
    void updateWindow(uint8_t entry);

    uint8_t m_trialArea[kTrialBytes];
    int32_t m_switchCount = 0;
    int32_t m_frameErrors = 0;
    int32_t m_frameErrorsSinceSwitch = 0;
    uint32_t m_minWaitMs = 0;
    uint32_t m_lastSwitchMs = 0;
    int32_t m_packetCount = 0;
    int32_t m_decodingErrors = 0;
    std::function<uint32_t()> m_clock;
    bool m_historyFilled = false;
    double m_errorFraction = 0.0;
    uint8_t m_history[kHistory] = {};
    int32_t m_historyIndex = 0;
    bool m_wroteOut = false;
};
