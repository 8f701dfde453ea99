/*
 * Handles the H.224 data medium. Before sending, it checks the TX direction, then has the shared
 * H224Handler frame the data into an RTP packet using the output capability's payload type and
 * clock rate, then sends that packet through the medium. The client-list exchange uses the same
 * send path: when TX appears it announces our clients and H.281 extra capabilities to the far-end
 * CME, and when RX appears it requests the far end's list. Received RTP is parsed and its payload
 * handed to the H224Handler unless the call is on hold.
 */
#include "engine/media/MediumHandlerH224.h"

#include <cstring>
#include <vector>

#include "base/logging/UniLogger.h"
#include "codec/zid/PacketZIDWriterV3.h"
#include "engine/calls/CallHandler.h"
#include "base/streams/Packet.h"
#include "rtp/PacketRtp.h"
#include "telephony/capabilities/Capability.h"
#include "telephony/h224/H281ExtraCapabilities.h"
#include "telephony/call/TlcMedium.h"

namespace {

// Client-management messages to the far end's CME.
constexpr uint8_t kClientList[] = {0x01, 0x00, 0x02, 0x81, 0x02};  // H.281 (with extra caps) and T.140
constexpr uint8_t kExtraCapsHead[] = {0x02, 0x00, 0x81};           // extra capabilities of H.281
// Sent to the far-end CME from onDirectionChanged whenever the new flags include RX.
constexpr uint8_t kClientListRequest[] = {0x01, 0xFF};

// Our camera as H.281 announces it: no presets, one video source (number 0,
// motion video, both resolutions) that pans, tilts, zooms and focuses. The
// first octet carries presets in its high and sources in its low half.
std::vector<uint8_t> h281Capabilities() {
    constexpr int kPresets = 0;
    const H281VideoSourceCapability source(0, 0x07, 0xF0);
    std::vector<uint8_t> out;
    // With kPresets 0 and one source this octet is (0 << 4) | 1 = 0x01.
    out.push_back(static_cast<uint8_t>((kPresets << 4) | 1));
    // The video source's octets follow the count octet directly.
    out.insert(out.end(), source.getOctets(), source.getOctets() + source.getOctetCount());
    return out;
}

}  // namespace

MediumHandlerH224::MediumHandlerH224(TlcMedium* medium, H224Handler* h224)
    : MediumHandler(medium, "MediumHandlerH224"), m_h224(UniRef<H224Handler>::retain(h224)) {}

MediumHandlerH224::~MediumHandlerH224() { detachFromMedium(); }

int32_t MediumHandlerH224::getPreferredClass(int) { return CAPCLASS_H224; }

UniRef<PacketZIDWriterV3> MediumHandlerH224::getRecordingWriterIn() { return nullptr; }
UniRef<PacketZIDWriterV3> MediumHandlerH224::getRecordingWriterOut() { return nullptr; }

bool MediumHandlerH224::sendH224Data(const uint8_t* data, int length, const H224ClientID& client) {
    // The direction is checked before anything is framed, so a handler that may not transmit logs
    // and fails without touching the H224Handler.
    if (!(getChannelFlags() & TLC_MEDIUM_DIR_TX)) {
        m_log->error("%s: Cannot send H.224 data, TX direction forbidden.", getName().c_str());
        return false;
    }
    // Without an H224Handler the send fails quietly, with no log.
    if (!m_h224) return false;
    int payloadType = kDefaultPayloadType;
    int clockRate = Capability::getDefaultClockRateOfClass(CAPCLASS_H224);
    // The negotiated output capability overrides both defaults; without one, payload type 96 and
    // the class's default clock rate are used.
    if (UniRef<Capability> out = getCurrentOutputCapability()) {
        payloadType = out->getPayloadType();
        // A negative payload type from the capability falls back to 96, while its clock rate is
        // taken as it is and only checked below.
        if (payloadType < 0) payloadType = kDefaultPayloadType;
        clockRate = out->getClockRate();
    }
    // Any negative clock rate, whether from the capability or from the class default, becomes
    // 8000.
    if (clockRate < 0) clockRate = 8000;
    // Each send builds in its own zeroed 8192-byte buffer, since senders on several threads call
    // this without a lock.
    std::vector<uint8_t> buffer(kPacketBuffer, 0);
    PacketRtp packet(buffer.data(), kPacketBuffer);
    if (!m_h224->send(client, clockRate, payloadType, data, length, packet)) return false;
    // sendRtp reports success as 0, so any other result is false.
    return sendRtp(packet) == 0;
}

bool MediumHandlerH224::sendClientList() {
    // If the client list fails, the extra capabilities are not sent; if only the second send
    // fails, the list has already gone out but the result is false.
    if (!sendH224Data(kClientList, sizeof kClientList, H224ClientID(H224ClientID::CME))) return false;
    std::vector<uint8_t> caps(kExtraCapsHead, kExtraCapsHead + sizeof kExtraCapsHead);
    const std::vector<uint8_t> h281 = h281Capabilities();
    caps.insert(caps.end(), h281.begin(), h281.end());
    return sendH224Data(caps.data(), static_cast<int>(caps.size()), H224ClientID(H224ClientID::CME));
}

bool MediumHandlerH224::sendH281Message(const H281Message& message) {
    // Empty messages are rejected before they reach sendH224Data.
    if (message.getLength() < 1) return false;
    return sendH224Data(message.getBytes(), message.getLength(), H224ClientID(H224ClientID::H281));
}

void MediumHandlerH224::onDirectionChanged(uint32_t flags) {
    MediumHandler::onDirectionChanged(flags);
    const char* dir = TlcMedium::getDirectionName(flags);
    // Flags carrying both TX and RX trigger both the announcement and the request, in that order.
    if (flags & TLC_MEDIUM_DIR_TX) {
        m_log->info("%s: [H224] Sending H.224 Client List on channel dir changed (%s).", getName().c_str(), dir);
        sendClientList();
    }
    if (flags & TLC_MEDIUM_DIR_RX) {
        m_log->info("%s: [H224] Requesting H.224 Client List on channel dir changed (%s).", getName().c_str(), dir);
        sendH224Data(kClientListRequest, sizeof kClientListRequest, H224ClientID(H224ClientID::CME));
    }
}

void MediumHandlerH224::onRtpPacket(RtpSession* session, Packet* packet, uint32_t timeMs) {
    // While the call is on hold, packets are dropped before even the base handler sees them.
    if (m_callHandler && m_callHandler->isOnHold()) return;
    MediumHandler::onRtpPacket(session, packet, timeMs);
    // Non-RTP packets, or a missing H224Handler, end processing after the base handler has had the
    // packet.
    if (!packet || packet->getType() != Packet::TYPE_RTP || !m_h224) return;
    PacketRtp rtp(packet->buffer, packet->length);
    // A packet whose RTP header fails to parse is dropped without a log.
    if (rtp.parseHeader() < 0) return;
    // A result of 0 means the segment was rejected; it is logged through m_rxFaultLog rather than
    // m_log directly.
    if (m_h224->receive(rtp.getPayload(), rtp.getPayloadLength()) == 0)
        m_rxFaultLog.error(m_log, "%s: Invalid H.224 segment.", getName().c_str());
}

void MediumHandlerH224::onInputCapabilityChanged(Capability* capability) {
    MediumHandler::onInputCapabilityChanged(capability);
    // A null capability stores 0; the value is atomic because getInputClass may be read from other
    // threads.
    m_inputClass.store(capability ? capability->getClass() : 0);
}
