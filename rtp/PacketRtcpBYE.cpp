/*
 * Reads and writes an RTCP BYE packet over a caller-owned buffer: up to 31 source identifiers,
 * then an optional reason padded to whole words. addSource and setReason change the length field
 * with each edit. parseHeader requires the received length field to equal the source words plus
 * the reason words exactly.
 */
#include "rtp/PacketRtcpBYE.h"

#include <cstring>

#include "rtp/RtpBytes.h"

using namespace rtpbytes;

PacketRtcpBYE::PacketRtcpBYE(uint8_t* buf, int cap) : PacketRtcp(buf, cap) {
    packetType = PT_BYE;
    // The header alone is one word, which a length field of 0 stands for. Each source, and each
    // word of the reason, is added as it is set.
    rtcpLength = 0;
}

int PacketRtcpBYE::getBodySize() const {
    // With its length byte, a 3-byte reason takes (3+4)/4 = 1 word, while a 4-byte reason takes
    // (4+4)/4 = 2.
    return 4 * sourceCount + 4 * reasonWords(static_cast<int>(m_reason.size()));
}

int PacketRtcpBYE::parseHeader() {
    const int r = PacketRtcp::parseHeader();
    if (r < 0) return r;
    const int count = buffer[0] & 0x1F;
    int pos = HEADER_SIZE + 4 * count;
    if (length < pos) return ERR_BUF_TOO_SMALL;
    sourceCount = count;
    for (int i = 0; i < count; ++i) m_sources[i] = get32(buffer + HEADER_SIZE + 4 * i);
    m_reason.clear();
    if (rtcpLength > count) {
        if (length < pos + 1) return ERR_BUF_TOO_SMALL;
        const int textLength = buffer[pos];
        if (length < pos + 1 + textLength) return ERR_BUF_TOO_SMALL;
        // The length byte counts even for an empty text: one word at least.
        const int words = (textLength + 4) / 4;
        // Example: 2 sources and a 5-byte reason need a length field of 2 + (5+4)/4 = 4; any other
        // value gives -2.
        if (rtcpLength != count + words) return ERR_MALFORMED;
        m_reason.assign(reinterpret_cast<const char*>(buffer + pos + 1), static_cast<size_t>(textLength));
        pos += 4 * words;
    }
    return pos;
}

int PacketRtcpBYE::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    const int total = HEADER_SIZE + getBodySize();
    if (!buffer || capacity < total) return ERR_BUF_TOO_SMALL;
    setCountBits(sourceCount);
    int pos = PacketRtcp::writeHeader();
    if (pos < 0) return pos;
    for (int i = 0; i < sourceCount; ++i, pos += 4) put32(buffer + pos, m_sources[i]);
    if (!m_reason.empty()) {
        const int end = total;
        buffer[pos] = static_cast<uint8_t>(m_reason.size());
        std::memcpy(buffer + pos + 1, m_reason.data(), m_reason.size());
        pos += 1 + static_cast<int>(m_reason.size());
        // Zero padding up to the word boundary: a 4-byte reason writes 5 bytes, then 3 zeros to
        // reach 8.
        std::memset(buffer + pos, 0, static_cast<size_t>(end - pos));
        pos = end;
    }
    return pos;
}

bool PacketRtcpBYE::addSource(uint32_t ssrc) {
    if (sourceCount >= MAX_SOURCES) return false;
    m_sources[sourceCount++] = ssrc;
    rtcpLength = static_cast<uint16_t>(rtcpLength + 1);
    return true;
}

void PacketRtcpBYE::setReason(const std::string& text) {
    const int oldWords = reasonWords(static_cast<int>(m_reason.size()));
    m_reason = text.substr(0, MAX_REASON);
    // Only the change in reason words is applied, so the source words already counted stay in the
    // length field.
    rtcpLength = static_cast<uint16_t>(rtcpLength - oldWords + reasonWords(static_cast<int>(m_reason.size())));
}

uint32_t PacketRtcpBYE::getSource(int index) const noexcept {
    return (index < 0 || index >= sourceCount) ? 0 : m_sources[index];
}
