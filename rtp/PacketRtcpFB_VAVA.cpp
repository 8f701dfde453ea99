/*
 * Parses and builds one payload-specific feedback message on top of the shared feedback header.
 * Bytes 12..19 hold a fixed identifier and name. The word at byte 20 packs a kind bit, the payload
 * type, a sequence number, and either a flag or a match byte. A REQUEST adds four words of picture
 * size and frame rate. setKind picks the length field, 9 or 5, which parseHeader later combines
 * with the kind bit to tell the three kinds apart.
 */
#include "rtp/PacketRtcpFB_VAVA.h"

#include <cstring>

#include "rtp/RtpBytes.h"

using namespace rtpbytes;

PacketRtcpFB_VAVA::PacketRtcpFB_VAVA(uint8_t* buf, int cap) : PacketRtcpFB(buf, cap, PT_PSFB, FMT_VAVA) {
    rtcpLength = 9;
}

uint32_t PacketRtcpFB_VAVA::getType() const { return TYPE_RTCP_FB_VAVA; }

// Length field 9 means 28 bytes after the two SSRCs, 40 bytes in all; 5 means 12 bytes, 24 in all.
int PacketRtcpFB_VAVA::getFciSize() const { return rtcpLength == 9 ? 28 : 12; }

void PacketRtcpFB_VAVA::setKind(int k) {
    kind = k;
    rtcpLength = (k == KIND_REQUEST || k == KIND_NONE) ? 9 : 5;
    length = getDeclaredSize();
}

const char* PacketRtcpFB_VAVA::getKindName(int k) {
    switch (k) {
    case KIND_RESPONSE: return "RESPONSE";
    case KIND_REQUEST: return "REQUEST";
    case KIND_PROBE: return "PROBE";
    default: return "UKNOWN";
    }
}

bool PacketRtcpFB_VAVA::isValid() const {
    if (!PacketRtcp::isValid() || packetType != PT_PSFB || fmt != FMT_VAVA) return false;
    // A RESPONSE is accepted only at length 5; the other kinds pass this check at either length.
    if (!(rtcpLength == 5 || (rtcpLength == 9 && kind != KIND_RESPONSE))) return false;
    if (payloadType < 0 || payloadType >= 128) return false;
    return (kind == KIND_RESPONSE && rtcpLength == 5) || tFlag == 0 || tFlag == 1;
}

int PacketRtcpFB_VAVA::parseHeader() {
    const int r = PacketRtcpFB::parseHeader();
    if (r < 0) return r;
    if (length < SHORT_SIZE || length < getDeclaredSize()) return ERR_BUF_TOO_SMALL;
    if (std::memcmp(buffer + 12, "DRVN", 4) != 0 || std::memcmp(buffer + 16, "VAVA", 4) != 0) return ERR_MALFORMED;
    const uint32_t word = get32(buffer + 20);
    const bool requestBit = (word & 0x80000000u) != 0;
    // The kind bit clear with length 9 matches no kind and is refused with -2.
    if (!requestBit && rtcpLength == 5)
        kind = KIND_RESPONSE;
    else if (requestBit && rtcpLength == 5)
        kind = KIND_PROBE;
    else if (requestBit && rtcpLength == 9)
        kind = KIND_REQUEST;
    else
        return ERR_MALFORMED;
    payloadType = static_cast<int>((word >> 24) & 0x7F);
    sequenceNumber = static_cast<int>((word >> 8) & 0xFFFF);
    if (kind == KIND_RESPONSE) {
        match = static_cast<int>(word & 0xFF);
        tFlag = -1;
    } else {
        // For requests and probes the flag is bit 7 of the low byte; a RESPONSE uses that whole
        // byte as the match and marks the flag -1.
        tFlag = (word & 0x80) ? 1 : 0;
    }
    if (kind != KIND_REQUEST) return SHORT_SIZE;
    width = get32(buffer + 24);
    height = get32(buffer + 28);
    frameRateNum = get32(buffer + 32);
    frameRateDen = get32(buffer + 36);
    return REQUEST_SIZE;
}

int PacketRtcpFB_VAVA::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    const int size = getDeclaredSize();
    if (!buffer || capacity < size) return ERR_BUF_TOO_SMALL;
    const int r = PacketRtcpFB::writeHeader();
    if (r < 0) return r;
    std::memcpy(buffer + 12, "DRVN", 4);
    std::memcpy(buffer + 16, "VAVA", 4);
    // The payload type is masked to 7 bits so it cannot touch bit 31, the kind bit set below.
    uint32_t word = (static_cast<uint32_t>(payloadType & 0x7F) << 24) | (static_cast<uint32_t>(sequenceNumber & 0xFFFF) << 8);
    if (kind == KIND_RESPONSE)
        word |= static_cast<uint32_t>(match & 0xFF);
    else
        word |= 0x80000000u | (tFlag == 1 ? 0x80u : 0u);
    put32(buffer + 20, word);
    if (size == REQUEST_SIZE) {
        put32(buffer + 24, width);
        put32(buffer + 28, height);
        put32(buffer + 32, frameRateNum);
        put32(buffer + 36, frameRateDen);
    }
    return size;
}
