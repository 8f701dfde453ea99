/*
 * Reads and writes receiver and sender reports over a caller-owned buffer. The layout is the
 * common header, the sender SSRC, optional sender information, the report blocks, then raw
 * extension bytes up to the declared end. The SR subclass changes only the type, the starting
 * length field and the sender-information hooks, which the shared parse and write call between the
 * SSRC and the blocks. addReportBlock and setExtension change the length field with each edit.
 */
#include "rtp/PacketRtcpRR.h"

#include <algorithm>

#include "rtp/RtpBytes.h"

using namespace rtpbytes;

namespace {
constexpr int kFixed = PacketRtcp::HEADER_SIZE + 4;  // header + sender SSRC
}

PacketRtcpRR::PacketRtcpRR(uint8_t* buf, int cap) : PacketRtcpRR(buf, cap, PT_RR, 1) {}

PacketRtcpRR::PacketRtcpRR(uint8_t* buf, int cap, uint8_t type, uint16_t lengthWords) : PacketRtcp(buf, cap) {
    packetType = type;
    rtcpLength = lengthWords;
}

uint32_t PacketRtcpRR::getType() const { return TYPE_RTCP_RR; }

bool PacketRtcpRR::isValid() const { return PacketRtcp::isValid() && packetType == PT_RR; }

int PacketRtcpRR::getSenderInfoSize() const { return 0; }

int PacketRtcpRR::getBodySize() const {
    return 4 + getSenderInfoSize() + RtcpReportBlock::SIZE * reportCount + static_cast<int>(m_extension.size());
}

int PacketRtcpRR::parseSenderInfo(const uint8_t*, int) { return 0; }

int PacketRtcpRR::writeSenderInfo(uint8_t*, int) const { return 0; }

int PacketRtcpRR::parseHeader() {
    int r = PacketRtcp::parseHeader();
    if (r < 0) return r;
    if (length < kFixed) return ERR_BUF_TOO_SMALL;
    reportCount = buffer[0] & 0x1F;
    senderSsrc = get32(buffer + 4);
    // The hook returns 0 for an RR and 20 for an SR; either way it sets where the first block
    // starts.
    r = parseSenderInfo(buffer + kFixed, length - kFixed);
    if (r < 0) return r;
    int pos = kFixed + r;
    for (int i = 0; i < reportCount; ++i) {
        if (length - pos < RtcpReportBlock::SIZE) {
            // The count is cut to the blocks actually read, so the getters stay within filled
            // entries.
            reportCount = i;
            return ERR_MALFORMED;
        }
        m_blocks[i].read(buffer + pos);
        pos += RtcpReportBlock::SIZE;
    }
    m_extension.clear();
    // Bytes left before the declared end become the extension. The min keeps a length field larger
    // than the received bytes from reading past them.
    const int declaredEnd = std::min(getDeclaredSize(), length);
    if (declaredEnd > pos) {
        m_extension.assign(buffer + pos, buffer + declaredEnd);
        pos = declaredEnd;
    }
    return pos;
}

int PacketRtcpRR::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    const int total = kFixed + getSenderInfoSize() + RtcpReportBlock::SIZE * reportCount +
                      static_cast<int>(m_extension.size());
    if (!buffer || capacity < total) return ERR_BUF_TOO_SMALL;
    // This is set before the common header is written, so byte 0 carries the block count.
    setCountBits(reportCount);
    int r = PacketRtcp::writeHeader();
    if (r < 0) return r;
    put32(buffer + 4, senderSsrc);
    r = writeSenderInfo(buffer + kFixed, capacity - kFixed);
    if (r < 0) return r;
    int pos = kFixed + r;
    for (int i = 0; i < reportCount; ++i, pos += RtcpReportBlock::SIZE) m_blocks[i].write(buffer + pos);
    std::copy(m_extension.begin(), m_extension.end(), buffer + pos);
    return pos + static_cast<int>(m_extension.size());
}

bool PacketRtcpRR::addReportBlock(const RtcpReportBlock& block) {
    if (reportCount >= MAX_BLOCKS) return false;
    m_blocks[reportCount++] = block;
    // Each report block adds its size in words to the length field.
    rtcpLength = static_cast<uint16_t>(rtcpLength + RtcpReportBlock::SIZE / 4);
    return true;
}

RtcpReportBlock PacketRtcpRR::getReportBlock(int index) const {
    if (index < 0 || index >= reportCount) return {};
    return m_blocks[index];
}

void PacketRtcpRR::setExtension(const uint8_t* bytes, int size) {
    const int oldWords = static_cast<int>(m_extension.size()) / 4;
    m_extension.clear();
    if (bytes && size >= 4) m_extension.assign(bytes, bytes + (size & ~3));
    // Only the change in extension words is applied to the length field; a size of 10 keeps 8
    // bytes, two words.
    rtcpLength = static_cast<uint16_t>(rtcpLength - oldWords + static_cast<int>(m_extension.size()) / 4);
}

// --- PacketRtcpSR ---

PacketRtcpSR::PacketRtcpSR(uint8_t* buf, int cap) : PacketRtcpRR(buf, cap, PT_SR, 6) {}

uint32_t PacketRtcpSR::getType() const { return TYPE_RTCP_SR; }

bool PacketRtcpSR::isValid() const { return PacketRtcp::isValid() && packetType == PT_SR; }

// With these 20 bytes an empty SR is 8 + 20 = 28 bytes, seven words, which is why its length field
// starts at 6.
int PacketRtcpSR::getSenderInfoSize() const { return SENDER_INFO_SIZE; }

int PacketRtcpSR::parseSenderInfo(const uint8_t* p, int size) {
    if (size < SENDER_INFO_SIZE) return ERR_BUF_TOO_SMALL;
    ntpTimestamp = get64(p);
    rtpTimestamp = get32(p + 8);
    packetCount = get32(p + 12);
    octetCount = get32(p + 16);
    return SENDER_INFO_SIZE;
}

int PacketRtcpSR::writeSenderInfo(uint8_t* p, int size) const {
    if (size < SENDER_INFO_SIZE) return ERR_BUF_TOO_SMALL;
    put64(p, ntpTimestamp);
    put32(p + 8, rtpTimestamp);
    put32(p + 12, packetCount);
    put32(p + 16, octetCount);
    return SENDER_INFO_SIZE;
}
