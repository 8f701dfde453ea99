#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"

// An H.224 client ID: 1 octet for a standard client, 2 for an extended one
// (0x7E), 6 for a non-standard one (0x7F, country, manufacturer, client).
// Bit 7 of octet 1 announces extra capabilities.
class H224ClientID {
public:
    static constexpr uint8_t CME = 0x00;
    static constexpr uint8_t H281 = 0x01;
    static constexpr uint8_t T140 = 0x02;
    static constexpr uint8_t EXTENDED = 0x7E;
    static constexpr uint8_t NON_STANDARD = 0x7F;
    static constexpr uint8_t XC = 0x80;
    static constexpr int kMaxLength = 6;

    H224ClientID() = default;
    // A standard client (octet 1 as given).
    H224ClientID(uint8_t octet);  // NOLINT(google-explicit-constructor): reads as a client number
    ~H224ClientID() = default;

    // The length a client ID starting with this octet has.
    static int lengthFor(uint8_t first) {
        const int c = first & 0x7F;
        return c == NON_STANDARD ? 6 : c == EXTENDED ? 2 : 1;
    }
    // Reads one ID; its length, or 0 when the data cannot hold it.
    int parse(const uint8_t* data, int length);

    int getLength() const { return m_length; }
    const uint8_t* getOctets() const { return m_octets; }
    int getClient() const { return m_octets[0] & 0x7F; }
    bool isStandard() const { return m_length == 1; }
    bool hasExtraCapabilities() const { return (m_octets[0] & XC) != 0; }
    // "STD_01=H281 (XC)", "EXT_05", "NST_0102_0304_05"; names only when asked.
    UniStr toString(bool withName = true) const;

private:
    uint8_t m_octets[kMaxLength] = {};
    int m_length = 1;
};

// One received H.224 frame: address, control, terminal addresses, client
// ID, segment octet, client data and the two check octets. In plain mode
// the length counts the check octets although none were carried.
class H224Segment {
public:
    static constexpr int kMaxSize = 2048;
    static constexpr int kFcsSize = 2;
    static constexpr int kClientIdOffset = 7;

    ~H224Segment() = default;

    uint8_t bytes[kMaxSize] = {};
    int length = 0;

    // Address, control and the full client ID and segment octet are there.
    bool isComplete() const;
    // Address 0x00, (octet 2 & 0xE3) 0x61, control 0x03.
    bool hasValidHeader() const;
    int getClientIdLength() const { return H224ClientID::lengthFor(bytes[kClientIdOffset]); }
    uint8_t getSegmentOctet() const { return bytes[kClientIdOffset + getClientIdLength()]; }
    bool isBegin() const { return (getSegmentOctet() & 0x40) != 0; }
    bool isEnd() const { return (getSegmentOctet() & 0x80) != 0; }
    int getSegmentNumber() const { return getSegmentOctet() & 0x0F; }
    const uint8_t* getData() const { return bytes + kClientIdOffset + getClientIdLength() + 1; }
    int getDataSize() const { return length - getClientIdLength() - 10; }
    UniStr toString() const;
};
