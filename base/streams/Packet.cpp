/*
 * Packet is a raw-byte view over a caller's buffer with an empty header; subclasses override
 * getPayload, getPayloadLength, parseHeader and writeHeader. parse remembers the payload address
 * after reading the header, and compose can memmove the payload to the address the current header
 * implies before writing that header. PacketApp reads and writes a fixed 16-byte big-endian header
 * and is valid only while its magic matches. Two static lookups turn type and error codes into
 * names.
 */
#include "base/streams/Packet.h"

#include <cstring>

// payloadPosition starts at buffer, which is where the base class puts its payload since it has no
// header.
Packet::Packet(uint8_t* buf, int len)
    : buffer(buf), capacity(len), length(len), payloadPosition(buf) {}

Packet::~Packet() = default;

uint32_t Packet::getType() const { return TYPE_RAWBYTES; }
bool Packet::isValid() const { return true; }
uint8_t* Packet::getPayload() const { return buffer; }
int Packet::getPayloadLength() const { return length; }
int Packet::parseHeader() { return 0; }
int Packet::writeHeader() { return isValid() ? 0 : ERR_INVALID; }

int Packet::parse() {
    const int r = parseHeader();
    // Only a successful parse moves payloadPosition; a failed one leaves the earlier address.
    if (r >= 0) payloadPosition = getPayload();
    return r;
}

int Packet::compose(bool movePayload) {
    if (movePayload) {
        uint8_t* target = getPayload();
        const int n = getPayloadLength();
        // Nothing moves when the payload has no address, no bytes, or is already where the header
        // puts it.
        if (target && target != payloadPosition && n >= 1) {
            // Both areas must lie inside the buffer, or the move would
            // overrun it.
            const auto inside = [this, n](const uint8_t* p) {
                // Example: capacity 100 and n 80 accept buffer+16 (96 <= 100) but reject buffer+24
                // (104 > 100).
                return buffer && payloadPosition && p >= buffer &&
                       static_cast<long long>(p - buffer) + n <= capacity;
            };
            if (!inside(target) || !inside(payloadPosition)) return ERR_BUF_TOO_SMALL;
            // memmove, since the old and new ranges overlap whenever the header changes size by
            // less than the payload length, e.g. a 12-byte header growing to 16 with 100 payload
            // bytes.
            std::memmove(target, payloadPosition, static_cast<size_t>(n));
            payloadPosition = target;
        }
    }
    // The header is written even without movePayload; the result is writeHeader's.
    return writeHeader();
}

const char* Packet::getTypeName(uint32_t code) {
    switch (code) {
        case TYPE_SEI: return "SEI";
        case TYPE_SEI_VORLIX: return "SEI_VORLIX";
        case TYPE_APP: return "APP";
        case TYPE_ZID: return "ZID";
        case TYPE_RTCP: return "RTCP";
        case TYPE_RTCP_SR: return "RTCP_SR";
        case TYPE_RTCP_RR: return "RTCP_RR";
        case TYPE_RTCP_APP: return "RTCP_APP";
        case TYPE_RTCP_BYE: return "RTCP_BYE";
        case TYPE_RTCP_SDES: return "RTCP_SDES";
        case TYPE_RTCP_FB: return "RTCP_FB";
        case TYPE_RTCP_APP_CALLINFO: return "RTCP_APP_CALLINFO";
        case TYPE_RTCP_FB_FIR: return "RTCP_FB_FIR";
        case TYPE_RTCP_APP_KX: return "RTCP_APP_KX";
        case TYPE_RTCP_FB_NACK: return "RTCP_FB_NACK";
        case TYPE_RTCP_FB_PLI: return "RTCP_FB_PLI";
        case TYPE_RTCP_APP_KX_FEC: return "RTCP_APP_KX_FEC";
        case TYPE_RTCP_FB_TMMBR: return "RTCP_FB_TMMBR";
        case TYPE_RTCP_APP_KX_LPRTX: return "RTCP_APP_KX_LPRTX";
        case TYPE_RTCP_FB_VAVA: return "RTCP_FB_VAVA";
        case TYPE_RTCP_FB_VSR: return "RTCP_FB_VSR";
        case TYPE_RTP: return "RTP";
        case TYPE_RTP_FEC: return "RTP_FEC";
        case TYPE_MPEG_PES: return "MPEG_PES";
        case TYPE_MPEG_TS: return "MPEG_TS";
        case TYPE_RAWBYTES: return "RAWBYTES";
        default: return "???";
    }
}

const char* Packet::getErrorName(int code) {
    switch (code) {
        case ERR_INVALID: return "INVALID";
        case ERR_MALFORMED: return "MALFORMED";
        case ERR_BUF_TOO_SMALL: return "BUF_TOO_SMALL";
        default: return "???";
    }
}

// --- PacketApp ---

namespace {
const uint8_t kAppMagic[4] = {0x7F, 'A', 'P', 'P'};

// Most significant byte first: bytes 00 00 01 02 give 258.
uint32_t getBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void putBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
}  // namespace

PacketApp::PacketApp(uint8_t* buf, int len) : Packet(buf, len) {
    std::memcpy(magic, kAppMagic, sizeof magic);
}

uint32_t PacketApp::getType() const { return TYPE_APP; }

// parseHeader overwrites magic from the buffer, so a buffer with other leading bytes makes
// writeHeader fail with ERR_INVALID.
bool PacketApp::isValid() const { return std::memcmp(magic, kAppMagic, sizeof magic) == 0; }

uint8_t* PacketApp::getPayload() const {
    // The payload starts at offset 16 whenever the capacity holds a header, even if length is
    // shorter.
    return (capacity < HEADER_SIZE || !buffer) ? nullptr : buffer + HEADER_SIZE;
}

// Negative when length is below 16; compose then moves nothing because it needs at least one byte.
int PacketApp::getPayloadLength() const { return length - HEADER_SIZE; }

// Returns 16 on success; the magic is copied but not checked here, so validity is left to isValid.
int PacketApp::parseHeader() {
    if (length < HEADER_SIZE || !buffer) return ERR_BUF_TOO_SMALL;
    std::memcpy(magic, buffer, 4);
    ident = getBE32(buffer + 4);
    code = getBE32(buffer + 8);
    flags = buffer[12];
    // Bytes 13 to 15 form the 24-bit subtype, high byte first.
    subtype = (uint32_t(buffer[13]) << 16) | (uint32_t(buffer[14]) << 8) | buffer[15];
    return HEADER_SIZE;
}

int PacketApp::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    if (capacity < HEADER_SIZE || !buffer) return ERR_BUF_TOO_SMALL;
    std::memcpy(buffer, magic, 4);
    putBE32(buffer + 4, ident);
    putBE32(buffer + 8, code);
    buffer[12] = flags;
    // Only the low 24 bits of subtype are written; higher bits are dropped.
    buffer[13] = uint8_t(subtype >> 16);
    buffer[14] = uint8_t(subtype >> 8);
    buffer[15] = uint8_t(subtype);
    return HEADER_SIZE;
}
