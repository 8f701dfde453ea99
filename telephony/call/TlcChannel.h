#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "telephony/capabilities/Capability.h"

class TlcMedium;
class UniLogger;

// One direction of a medium: TlcInChannel receives, TlcOutChannel
// transmits. The protocol drives its state through handleStateChanged on
// the call thread; the channel tells its medium, which turns presentation
// activity into direction changes. The medium holds the channel's creation
// reference and drops it when the channel reaches STATEIDLE; the channel
// holds no reference to its medium (the medium outlives it).
class TlcChannel : public ReferencedObject {
public:
    enum State {
        STATE_NONE = 0,
        OFFERING = 1,
        DIALTONE = 2,
        RINGBACK = 3,
        CONNECTED = 4,
        DISCONNECTED = 5,
        STATEIDLE = 6,
    };
    enum StateMode {
        CREATED = 0,
        OFFERINGLOCAL = 1,
        OFFERINGREMOTE = 2,
        CONNECTEDACTIVE = 3,
        CONNECTEDINACTIVE = 4,
        DISCONNECTEDLOCAL = 5,
        DISCONNECTEDREMOTE = 6,
        DISCONNECTEDMASTERSLAVECONFLICT = 7,
        DISCONNECTEDREASONUNKNOWN = 8,
        DISCONNECTEDREASONREOPEN = 9,
        DISCONNECTEDREASONRESERVATIONFAILURE = 10,
    };

    // Takes a reference to the capability (may be null).
    TlcChannel(TlcMedium* medium, Capability* capability);

    virtual bool isIn() const = 0;
    virtual bool isOut() const = 0;
    // The protocol's report; call thread.
    virtual void handleStateChanged(int state, int mode);
    // -1 or 96..127; anything else is refused (false, unchanged).
    virtual bool setDynamicPayloadType(int payloadType);
    virtual int getDynamicPayloadType() const { return m_dynamicPayloadType.load(); }
    virtual void setRfcNumber(int n) { m_rfcNumber.store(n); }
    virtual int getRfcNumber() const { return m_rfcNumber.load(); }
    // Protocol: takes the channel to DISCONNECTED and STATEIDLE.
    virtual void close() = 0;

    // "<medium>-ChnIN_0x...[G711A@640H RFC-2833]"
    std::string getName() const;
    UniRef<Capability> getCapability() const;
    TlcMedium* getMedium() const { return m_medium; }
    int getState() const { return m_state.load(); }
    int getStateMode() const { return m_stateMode.load(); }
    bool isAudio() const;
    bool isVideo() const;
    bool isVideoH239() const;
    // Queues TlcChannel_Close with a reference; the call then runs close.
    void postClose();

    // "OFFERING", "DialTone" ...; "?" outside the range.
    static const char* getStateName(int state);
    static const char* getStateModeName(int mode);

protected:
    ~TlcChannel() override;
    UniLogger* getLogger() const { return m_log; }
    // Last bitrate the peer asked of a transmitting channel, -1.
    std::atomic<int> m_lastRequestedBitrate{-1};

private:
    UniLogger* m_log;
    mutable UniMutex m_mutex;  // guards the capability
    TlcMedium* const m_medium;
    UniRef<Capability> m_capability;
    std::atomic<int> m_dynamicPayloadType{-1};
    std::atomic<int> m_rfcNumber{0};
    std::atomic<int> m_state{STATE_NONE};
    std::atomic<int> m_stateMode{CREATED};
};

// The receiving channel. The call carries out its commands through the
// protocol operations below.
class TlcInChannel : public TlcChannel {
public:
    using TlcChannel::TlcChannel;
    bool isIn() const override { return true; }
    bool isOut() const override { return false; }
    virtual void answer() = 0;
    virtual void requestFastUpdate() = 0;
    virtual void requestFastUpdateGOB(int firstGob, int count) = 0;
    virtual void requestFastUpdateMB(int firstGob, int firstMb, int count) = 0;
    virtual void requestChangeBitrate(int bps) = 0;
};

// The transmitting channel: the peer's fast-update and bitrate requests
// arrive here and count only while CONNECTED.
class TlcOutChannel : public TlcChannel {
public:
    using TlcChannel::TlcChannel;
    bool isIn() const override { return false; }
    bool isOut() const override { return true; }
    // 0, or -1 when not CONNECTED (not counted).
    virtual int onRemoteFastUpdateRequest();
    virtual int onRemoteFastUpdateGobRequest();
    virtual int onRemoteFastUpdateMbRequest();
    virtual int onRemoteBitrateRequest(int bps);
    // Protocol: takes the channel to CONNECTED with CONNECTEDACTIVE; false
    // when it cannot.
    virtual bool open() = 0;
    virtual int query() { return 0; }
    int getLastRequestedBitrate() const { return m_lastRequestedBitrate.load(); }
    // Queues TlcOutChannel_Open with a reference; the call then runs open.
    void postOpen();

    // For the protocol layer.
    uint64_t protocolData = 0;
};
