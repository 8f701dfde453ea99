/*
 * Parses and writes nested RTCP headers: APP (subtype, SSRC, name), the KX control header, then a
 * FEC command or an LPRTX body. Each parseHeader calls its parent first, passes any error on
 * unchanged, then reads its own bytes at fixed offsets. Each writeHeader checks its own level's
 * validity and capacity, lets the parent write, then fills its bytes. Constructors preset
 * rtcpLength to that level's full size in words minus one. getBodySize grows with each level so
 * the payload starts past all fixed fields.
 */
#include "rtp/PacketRtcpAPP.h"

#include "rtp/RtpBytes.h"

using namespace rtpbytes;

// --- APP ---

PacketRtcpAPP::PacketRtcpAPP(uint8_t* buf, int cap) : PacketRtcp(buf, cap) {
    packetType = PT_APP;
    // Length 2 means (2 + 1) x 4 = 12 bytes: the common header, the SSRC and the name, with no
    // data.
    rtcpLength = 2;
}

uint32_t PacketRtcpAPP::getType() const { return TYPE_RTCP_APP; }

bool PacketRtcpAPP::isValid() const { return PacketRtcp::isValid() && packetType == PT_APP; }

int PacketRtcpAPP::getBodySize() const { return 8; }

int PacketRtcpAPP::parseHeader() {
    const int r = PacketRtcp::parseHeader();
    if (r < 0) return r;
    if (length < APP_HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    // The subtype shares byte 0 with version and padding; only its low five bits belong to it.
    subtype = buffer[0] & 0x1F;
    ssrc = get32(buffer + 4);
    name.clear();
    // Reads at most four name characters and stops at the first zero byte, so bytes "KX\0\0" give
    // the name "KX".
    for (int i = 0; i < 4 && buffer[8 + i] != 0; ++i) name += static_cast<char>(buffer[8 + i]);
    return APP_HEADER_SIZE;
}

int PacketRtcpAPP::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    if (!buffer || capacity < APP_HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    // Set before the base writer runs, which rewrites only the top three bits of byte 0 and so
    // keeps these. Subtypes above 31 lose their high bits.
    setCountBits(subtype);
    const int r = PacketRtcp::writeHeader();
    if (r < 0) return r;
    put32(buffer + 4, ssrc);
    for (int i = 0; i < 4; ++i) {
        const auto c = i < static_cast<int>(name.size()) ? static_cast<uint8_t>(name[static_cast<size_t>(i)]) : 0;
        buffer[8 + i] = c < 0x80 ? c : 0;
    }
    return APP_HEADER_SIZE;
}

// --- KX ---

PacketRtcpAPP_KX::PacketRtcpAPP_KX(uint8_t* buf, int cap) : PacketRtcpAPP(buf, cap) {
    name = "KX";
    // Length 4 gives 20 bytes, the size of a bare KX response.
    rtcpLength = 4;
}

uint32_t PacketRtcpAPP_KX::getType() const { return TYPE_RTCP_APP_KX; }

bool PacketRtcpAPP_KX::isValid() const {
    return PacketRtcpAPP::isValid() && requestType >= 0 && requestType <= MAX_REQUEST_TYPE;
}

int PacketRtcpAPP_KX::getBodySize() const { return 16; }

int PacketRtcpAPP_KX::parseHeader() {
    const int r = PacketRtcpAPP::parseHeader();
    if (r < 0) return r;
    if (length < KX_HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    // Byte 12 packs the version in its top three bits, then the response flag and the ack-request
    // flag; byte 13 is not read.
    version = buffer[12] >> 5;
    response = (buffer[12] & 0x10) != 0;
    ackRequested = (buffer[12] & 0x08) != 0;
    requestType = get16(buffer + 14);
    transactionId = get16(buffer + 16);
    return KX_HEADER_SIZE;
}

int PacketRtcpAPP_KX::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    if (!buffer || capacity < KX_HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    const int r = PacketRtcpAPP::writeHeader();
    if (r < 0) return r;
    buffer[12] = static_cast<uint8_t>(((version & 7) << 5) | (response ? 0x10 : 0) | (ackRequested ? 0x08 : 0));
    buffer[13] = 0;
    put16(buffer + 14, static_cast<uint32_t>(requestType));
    put16(buffer + 16, static_cast<uint32_t>(transactionId));
    // Bytes 18 and 19 go out as zero; parsing never reads them.
    put16(buffer + 18, 0);
    return KX_HEADER_SIZE;
}

// --- KX FEC ---

PacketRtcpAPP_KX_FEC::PacketRtcpAPP_KX_FEC(uint8_t* buf, int cap) : PacketRtcpAPP_KX(buf, cap) {
    requestType = REQ_FEC;
    // Length 6 is 28 bytes: a hello, whose three data bytes are padded to a word. setCommand
    // lowers it to 5 for start or stop.
    rtcpLength = 6;
}

uint32_t PacketRtcpAPP_KX_FEC::getType() const { return TYPE_RTCP_APP_KX_FEC; }

bool PacketRtcpAPP_KX_FEC::isValid() const {
    if (!PacketRtcpAPP_KX::isValid()) return false;
    // Start and stop carry no data, so the hello fields are not checked for them.
    if (command == FEC_START || command == FEC_STOP) return true;
    return command == FEC_HELLO && fecVersion == 1 && payloadType >= 0 && payloadType <= 127 && window >= 0 &&
           window <= 255 && dataLength == HELLO_DATA_LENGTH;
}

int PacketRtcpAPP_KX_FEC::getBodySize() const { return 20; }

void PacketRtcpAPP_KX_FEC::setCommand(int c) {
    command = c;
    // A hello takes 24 + 4 = 28 bytes (length field 6); any other command takes 24 bytes (field
    // 5).
    dataLength = c == FEC_HELLO ? HELLO_DATA_LENGTH : 0;
    rtcpLength = c == FEC_HELLO ? 6 : 5;
}

const char* PacketRtcpAPP_KX_FEC::getCommandName(int c) {
    switch (c) {
    case FEC_HELLO: return "FEC_HELLO";
    case FEC_START: return "FEC_START";
    case FEC_STOP: return "FEC_STOP";
    default: return "UNKNOWN";
    }
}

int PacketRtcpAPP_KX_FEC::parseHeader() {
    const int r = PacketRtcpAPP_KX::parseHeader();
    if (r < 0) return r;
    if (length < COMMAND_HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    command = get16(buffer + 20);
    dataLength = get16(buffer + 22);
    // Data is padded to whole words: a data length of 3 gives 24 + 4 = 28, and 5 gives 24 + 8 =
    // 32. Commands other than hello are accepted and their data only skipped.
    const int size = COMMAND_HEADER_SIZE + ((dataLength + 3) & ~3);
    if (length < size) return ERR_BUF_TOO_SMALL;
    if (command == FEC_HELLO) {
        // A hello must carry at least its three fields; any longer data is counted in size but not
        // read.
        if (dataLength < HELLO_DATA_LENGTH) return ERR_MALFORMED;
        fecVersion = buffer[24];
        // The high bit of the payload type byte is dropped, keeping the value in 0..127.
        payloadType = buffer[25] & 0x7F;
        window = buffer[26];
    }
    return size;
}

int PacketRtcpAPP_KX_FEC::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    // A hello writes its three fields plus one zero pad byte, 28 in all; start and stop write 24.
    const int size = COMMAND_HEADER_SIZE + (command == FEC_HELLO ? 4 : 0);
    if (!buffer || capacity < size) return ERR_BUF_TOO_SMALL;
    const int r = PacketRtcpAPP_KX::writeHeader();
    if (r < 0) return r;
    put16(buffer + 20, static_cast<uint32_t>(command));
    put16(buffer + 22, static_cast<uint32_t>(dataLength));
    if (command == FEC_HELLO) {
        buffer[24] = static_cast<uint8_t>(fecVersion);
        buffer[25] = static_cast<uint8_t>(payloadType & 0x7F);
        buffer[26] = static_cast<uint8_t>(window);
        buffer[27] = 0;
    }
    return size;
}

// --- KX LPRTX ---

PacketRtcpAPP_KX_LPRTX::PacketRtcpAPP_KX_LPRTX(uint8_t* buf, int cap) : PacketRtcpAPP_KX(buf, cap) {
    requestType = REQ_LPRTX;
    // Length 6 is 28 bytes, matching SIZE.
    rtcpLength = 6;
}

uint32_t PacketRtcpAPP_KX_LPRTX::getType() const { return TYPE_RTCP_APP_KX_LPRTX; }

bool PacketRtcpAPP_KX_LPRTX::isValid() const {
    return PacketRtcpAPP_KX::isValid() && firstSequenceNumber >= 0 && count > 0;
}

int PacketRtcpAPP_KX_LPRTX::getBodySize() const { return 24; }

int PacketRtcpAPP_KX_LPRTX::parseHeader() {
    const int r = PacketRtcpAPP_KX::parseHeader();
    if (r < 0) return r;
    if (length < SIZE) return ERR_BUF_TOO_SMALL;
    // Read unsigned, then cast: a value with its top bit set becomes negative, which isValid
    // rejects if the packet is written back.
    firstSequenceNumber = static_cast<int32_t>(get32(buffer + 20));
    count = static_cast<int32_t>(get32(buffer + 24));
    return SIZE;
}

int PacketRtcpAPP_KX_LPRTX::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    if (!buffer || capacity < SIZE) return ERR_BUF_TOO_SMALL;
    const int r = PacketRtcpAPP_KX::writeHeader();
    if (r < 0) return r;
    put32(buffer + 20, static_cast<uint32_t>(firstSequenceNumber));
    put32(buffer + 24, static_cast<uint32_t>(count));
    return SIZE;
}
