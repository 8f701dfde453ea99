/*
 * Builds compound RTCP by writing each part at the offset where the previous part ended and
 * summing the lengths. The first negative code stops the chain and is returned, and the bytes
 * already written stay in the buffer.
 */
#include "rtp/RtcpCompound.h"

#include "rtp/PacketRtcpBYE.h"
#include "rtp/PacketRtcpRR.h"
#include "rtp/PacketRtcpSDES.h"

namespace RtcpCompound {

namespace {
// Writes the packet and trims its length to what it declares.
int finish(PacketRtcp& packet) {
    // The whole declared size must fit before any header is written. On success, the packet's
    // length is set to that declared size.
    if (packet.capacity < packet.getDeclaredSize()) return Packet::ERR_BUF_TOO_SMALL;
    const int n = packet.writeHeader();
    if (n >= 0) packet.length = packet.getDeclaredSize();
    return n;
}
}  // namespace

int writeSdes(uint8_t* buffer, int capacity, uint32_t ssrc, const std::string& cname) {
    PacketRtcpSDES sdes(buffer, capacity);
    SDESChunk chunk(ssrc);
    chunk.addItem(SDESChunk::TYPE_CNAME, cname);
    chunk.addEnd();
    sdes.addChunk(chunk);
    return finish(sdes);
}

int writeBye(uint8_t* buffer, int capacity, uint32_t ssrc, const std::string& reason) {
    PacketRtcpBYE bye(buffer, capacity);
    bye.addSource(ssrc);
    bye.setReason(reason);
    return finish(bye);
}

int writeReport(PacketRtcpRR& report, uint32_t ssrc, const std::string& cname, const std::string* byeReason) {
    int pos = finish(report);
    if (pos < 0) return pos;
    const int n = writeSdes(report.buffer + pos, report.capacity - pos, ssrc, cname);
    if (n < 0) return n;
    pos += n;
    if (byeReason) {
        const int b = writeBye(report.buffer + pos, report.capacity - pos, ssrc, *byeReason);
        if (b < 0) return b;
        pos += b;
    }
    return pos;
}

int writeFeedbackPrefix(uint8_t* buffer, int capacity, uint32_t ssrc, const std::string& cname, bool reducedSize,
                        bool srtcp) {
    if (reducedSize && !srtcp) return 0;
    PacketRtcpRR rr(buffer, capacity);
    rr.senderSsrc = ssrc;
    const int pos = finish(rr);
    // Under reduced size the RR alone is returned; otherwise the SDES follows at the offset where
    // the RR ends.
    if (pos < 0 || reducedSize) return pos;
    const int n = writeSdes(buffer + pos, capacity - pos, ssrc, cname);
    return n < 0 ? n : pos + n;
}

}  // namespace RtcpCompound
