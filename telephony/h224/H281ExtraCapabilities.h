#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"

// One video source a terminal announces: octet 1 (source number in bits
// 4..7, MV/NRES/DRES in bits 2..0), for sources 6..15 a name of up to 16
// characters and its terminator, then the camera octet (P T Z F in bits
// 7..4). A count of 0 marks an invalid entry.
class H281VideoSourceCapability {
public:
    static constexpr int kMaxName = 16;
    static constexpr int kMaxOctets = 1 + kMaxName + 1 + 1;

    H281VideoSourceCapability() = default;
    // number 0..15, flags MV/NRES/DRES in bits 2..0, camera P/T/Z/F in bits
    // 7..4; the name is used for sources 6..15 only (empty when null).
    H281VideoSourceCapability(int number, int flags, int camera, const char* name = nullptr);

    // Reads one entry; its length, or 0 when the data cannot hold it.
    int parse(const uint8_t* data, int length);

    bool isValid() const { return m_count > 0; }
    int getOctetCount() const { return m_count; }
    const uint8_t* getOctets() const { return m_octets; }
    int getSourceNumber() const { return m_octets[0] >> 4; }
    int getFlags() const { return m_octets[0] & 0x07; }
    int getCamera() const { return m_count > 0 ? m_octets[m_count - 1] : 0; }
    UniStr getName() const;
    UniStr toString() const;

private:
    uint8_t m_octets[kMaxOctets] = {};
    int m_count = 0;
};

// The H.281 extra capabilities a terminal announces through the client
// management entity: the B flag, the number of presets and up to 16 video
// sources.
class H281ExtraCapabilities {
public:
    static constexpr int kMaxSources = 16;
    static constexpr int kMaxWireSize = 1 + kMaxSources * H281VideoSourceCapability::kMaxOctets;

    // False for empty data or an entry that runs past the data; the entries
    // read before it are kept.
    bool parse(const uint8_t* data, int length);
    // Octet 1 and every valid entry; the length, or -1 when capacity is too
    // small.
    int write(uint8_t* buffer, int capacity) const;
    UniStr toString() const;

    bool getBFlag() const { return m_bFlag; }
    void setBFlag(bool b) { m_bFlag = b; }
    int getPresetCount() const { return m_presets; }
    void setPresetCount(int n) { m_presets = n & 0x0F; }
    int getSourceCount() const { return m_sourceCount; }
    const H281VideoSourceCapability& getSource(int i) const { return m_sources[i]; }
    // False when 16 are already there.
    bool addSource(const H281VideoSourceCapability& source);

private:
    bool m_bFlag = false;
    int m_presets = 0;
    int m_sourceCount = 0;
    H281VideoSourceCapability m_sources[kMaxSources];
};
