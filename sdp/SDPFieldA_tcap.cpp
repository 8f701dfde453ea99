/*
 * Keeps a tcap attribute as a first capability number plus an ordered protocol list, where the
 * protocol at position i has number first + i. parse and setFirstNumber set the last number to
 * first + count - 1, or to -1 when there is no protocol or the first is negative. addProtocol
 * extends the last number by one. clone goes through copyTo, so the base fields are copied too.
 */
#include "sdp/SDPFieldA_tcap.h"

#include <climits>

#include "base/strings/UniStrBuf.h"
#include "sdp/SDPTokens.h"

SDPFieldA_tcap::SDPFieldA_tcap(int mediaIndex) : SDPFieldA(mediaIndex, SDPATTR_TCAP) {
    m_name = "tcap";
    m_hasValue = true;
}

SDPFieldA_tcap::~SDPFieldA_tcap() = default;

UniStr SDPFieldA_tcap::getValueText() const {
    UniStrBuf out;
    out.append(m_name);
    out.append(':');
    out.append(static_cast<int>(m_first));
    for (int i = 0; i < m_protocols.size(); ++i) {
        out.append(' ');
        out.append(*m_protocols.getPtr(i));
    }
    return UniStr(out);
}

SDPField* SDPFieldA_tcap::clone() const {
    auto* copy = new SDPFieldA_tcap(m_mediaIndex);
    copyTo(copy);
    return copy;
}

bool SDPFieldA_tcap::parse(const UniStrAbstract& text) {
    SDPFieldA::parse(text);
    m_protocols.removeAll();
    std::string_view v = m_attrValue.view();
    size_t blank = v.find(' ');
    int64_t first = 0;
    // The value is split at its first blank: "1 RTP/AVP RTP/SAVP" gives first number 1 and
    // protocols RTP/AVP and RTP/SAVP, so last is 2. Without a blank, or with a first part that
    // readDigits rejects, no protocol is read and the check below fails.
    if (blank != std::string_view::npos && readDigits(v.substr(0, blank), 0, INT_MAX, first)) {
        // Runs of blanks separate like one blank: no empty protocols.
        sdptext::forEachToken(v.substr(blank + 1), " ", [&](std::string_view t) {
            m_protocols.add(sdptext::str(t));
            return true;
        });
    }
    // first is 64-bit, so the sum cannot overflow: first INT_MAX with two protocols gives INT_MAX
    // + 1 and is refused.
    if (m_protocols.size() == 0 || first + m_protocols.size() - 1 > INT_MAX) {
        m_protocols.removeAll();
        m_first = -1;
        m_last = -1;
        return false;
    }
    m_first = static_cast<int32_t>(first);
    m_last = static_cast<int32_t>(first + m_protocols.size() - 1);
    return true;
}

void SDPFieldA_tcap::copyTo(SDPField* other) const {
    // The self check skips copying onto itself; the base fields are copied in either case.
    if (auto* t = dynamic_cast<SDPFieldA_tcap*>(other); t && t != this) {
        t->m_first = m_first;
        t->m_last = m_last;
        t->m_protocols = m_protocols;
    }
    SDPFieldA::copyTo(other);
}

bool SDPFieldA_tcap::acceptsAcap() const { return false; }

int SDPFieldA_tcap::getFirstNumber() const { return m_first; }
int SDPFieldA_tcap::getLastNumber() const { return m_last; }

void SDPFieldA_tcap::setFirstNumber(int number) {
    m_first = number;
    // Example: first 10 with three protocols gives last 12.
    m_last = number < 0 || m_protocols.size() == 0 ? -1 : number + m_protocols.size() - 1;
}

int SDPFieldA_tcap::getProtocolCount() const { return m_protocols.size(); }
UniStr SDPFieldA_tcap::getProtocol(int index) const { return m_protocols.get(index); }

bool SDPFieldA_tcap::addProtocol(const UniStrAbstract& name) {
    // The 64-bit sum keeps the new last number, first + old count, below INT_MAX.
    if (m_first < 0 || m_first + static_cast<int64_t>(m_protocols.size()) >= INT_MAX) return false;
    m_protocols.add(name);
    m_last = m_first + m_protocols.size() - 1;
    return true;
}

bool SDPFieldA_tcap::addProtocol(const char* name) { return addProtocol(UniStr(name)); }

int SDPFieldA_tcap::findProtocol(const UniStrAbstract& name) const {
    // Returns the number of the first match, not its position: first 5 with a match at position 1
    // gives 6.
    for (int i = 0; i < m_protocols.size(); ++i)
        if (sdptext::equalsIgnoreCase(m_protocols.getPtr(i)->view(), name.view())) return m_first + i;
    return -1;
}

int SDPFieldA_tcap::findProtocol(const char* name) const { return findProtocol(UniStr(name)); }
