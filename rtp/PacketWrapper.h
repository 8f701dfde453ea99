#pragma once

#include <atomic>
#include <cstdint>

#include "base/streams/Packet.h"

// A small fixed record describing one packet inside a session's pipeline.
// The bytes live in a chunk of the session's chunk pool; the wrappers come
// from fixed arrays of the session, so moving a packet between queues moves a
// pointer, never the bytes. A wrapper is free while its use count is 0; it is
// claimed only through an atomic increment that yields 1.
class PacketWrapper {
public:
    // Socket paths of a transmit wrapper.
    static constexpr uint32_t PROTO_NONE = 0;  // only counted as sent
    static constexpr uint32_t PROTO_RTP = 1;
    static constexpr uint32_t PROTO_RTCP = 2;
    // RTCP direction after reset (any known destination).
    static constexpr uint32_t RTCP_DEST_DEFAULT = 3;

    PacketWrapper() = default;
    // A free copy (use count 0): callers describe a packet on the stack and
    // hand it to a queue's add.
    PacketWrapper(const PacketWrapper& other) { PacketWrapper::copyFrom(other); }
    PacketWrapper& operator=(const PacketWrapper&) = delete;
    virtual ~PacketWrapper();

    // Every field but the use count (the subclass's own fields too when
    // other is of the same kind).
    virtual void copyFrom(const PacketWrapper& other);
    // Clears every field but the use count.
    virtual void reset();
    virtual bool hasData() const { return data != nullptr; }
    // Where the packet's chunk starts (data may point into it).
    virtual uint8_t* getChunk() const { return data; }

    // True when this call claimed the free wrapper.
    bool tryClaim() noexcept;
    // Gives the claim back.
    void release() noexcept { useCount.fetch_sub(1, std::memory_order_acq_rel); }
    uint32_t getUseCount() const noexcept { return useCount.load(std::memory_order_acquire); }

    uint8_t* data = nullptr;
    int length = 0;
    int capacity = 0;
    uint32_t type = Packet::TYPE_RAWBYTES;
    // Monotonic milliseconds (UniTime::currentTimeMillis), compared with
    // UniTime::diffMillis: arrival on receive, queuing on transmit.
    uint32_t time = 0;
    // Transmit: the earliest send time.
    uint32_t dueTime = 0;
    // Receive: still SRTP-protected. Transmit: already protected.
    bool isProtected = false;
    // Receive: delivered to the ready queue. Transmit: sent.
    bool done = false;
    // Transmit: PROTO_RTP, PROTO_RTCP, or anything else to only count it.
    uint32_t socketPath = PROTO_NONE;
    // Transmit: direction for the session's RTCP send.
    uint32_t rtcpDestination = RTCP_DEST_DEFAULT;

    // Which class the wrapper is: copyFrom tells the kinds apart by it
    // instead of a dynamic cast per packet.
    enum Kind : uint8_t { KIND_BASE, KIND_RX, KIND_TX };
    Kind getKind() const noexcept { return m_kind; }

protected:
    explicit PacketWrapper(Kind kind) : m_kind(kind) {}
    PacketWrapper(const PacketWrapper& other, Kind kind) : m_kind(kind) { PacketWrapper::copyFrom(other); }

    std::atomic<uint32_t> useCount{0};
    const Kind m_kind = KIND_BASE;
};

class PacketWrapperRX : public PacketWrapper {
public:
    PacketWrapperRX() : PacketWrapper(KIND_RX) {}
    PacketWrapperRX(const PacketWrapperRX& other)
        : PacketWrapper(other, KIND_RX),
          ssrc(other.ssrc),
          extSeq(other.extSeq),
          recovered(other.recovered),
          fromIp(other.fromIp),
          fromPort(other.fromPort) {}

    // A packet rebuilt by forward error correction starts this far into its
    // chunk.
    static constexpr int RECOVERED_OFFSET = 12;

    void copyFrom(const PacketWrapper& other) override;
    void reset() override;
    uint8_t* getChunk() const override { return (recovered && data) ? data - RECOVERED_OFFSET : data; }

    uint32_t ssrc = 0;
    // Sequence number plus 65536 per wrap.
    uint64_t extSeq = 0;
    bool recovered = false;
    // Where an SRTP packet came from (IPv4, host order; port -1 unknown):
    // the peer address is learned only once the packet authenticates.
    uint32_t fromIp = 0;
    int fromPort = -1;
};

class PacketWrapperTX : public PacketWrapper {
public:
    PacketWrapperTX() : PacketWrapper(KIND_TX) {}
    PacketWrapperTX(const PacketWrapperTX& other)
        : PacketWrapper(other, KIND_TX),
          firstSendTime(other.firstSendTime),
          sendCount(other.sendCount),
          lastSendTime(other.lastSendTime),
          retransmissionRequested(other.retransmissionRequested),
          retransmitted(other.retransmitted) {}

    void copyFrom(const PacketWrapper& other) override;
    void reset() override;

    uint32_t firstSendTime = 0;
    uint32_t sendCount = 0;
    uint32_t lastSendTime = 0;
    // A NACK asked for this packet again.
    bool retransmissionRequested = false;
    // Sent again because of a NACK.
    bool retransmitted = false;
};
