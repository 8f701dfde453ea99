/*
 * Formats and checks H.224 client IDs and received segments. parse reads a variable-length ID
 * whose size follows from its first octet, and the segment checks decide whether a received frame
 * is long and well-formed enough for the header's offset getters to read.
 */
#include "telephony/h224/H224Segment.h"

#include <cstdio>
#include <cstring>
#include <string>

// The length still follows the low seven bits, so 0x81 is standard client 1 with the
// extra-capabilities bit, one octet long.
H224ClientID::H224ClientID(uint8_t octet) {
    m_octets[0] = octet;
    m_length = lengthFor(octet);
}

int H224ClientID::parse(const uint8_t* data, int length) {
    if (!data || length < 1) return 0;
    const int n = lengthFor(data[0]);
    if (n > length) return 0;
    // The octets are zero-filled first so that a shorter ID keeps no octets of an earlier one. On
    // failure the object is left unchanged.
    std::memset(m_octets, 0, sizeof m_octets);
    std::memcpy(m_octets, data, n);
    m_length = n;
    return n;
}

UniStr H224ClientID::toString(bool withName) const {
    char text[48];
    const int c = getClient();
    if (c == NON_STANDARD) {
        std::snprintf(text, sizeof text, "NST_%02x%02x_%02x%02x_%02x", m_octets[1], m_octets[2], m_octets[3],
                      m_octets[4], m_octets[5]);
    } else if (c == EXTENDED) {
        std::snprintf(text, sizeof text, "EXT_%02x", m_octets[1]);
    } else {
        static const char* const kNames[] = {"=CME", "=H281", "=T140"};
        // Names exist only for clients 0 to 2; other clients show just the number.
        std::snprintf(text, sizeof text, "STD_%02x%s", c, (withName && c <= 2) ? kNames[c] : "");
    }
    std::string t = text;
    if (hasExtraCapabilities()) t += " (XC)";
    return UniStr(t.c_str());
}

// The first test makes the client ID octet part of the frame; the second adds the ID, the segment
// octet and the two check octets. A standard client needs at least 11 octets and a non-standard
// one 16.
bool H224Segment::isComplete() const {
    return length >= kClientIdOffset + 1 && length >= kClientIdOffset + getClientIdLength() + 1 + kFcsSize;
}

bool H224Segment::hasValidHeader() const {
    // The mask 0xE3 ignores bits 2 to 4 of the second octet, so the 0x71 that send writes passes.
    return length >= 3 && bytes[0] == 0x00 && (bytes[1] & 0xE3) == 0x61 && bytes[2] == 0x03;
}

UniStr H224Segment::toString() const {
    // Only checked frames are formatted. DTA and STA are bytes 3-4 and 5-6, each read big-endian.
    if (!isComplete() || !hasValidHeader()) return UniStr("[INVALID]");
    const char* kind = isBegin() ? (isEnd() ? "_BEG_END" : "_BEG") : (isEnd() ? "_END" : "_CON");
    char head[96];
    std::snprintf(head, sizeof head, "SEGN=%d%s PRI=%s DTA=0x%04x STA=0x%04x CID=0x", getSegmentNumber(), kind,
                  (bytes[1] & 0x10) ? "HI" : "LO", (bytes[3] << 8) | bytes[4], (bytes[5] << 8) | bytes[6]);
    std::string t = head;
    for (int i = 0; i < getClientIdLength(); ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", bytes[kClientIdOffset + i]);
        t += h;
    }
    t += " CDataSize=" + std::to_string(getDataSize());
    return UniStr(t.c_str());
}
