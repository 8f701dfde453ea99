/*
 * Models an a= line as a name, an optional value after the first colon and an optional acap index
 * prefix. parse splits the text into these fields, and getValueText rebuilds "acap:N name:value"
 * from them, so the written line comes from the fields rather than from the stored raw text. The
 * kind, set when the factory picks a class by getKindForName, is carried over by clone and copyTo.
 * Subclasses can refuse the prefix through acceptsAcap.
 */
#include "sdp/SDPFieldA.h"

#include <climits>

#include "base/strings/UniStrBuf.h"
#include "sdp/SDPTokens.h"

SDPFieldA::SDPFieldA(int mediaIndex, int kind) : SDPField(SDPFIELD_A, mediaIndex), m_kind(kind) {}

SDPFieldA::~SDPFieldA() = default;

// Matching ignores case; any other name, the empty one included, is SDPATTR_GENERIC.
int SDPFieldA::getKindForName(std::string_view name) {
    using sdptext::equalsIgnoreCase;
    if (equalsIgnoreCase(name, "rtpmap")) return SDPATTR_RTPMAP;
    if (equalsIgnoreCase(name, "fmtp")) return SDPATTR_FMTP;
    if (equalsIgnoreCase(name, "tcap")) return SDPATTR_TCAP;
    if (equalsIgnoreCase(name, "rtcp-fb")) return SDPATTR_RTCP_FB;
    if (equalsIgnoreCase(name, "rtcp-rsize")) return SDPATTR_RTCP_RSIZE;
    if (equalsIgnoreCase(name, "crypto")) return SDPATTR_CRYPTO;
    if (equalsIgnoreCase(name, "x-ssrc-range")) return SDPATTR_SSRC_RANGE;
    return SDPATTR_GENERIC;
}

UniStr SDPFieldA::acapPrefix() const {
    int index = getAcapIndex();
    // Index 0 means no prefix; index 3 gives "acap:3 ".
    if (index <= 0) return UniStr();
    UniStrBuf out;
    out.append("acap:");
    out.append(index);
    out.append(' ');
    return UniStr(out);
}

UniStr SDPFieldA::getValueText() const {
    UniStrBuf out;
    out.append(acapPrefix());
    out.append(m_name);
    // The flag keeps "foo:" apart from "foo": a colon with an empty value is written back.
    if (m_hasValue) {
        out.append(':');
        out.append(m_attrValue);
    }
    return UniStr(out);
}

SDPField* SDPFieldA::clone() const {
    auto* copy = new SDPFieldA(m_mediaIndex, m_kind);
    copyTo(copy);
    return copy;
}

bool SDPFieldA::parse(const UniStrAbstract& text) {
    std::string_view v = text.view();
    // Cleared first so that parsing again without a prefix drops an earlier index.
    m_acapIndex = 0;
    size_t colon = v.find(':');
    // The prefix must be exactly "acap" in lower case and be followed by a blank: "acap:2
    // rtpmap:96 opus/48000" gives index 2, name "rtpmap" and value "96 opus/48000", while "acap:5"
    // with no blank is left whole. A bad number, as in "acap:x foo", gives index 0.
    if (acceptsAcap() && colon != std::string_view::npos && v.substr(0, colon) == "acap") {
        size_t blank = v.find(' ', colon + 1);
        if (blank != std::string_view::npos) {
            setAcapIndex(static_cast<int>(readNumber(v.substr(colon + 1, blank - colon - 1), 0, INT_MAX, 0)));
            v = v.substr(blank + 1);
        }
    }
    // Only the first colon splits, so "fingerprint:sha-256 AB:CD" keeps "sha-256 AB:CD" as the
    // value.
    colon = v.find(':');
    if (colon == std::string_view::npos) {
        m_hasValue = false;
        m_name = sdptext::str(v);
    } else {
        m_hasValue = true;
        m_name = sdptext::str(v.substr(0, colon));
        m_attrValue = sdptext::str(v.substr(colon + 1));
    }
    return true;
}

void SDPFieldA::copyTo(SDPField* other) const {
    // A target that is not an attribute line gets only the common fields from the base copy below.
    if (auto* a = dynamic_cast<SDPFieldA*>(other); a && a != this) {
        a->m_kind = m_kind;
        a->m_hasValue = m_hasValue;
        a->m_name = m_name;
        a->m_attrValue = m_attrValue;
        a->m_acapIndex = m_acapIndex;
    }
    SDPField::copyTo(other);
}

int SDPFieldA::getKind() const { return m_kind; }
bool SDPFieldA::hasValue() const { return m_hasValue; }
UniStr SDPFieldA::getName() const { return m_name; }
void SDPFieldA::setName(const UniStrAbstract& name) { m_name = name; }
void SDPFieldA::setName(const char* name) { setName(UniStr(name)); }
UniStr SDPFieldA::getValue() const { return m_attrValue; }

void SDPFieldA::setValueText(const UniStrAbstract& value) {
    // An empty value clears the flag, so the line is written without a colon.
    m_attrValue = value;
    m_hasValue = !value.isEmpty();
}

void SDPFieldA::setValueText(const char* value) { setValueText(UniStr(value)); }
bool SDPFieldA::acceptsAcap() const { return true; }
// For a class that refuses the prefix the index reads as 0, whatever is stored.
int SDPFieldA::getAcapIndex() const { return acceptsAcap() ? m_acapIndex : 0; }
void SDPFieldA::setAcapIndex(int index) { m_acapIndex = index < 0 || !acceptsAcap() ? 0 : index; }
