/*
 * Copies, clears and claims the wrapper records. copyFrom and reset touch every field but
 * useCount, so a claim survives a wrapper being refilled or cleared. The RX and TX overrides call
 * the base first and then handle their own fields, copying them only from a source of the same
 * kind. tryClaim moves the count from 0 to 1 atomically; release gives it back.
 */
#include "rtp/PacketWrapper.h"

PacketWrapper::~PacketWrapper() = default;

void PacketWrapper::copyFrom(const PacketWrapper& o) {
    data = o.data;
    length = o.length;
    capacity = o.capacity;
    type = o.type;
    time = o.time;
    dueTime = o.dueTime;
    isProtected = o.isProtected;
    done = o.done;
    socketPath = o.socketPath;
    rtcpDestination = o.rtcpDestination;
}

void PacketWrapper::reset() {
    data = nullptr;
    length = 0;
    capacity = 0;
    type = Packet::TYPE_RAWBYTES;
    time = 0;
    dueTime = 0;
    isProtected = false;
    done = false;
    socketPath = PROTO_NONE;
    rtcpDestination = RTCP_DEST_DEFAULT;
}

bool PacketWrapper::tryClaim() noexcept {
    // Compare-and-swap rather than add-then-undo: a failed attempt must not
    // raise the count of a wrapper another queue owns, even for a moment.
    uint32_t expected = 0;
    // Succeeds only when the count was exactly 0; acquire-release ordering lets the claimer see
    // the fields written before the previous release.
    return useCount.compare_exchange_strong(expected, 1, std::memory_order_acq_rel, std::memory_order_relaxed);
}

void PacketWrapperRX::copyFrom(const PacketWrapper& o) {
    PacketWrapper::copyFrom(o);
    // From a base or TX source the receive fields keep their current values instead of being
    // cleared.
    if (o.getKind() == KIND_RX) {
        const auto* rx = static_cast<const PacketWrapperRX*>(&o);
        ssrc = rx->ssrc;
        extSeq = rx->extSeq;
        recovered = rx->recovered;
        fromIp = rx->fromIp;
        fromPort = rx->fromPort;
    }
}

void PacketWrapperRX::reset() {
    PacketWrapper::reset();
    ssrc = 0;
    extSeq = 0;
    recovered = false;
    fromIp = 0;
    // -1 marks an unknown source port.
    fromPort = -1;
}

void PacketWrapperTX::copyFrom(const PacketWrapper& o) {
    PacketWrapper::copyFrom(o);
    // From a base or RX source the transmit fields keep their current values.
    if (o.getKind() == KIND_TX) {
        const auto* tx = static_cast<const PacketWrapperTX*>(&o);
        firstSendTime = tx->firstSendTime;
        sendCount = tx->sendCount;
        lastSendTime = tx->lastSendTime;
        retransmissionRequested = tx->retransmissionRequested;
        retransmitted = tx->retransmitted;
    }
}

void PacketWrapperTX::reset() {
    PacketWrapper::reset();
    firstSendTime = 0;
    sendCount = 0;
    lastSendTime = 0;
    retransmissionRequested = false;
    retransmitted = false;
}
