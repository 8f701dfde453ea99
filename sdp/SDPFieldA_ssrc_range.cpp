/*
 * Keeps an x-ssrc-range attribute as two unsigned 32-bit SSRC bounds. parse accepts "first-last"
 * or "first - last" and fails on anything else, while getValueText always writes the compact form.
 */
#include "sdp/SDPFieldA_ssrc_range.h"

#include "base/strings/UniStrBuf.h"
#include "sdp/SDPTokens.h"

SDPFieldA_ssrc_range::SDPFieldA_ssrc_range(int mediaIndex) : SDPFieldA(mediaIndex, SDPATTR_SSRC_RANGE) {
    m_name = "x-ssrc-range";
    m_hasValue = true;
}

SDPFieldA_ssrc_range::~SDPFieldA_ssrc_range() = default;

UniStr SDPFieldA_ssrc_range::getValueText() const {
    UniStrBuf out;
    // The attribute name comes from this literal, not from m_name.
    out.appendFormatUncapped("x-ssrc-range:%u-%u", m_first, m_last);
    return UniStr(out);
}

SDPField* SDPFieldA_ssrc_range::clone() const {
    auto* copy = new SDPFieldA_ssrc_range(m_mediaIndex);
    copyTo(copy);
    return copy;
}

bool SDPFieldA_ssrc_range::parse(const UniStrAbstract& text) {
    SDPFieldA::parse(text);
    std::string_view v = m_attrValue.view();
    // "first-last" as we write it, or "first - last" with blanks.
    std::string_view firstText, lastText;
    int n = sdptext::countTokens(v, " ");
    // With three blank-separated tokens the first and third are the bounds; the middle token is
    // not checked.
    if (n == 3) {
        firstText = sdptext::token(v, " ", 0);
        lastText = sdptext::token(v, " ", 2);
    } else if (n == 1) {
        std::string_view t = sdptext::token(v, " ", 0);
        size_t dash = t.find('-');
        // A single token needs a dash: "100-200" gives 100 and 200, and "100" fails.
        if (dash == std::string_view::npos) return false;
        firstText = t.substr(0, dash);
        lastText = t.substr(dash + 1);
    } else {
        return false;
    }
    int64_t first = 0, last = 0;
    // Each bound must read as a number from 0 to UINT32_MAX; m_first is stored before the last
    // bound is read.
    if (!readDigits(firstText, 0, UINT32_MAX, first)) return false;
    m_first = static_cast<uint32_t>(first);
    if (!readDigits(lastText, 0, UINT32_MAX, last)) return false;
    m_last = static_cast<uint32_t>(last);
    return true;
}

void SDPFieldA_ssrc_range::copyTo(SDPField* other) const {
    if (auto* r = dynamic_cast<SDPFieldA_ssrc_range*>(other); r && r != this) {
        r->m_first = m_first;
        r->m_last = m_last;
    }
    SDPFieldA::copyTo(other);
}

uint32_t SDPFieldA_ssrc_range::getFirst() const { return m_first; }
uint32_t SDPFieldA_ssrc_range::getLast() const { return m_last; }
void SDPFieldA_ssrc_range::setFirst(uint32_t ssrc) { m_first = ssrc; }
void SDPFieldA_ssrc_range::setLast(uint32_t ssrc) { m_last = ssrc; }
