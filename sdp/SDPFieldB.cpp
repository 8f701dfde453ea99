/*
 * Holds a bandwidth line as a type text and a 32-bit number. parse splits the text at the colon,
 * getValueText joins the two again, and clone goes through copyTo so the base fields come along.
 */
#include "sdp/SDPFieldB.h"

#include <climits>

#include "base/strings/UniStrBuf.h"
#include "sdp/SDPTokens.h"

SDPFieldB::SDPFieldB(int mediaIndex) : SDPField(SDPFIELD_B, mediaIndex) {}

SDPFieldB::~SDPFieldB() = default;

UniStr SDPFieldB::getValueText() const {
    UniStrBuf out;
    out.append(m_bandwidthType);
    out.append(':');
    out.append(static_cast<int>(m_bandwidth));
    return UniStr(out);
}

SDPField* SDPFieldB::clone() const {
    auto* copy = new SDPFieldB(m_mediaIndex);
    copyTo(copy);
    return copy;
}

bool SDPFieldB::parse(const UniStrAbstract& text) {
    std::string_view v = text.view();
    // Runs of colons count as one separator: "AS:64" gives type "AS" and bandwidth 64, with the
    // number limited to 0..INT_MAX.
    m_bandwidthType = sdptext::str(sdptext::token(v, ":", 0));
    m_bandwidth = static_cast<int32_t>(readNumber(sdptext::token(v, ":", 1), 0, INT_MAX, 0));
    return true;
}

void SDPFieldB::copyTo(SDPField* other) const {
    // Copies only onto another SDPFieldB that is not this one; the base fields are copied in any
    // case.
    if (auto* b = dynamic_cast<SDPFieldB*>(other); b && b != this) {
        b->m_bandwidthType = m_bandwidthType;
        b->m_bandwidth = m_bandwidth;
    }
    SDPField::copyTo(other);
}

UniStr SDPFieldB::getBandwidthType() const { return m_bandwidthType; }
int SDPFieldB::getBandwidth() const { return m_bandwidth; }
void SDPFieldB::setBandwidthType(const UniStrAbstract& type) { m_bandwidthType = type; }
void SDPFieldB::setBandwidthType(const char* type) { setBandwidthType(UniStr(type)); }
void SDPFieldB::setBandwidth(int bandwidth) { m_bandwidth = bandwidth; }
