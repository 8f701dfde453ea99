/*
 * Encodes and decodes H.281 extra capabilities: one octet holding the B flag (0x10) and a preset
 * count (low nibble), then video source entries. A source's first octet carries its number in the
 * high nibble and its flags in the low three bits. When that octet is 0x60 or more, a
 * zero-terminated name follows, and a camera octet ends every entry. Parsing and writing walk
 * these entries in order, up to kMaxSources.
 */
#include "telephony/h224/H281ExtraCapabilities.h"

#include <cstring>
#include <string>

// The number is cut to 4 bits and only the camera's high nibble is kept. For example, number 6,
// flags 0 and name "Doc" give 0x60, 'D', 'o', 'c', 0 and then the camera octet: 6 octets. Names
// longer than kMaxName are cut.
H281VideoSourceCapability::H281VideoSourceCapability(int number, int flags, int camera, const char* name) {
    m_octets[0] = static_cast<uint8_t>(((number & 0x0F) << 4) | (flags & 0x07));
    int n = 1;
    if (m_octets[0] >= 0x60) {
        const size_t len = name ? std::min<size_t>(std::strlen(name), kMaxName) : 0;
        std::memcpy(m_octets + 1, name, len);
        n += static_cast<int>(len);
        m_octets[n++] = 0;
    }
    m_octets[n++] = static_cast<uint8_t>(camera & 0xF0);
    m_count = n;
}

// A short entry is two octets. A named entry is the first octet, the name, the terminator and the
// camera octet, so n is name + 3 ("Doc" gives 6). m_count stays 0 on failure.
int H281VideoSourceCapability::parse(const uint8_t* data, int length) {
    m_count = 0;
    if (!data || length < 2) return 0;
    int n;
    if (data[0] < 0x60) {
        n = 2;
    } else {
        int name = 0;
        while (name < kMaxName && 1 + name < length && data[1 + name] != 0) ++name;
        n = name + 3;
        // The terminator and the camera octet must be there too.
        if (n > length) return 0;
    }
    std::memcpy(m_octets, data, n);
    m_count = n;
    return n;
}

UniStr H281VideoSourceCapability::getName() const {
    // Strips the first octet, the terminator and the camera octet. Two octets or fewer means the
    // entry has no name.
    if (m_count <= 2) return UniStr("");
    return UniStr(std::string(reinterpret_cast<const char*>(m_octets + 1), m_count - 3).c_str());
}

UniStr H281VideoSourceCapability::toString() const {
    if (!isValid()) return UniStr("[num=INVALID]");
    const int c = getCamera();
    const int f = getFlags();
    std::string t = "[num=" + std::to_string(getSourceNumber()) + " P=" + std::to_string((c >> 7) & 1) +
                    " T=" + std::to_string((c >> 6) & 1) + " Z=" + std::to_string((c >> 5) & 1) +
                    " F=" + std::to_string((c >> 4) & 1) + " MV=" + std::to_string((f >> 2) & 1) +
                    " NRES=" + std::to_string((f >> 1) & 1) + " DRES=" + std::to_string(f & 1) + "]";
    return UniStr(t.c_str());
}

// Sources past kMaxSources are refused with false.
bool H281ExtraCapabilities::addSource(const H281VideoSourceCapability& source) {
    if (m_sourceCount >= kMaxSources) return false;
    m_sources[m_sourceCount++] = source;
    return true;
}

// The count restarts at zero and counts only entries parsed whole. An unreadable entry returns
// false and keeps the earlier entries; data past kMaxSources is ignored and still returns true.
bool H281ExtraCapabilities::parse(const uint8_t* data, int length) {
    m_sourceCount = 0;
    if (!data || length < 1) return false;
    m_bFlag = (data[0] & 0x10) != 0;
    m_presets = data[0] & 0x0F;
    int at = 1;
    while (at < length && m_sourceCount < kMaxSources) {
        const int n = m_sources[m_sourceCount].parse(data + at, length - at);
        if (n == 0) return false;
        ++m_sourceCount;
        at += n;
    }
    return true;
}

// Returns the number of octets written, or -1 when the buffer cannot hold the first octet or a
// source. Invalid sources are skipped.
int H281ExtraCapabilities::write(uint8_t* buffer, int capacity) const {
    if (!buffer || capacity < 1) return -1;
    buffer[0] = static_cast<uint8_t>((m_bFlag ? 0x10 : 0) | (m_presets & 0x0F));
    int at = 1;
    for (int i = 0; i < m_sourceCount; ++i) {
        const H281VideoSourceCapability& s = m_sources[i];
        if (!s.isValid()) continue;
        if (at + s.getOctetCount() > capacity) return -1;
        std::memcpy(buffer + at, s.getOctets(), s.getOctetCount());
        at += s.getOctetCount();
    }
    return at;
}

UniStr H281ExtraCapabilities::toString() const {
    std::string t = "numpres=" + std::to_string(m_presets) + " B=" + std::to_string(m_bFlag ? 1 : 0) + " { ";
    for (int i = 0; i < m_sourceCount; ++i) {
        if (i) t += ", ";
        t += m_sources[i].toString().c_str();
    }
    t += " }";
    return UniStr(t.c_str());
}
