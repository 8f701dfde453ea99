#pragma once

#include <cstdint>
#include <string>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"
#include "telephony/call/TlcMediumStats.h"

class PacketRtcp;
class PacketRtp;
class RtpSession;
class UniLogger;

// What the call measured in one monitor tick, for the adaptive incoming
// bitrate control.
class AIBC_Input {
public:
    virtual ~AIBC_Input() = default;
    // "bitrateCallRX(Max=..., Cur=...), bitrateAudioRX(...), ..." with
    // "audio INACTIVE" and the like for media that do not receive.
    virtual std::string toString() const;

    int32_t callMaxRx = 0;  // 0 or less: unknown
    uint32_t audioMaxRx = 0;
    int32_t videoMaxRx = 0;
    int32_t h239MaxRx = 0;
    uint32_t callCurRx = 0;
    bool audioActive = false;
    bool videoActive = false;
    bool h239Active = false;
    TlcMediumStats audioStats;
    TlcMediumStats videoStats;
    TlcMediumStats h239Stats;
};

// A decision: -1 leaves that medium's receive bitrate as it is.
struct AIBC_Output {
    int32_t bitrateVideoRX = -1;
    int32_t bitrateVideoH239RX = -1;
    // "bitrateVideoRX=n, bitrateVideoH239RX=n"
    std::string toString() const;
};

// Receives the decisions; the call implements it.
class AIBC_Listener {
public:
    virtual ~AIBC_Listener() = default;
    virtual void onBitrateChangeRequest(const AIBC_Output& output, int requested) = 0;
};

// Base of the bitrate controllers. The call feeds it one input per monitor
// tick (call thread) and every medium hands it its received packets (RTP
// workers); a controller guards its own state.
class AIBC_Abstract : public ReferencedObject {
public:
    static constexpr int kDefaultVideoShare = 30;

    // A null logger takes the category "AIBC".
    explicit AIBC_Abstract(const char* name, UniLogger* logger = nullptr);

    // "AIBC_Input[" name "]"
    virtual std::string describe() const;
    // Kept when 10..90, else 50.
    virtual void setVideoSharePercent(int percent);
    int getVideoSharePercent() const { return m_videoSharePercent; }
    virtual void rateControl(const AIBC_Input& input) = 0;
    // mediumType: TlcMedium's type. The defaults ignore the packets.
    virtual int onRtpPacket(int mediumType, RtpSession* session, PacketRtp* packet, uint32_t arrivalMs);
    virtual int onRtcpPacket(int mediumType, RtpSession* session, PacketRtcp* packet, uint32_t arrivalMs);

    // Not owned; must outlive the registration.
    void setListener(AIBC_Listener* listener) { m_listener = listener; }
    AIBC_Listener* getListener() const { return m_listener; }
    void onInput(const AIBC_Input& input);
    void sendOutput(const AIBC_Output& output, int requested);

protected:
    ~AIBC_Abstract() override = default;
    UniLogger* getLogger() const { return m_log; }
    const UniStr& getName() const { return m_name; }

private:
    UniStr m_name;
    UniLogger* m_log;
    int m_videoSharePercent = kDefaultVideoShare;
    AIBC_Listener* m_listener = nullptr;
};
