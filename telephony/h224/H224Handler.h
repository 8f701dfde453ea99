#pragma once

#include <cstdint>
#include <memory>

#include "base/core/ReferencedObject.h"
#include "base/logging/UniLogLimiter.h"
#include "telephony/h224/H224Segment.h"
#include "telephony/h224/H281Handler.h"

class BitReaderWrap;
class FifoBufferST;
class PacketRtp;
class ReaderHDLC;
class ReaderWrapFifoBuffer;
class UniLogger;

// Told of what arrives on the H.224 channel. Called on the receiving media
// thread; the handler holds no lock of its own then.
class H224Listener : public H281Listener {
public:
    // The far end announced its clients (count stored, at most 16).
    virtual void onClientList(int count) = 0;
    // The far end asked for our client list.
    virtual void onClientListRequest() = 0;
};

// The H.224 data channel of one call over RTP: frames client messages into
// single segments, and recovers, reassembles and dispatches received ones
// (the client management entity itself, far-end camera control to its
// H281Handler). SIP calls use plain frames; other protocols HDLC framing
// with flags, bit stuffing and a check sequence. A frame whose check
// sequence fails is dropped: a damaged frame must not move a camera.
//
// One receiving thread; send and receive may run on different threads.
class H224Handler : public ReferencedObject {
public:
    static constexpr int kMaxFrame = 260;
    static constexpr int kMaxPayload = 2048;
    static constexpr int kMaxMessage = 1024;
    static constexpr int kMaxClients = 16;

    H224Handler(H224Listener* listener, bool hdlcMode);
    ~H224Handler() override;

    // One RTP payload of the H.224 medium: 1 when a valid segment was
    // processed, 0 when it was discarded (or, in HDLC mode, a frame is still
    // incomplete).
    virtual int receive(const uint8_t* payload, int length);
    // Frames data for the client as one segment into packet (an RTP packet
    // over the caller's buffer; its SSRC is kept). False when the frame
    // would exceed 260 octets or the buffer is too small.
    virtual bool send(const H224ClientID& clientId, int clockRate, int payloadType, const uint8_t* data, int length,
                      PacketRtp& packet);

    int getRemoteClientCount() const { return m_remoteCount; }
    const H224ClientID& getRemoteClient(int i) const { return m_remoteClients[i]; }
    H281Handler* getH281Handler() const { return m_h281; }
    bool isHdlcMode() const { return m_hdlc; }

protected:
    virtual int processSegment(const H224Segment& segment);
    virtual void processCme(const uint8_t* data, int length);

private:
    int receivePlain(const uint8_t* payload, int length);
    int receiveHdlc(const uint8_t* payload, int length);
    // Checks and dispatches the frame in m_segment; 1 when processed.
    int handleFrame();
    void resetReaders();

    H224Listener* m_listener;
    const bool m_hdlc;
    UniLogger* m_logger;
    // Faults of received packets, logged at a limited rate.
    UniLogLimiter m_receiveLog;
    H281Handler* m_h281;
    uint16_t m_sequence = 0;

    std::unique_ptr<FifoBufferST> m_fifo;
    ReaderWrapFifoBuffer* m_fifoReader = nullptr;
    BitReaderWrap* m_bits = nullptr;
    ReaderHDLC* m_hdlcReader = nullptr;
    enum class Sync { SEARCH, FLAG, FRAME } m_sync = Sync::SEARCH;

    std::unique_ptr<H224Segment> m_segment;
    uint8_t m_message[kMaxMessage] = {};
    int m_messageLength = 0;
    int m_lastSegment = -1;

    H224ClientID m_remoteClients[kMaxClients];
    int m_remoteCount = 0;
};
