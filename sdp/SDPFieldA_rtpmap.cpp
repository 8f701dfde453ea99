/*
 * Keeps an rtpmap attribute as payload type, encoding name, clock rate and encoding parameters.
 * parse splits the value at its first blank and then on slashes. rtpmapValue rebuilds the text,
 * leaving out each part that is empty and a rate of -1. fillFromCapability fills the same fields
 * from a Capability instead of from text.
 */
#include "sdp/SDPFieldA_rtpmap.h"

#include <climits>

#include "base/strings/UniStrBuf.h"
#include "sdp/SDPTokens.h"
#include "telephony/capabilities/Capability.h"

SDPFieldA_rtpmap::SDPFieldA_rtpmap(int mediaIndex) : SDPFieldA(mediaIndex, SDPATTR_RTPMAP) {
    m_name = "rtpmap";
    m_hasValue = true;
}

SDPFieldA_rtpmap::~SDPFieldA_rtpmap() = default;

// "97", "opus", 48000 and "2" give "97 opus/48000/2"; with rate -1 and no parameters the result is
// "97 opus".
UniStr SDPFieldA_rtpmap::rtpmapValue() const {
    UniStrBuf out;
    out.append(m_payloadType);
    if (!m_encodingName.isEmpty()) {
        out.append(' ');
        out.append(m_encodingName);
    }
    if (m_clockRate != -1) {
        out.append('/');
        out.append(static_cast<int>(m_clockRate));
    }
    if (!m_encodingParams.isEmpty()) {
        out.append('/');
        out.append(m_encodingParams);
    }
    return UniStr(out);
}

UniStr SDPFieldA_rtpmap::getValueText() const {
    UniStrBuf out;
    out.append(m_name);
    out.append(':');
    out.append(rtpmapValue());
    return UniStr(out);
}

SDPField* SDPFieldA_rtpmap::clone() const {
    auto* copy = new SDPFieldA_rtpmap(m_mediaIndex);
    copyTo(copy);
    return copy;
}

bool SDPFieldA_rtpmap::parse(const UniStrAbstract& text) {
    SDPFieldA::parse(text);
    std::string_view v = m_attrValue.view();
    size_t blank = v.find(' ');
    // With no blank only the payload type is set; the other fields are not touched.
    if (blank == std::string_view::npos) {
        m_payloadType = m_attrValue;
        return true;
    }
    m_payloadType = sdptext::str(v.substr(0, blank));
    std::string_view rest = v.substr(blank + 1);
    std::string_view t[3];
    int n = 0;
    // The walk stops once three tokens are held, so t never overruns; tokens that are missing stay
    // empty views.
    sdptext::forEachToken(rest, "/", [&](std::string_view tok) {
        t[n++] = tok;
        return n < 3;
    });
    m_encodingName = sdptext::str(t[0]);
    // A missing or malformed rate reads as -1, and 0 also becomes -1 so that it is not written; "0
    // PCMU/8000" gives rate 8000.
    int64_t rate = readNumber(t[1], 1, INT_MAX, -1);
    m_clockRate = static_cast<int32_t>(rate == 0 ? -1 : rate);
    m_encodingParams = sdptext::str(t[2]);
    return true;
}

void SDPFieldA_rtpmap::copyTo(SDPField* other) const {
    if (auto* r = dynamic_cast<SDPFieldA_rtpmap*>(other); r && r != this) {
        r->m_payloadType = m_payloadType;
        r->m_encodingName = m_encodingName;
        r->m_clockRate = m_clockRate;
        r->m_encodingParams = m_encodingParams;
    }
    SDPFieldA::copyTo(other);
}

bool SDPFieldA_rtpmap::fillFromCapability(const Capability* cap) {
    if (cap == nullptr) return false;
    m_payloadType = UniStr::valueOf(cap->getPayloadType());
    m_encodingName = cap->getEncodingName();
    // A clock rate field of 0 or below falls back to the capability's default clock rate.
    m_clockRate = cap->getClockRateField() > 0 ? cap->getClockRateField() : cap->getDefaultClockRate();
    m_encodingParams = UniStr();
    return true;
}

UniStr SDPFieldA_rtpmap::getPayloadType() const { return m_payloadType; }
void SDPFieldA_rtpmap::setPayloadType(const UniStrAbstract& pt) { m_payloadType = pt; }
void SDPFieldA_rtpmap::setPayloadType(const char* pt) { setPayloadType(UniStr(pt)); }
UniStr SDPFieldA_rtpmap::getEncodingName() const { return m_encodingName; }
void SDPFieldA_rtpmap::setEncodingName(const UniStrAbstract& name) { m_encodingName = name; }
void SDPFieldA_rtpmap::setEncodingName(const char* name) { setEncodingName(UniStr(name)); }
int SDPFieldA_rtpmap::getClockRate() const { return m_clockRate; }
void SDPFieldA_rtpmap::setClockRate(int rate) { m_clockRate = rate; }
UniStr SDPFieldA_rtpmap::getEncodingParams() const { return m_encodingParams; }
void SDPFieldA_rtpmap::setEncodingParams(const UniStrAbstract& params) { m_encodingParams = params; }
void SDPFieldA_rtpmap::setEncodingParams(const char* params) { setEncodingParams(UniStr(params)); }

bool SDPFieldA_rtpmap::isExperimental() const {
    // Compares ignoring case, so "X-Foo" counts as experimental.
    return sdptext::startsWithIgnoreCase(m_encodingName.view(), "x-");
}
