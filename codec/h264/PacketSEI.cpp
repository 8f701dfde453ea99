/*
 * Reads and writes the header of one SEI message in a buffer the caller supplies. The payload type
 * and payload size are each coded as a run of 0xFF bytes plus one final byte, and the payload
 * follows. The derived class adds a fixed prefix after that header, a four-byte identifier and a
 * 32-bit tag. Its payload accessors skip the prefix, so its payload length is the coded size minus
 * the prefix. Parse and write return the header length in bytes or a negative Packet error.
 */
#include "codec/h264/PacketSEI.h"

#include "rtp/RtpBytes.h"

namespace {

// Far beyond any SEI message that fits a packet, and low enough that the
// header and payload lengths never overflow an int.
constexpr int kMaxCodedValue = 1 << 28;

// Bytes needed to code value: 254 takes 1, 255 takes 2 (FF 00), 510 takes 3 (FF FF 00).
int codingLength(int value) { return (value + 255) / 255; }

// Reads one 0xFF-run coding at pos; the value, or a negative packet code.
int readCoding(const uint8_t* buffer, int capacity, int& pos) {
    int value = 0;
    for (;;) {
        // Running out of buffer in the middle of a coding is reported as too small.
        if (pos >= capacity) return Packet::ERR_BUF_TOO_SMALL;
        const int b = buffer[pos++];
        value += b;
        if (b != 0xFF) return value;
        // The cap stops a long 0xFF run before value can overflow.
        if (value > kMaxCodedValue) return Packet::ERR_MALFORMED;
    }
}

// Writes value / 255 bytes of 0xFF, then value mod 255; 300 becomes FF 2D. Returns false, with pos
// left where it stopped, when capacity runs out.
bool writeCoding(uint8_t* buffer, int capacity, int& pos, int value) {
    for (int k = value / 255; k > 0; --k) {
        if (pos >= capacity) return false;
        buffer[pos++] = 0xFF;
    }
    if (pos >= capacity) return false;
    buffer[pos++] = static_cast<uint8_t>(value % 255);
    return true;
}

}  // namespace

PacketSEI::PacketSEI(uint8_t* buffer, int capacity) : Packet(buffer, capacity) {}

uint32_t PacketSEI::getType() const { return TYPE_SEI; }

int PacketSEI::getHeaderLength() const { return codingLength(payloadType) + codingLength(payloadSize); }

bool PacketSEI::isValid() const {
    // Measured from the header, not from the remembered payload position,
    // which a subclass may move behind its own prefix.
    return payloadType >= 0 && payloadSize >= 0 &&
           static_cast<int64_t>(getHeaderLength()) + payloadSize <= capacity;
}

// Null when there is no buffer, when either field is unset (negative), or when the header alone
// exceeds capacity; whether the payload fits is not checked here.
uint8_t* PacketSEI::getPayload() const {
    if (!buffer || payloadType < 0 || payloadSize < 0 || getHeaderLength() > capacity) return nullptr;
    return buffer + getHeaderLength();
}

int PacketSEI::getPayloadLength() const { return payloadSize; }

// Clears both fields first, so a failed parse leaves the packet unset, which isValid and
// getPayload then refuse. length becomes header plus coded size without being checked against
// capacity.
int PacketSEI::parseHeader() {
    payloadType = -1;
    payloadSize = -1;
    if (capacity <= 0 || !buffer) return ERR_BUF_TOO_SMALL;
    int pos = 0;
    const int type = readCoding(buffer, capacity, pos);
    if (type < 0) return type;
    payloadType = type;
    const int size = readCoding(buffer, capacity, pos);
    if (size < 0) return size;
    payloadSize = size;
    length = pos + size;
    return pos;
}

// Refuses when header plus payload do not fit capacity, so the codings are never written partway
// for an oversized message.
int PacketSEI::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    if (capacity <= 0 || !buffer) return ERR_BUF_TOO_SMALL;
    int pos = 0;
    if (!writeCoding(buffer, capacity, pos, payloadType) || !writeCoding(buffer, capacity, pos, payloadSize))
        return ERR_BUF_TOO_SMALL;
    return pos;
}

// length follows the coded size, and the header may grow with it: n of 255 makes the size coding
// two bytes.
void PacketSEI::setPayloadLength(int n) {
    payloadSize = n;
    length = getHeaderLength() + n;
}

// --- PacketSEI_Vorlix ---

PacketSEI_Vorlix::PacketSEI_Vorlix(uint8_t* buffer, int capacity) : PacketSEI(buffer, capacity) {
    // The payload type is fixed here and checked again by isValid and parseHeader.
    payloadType = kPayloadType;
}

uint32_t PacketSEI_Vorlix::getType() const { return TYPE_SEI_VORLIX; }

bool PacketSEI_Vorlix::isValid() const {
    return PacketSEI::isValid() && payloadType == kPayloadType && payloadSize >= kPrefixLength;
}

// Skips the prefix; null when the prefix would run past capacity.
uint8_t* PacketSEI_Vorlix::getPayload() const {
    uint8_t* p = PacketSEI::getPayload();
    if (!p || p + kPrefixLength > buffer + capacity) return nullptr;
    return p + kPrefixLength;
}

int PacketSEI_Vorlix::getPayloadLength() const { return payloadSize - kPrefixLength; }

int PacketSEI_Vorlix::parseHeader() {
    const int header = PacketSEI::parseHeader();
    if (header < 0) return header;
    if (length < 1 + kPrefixLength) return ERR_BUF_TOO_SMALL;
    // Identifier and tag are read only where the buffer holds them.
    if (header + kPrefixLength > capacity) return ERR_BUF_TOO_SMALL;
    const uint8_t* p = buffer + header;
    if (payloadType != kPayloadType || p[0] != kIdentifier[0] || p[1] != kIdentifier[1] ||
        p[2] != kIdentifier[2] || p[3] != kIdentifier[3])
        return ERR_MALFORMED;
    // Reads the tag after the four identifier bytes; the returned offset points past the whole
    // prefix, where the caller's data starts.
    tag = rtpbytes::get32(p + 4);
    return header + kPrefixLength;
}

int PacketSEI_Vorlix::writeHeader() {
    const int header = PacketSEI::writeHeader();
    if (header < 0) return header;
    if (capacity <= 0 || header + kPrefixLength > capacity) return ERR_BUF_TOO_SMALL;
    uint8_t* p = buffer + header;
    for (int i = 0; i < 4; ++i) p[i] = kIdentifier[i];
    rtpbytes::put32(p + 4, tag);
    return header + kPrefixLength;
}

// Callers give the length of their own data; the coded size adds the prefix.
void PacketSEI_Vorlix::setPayloadLength(int n) { PacketSEI::setPayloadLength(n + kPrefixLength); }
