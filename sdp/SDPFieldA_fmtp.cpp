/*
 * Keeps an fmtp attribute as a format and a parameter text. parse splits the value at its first
 * blank, and getValue joins the two again, so the line is always rebuilt from these fields when
 * written, with no acap prefix.
 */
#include "sdp/SDPFieldA_fmtp.h"

#include "base/strings/UniStrBuf.h"
#include "sdp/SDPTokens.h"

SDPFieldA_fmtp::SDPFieldA_fmtp(int mediaIndex) : SDPFieldA(mediaIndex, SDPATTR_FMTP) {
    m_name = "fmtp";
    m_hasValue = true;
}

SDPFieldA_fmtp::~SDPFieldA_fmtp() = default;

UniStr SDPFieldA_fmtp::getValue() const {
    UniStrBuf out;
    out.append(m_format);
    // Without parameters the value is the format alone, with no trailing blank.
    if (!m_params.isEmpty()) {
        out.append(' ');
        out.append(m_params);
    }
    return UniStr(out);
}

UniStr SDPFieldA_fmtp::getValueText() const {
    UniStrBuf out;
    out.append(m_name);
    out.append(':');
    out.append(getValue());
    return UniStr(out);
}

SDPField* SDPFieldA_fmtp::clone() const {
    auto* copy = new SDPFieldA_fmtp(m_mediaIndex);
    copyTo(copy);
    return copy;
}

bool SDPFieldA_fmtp::parse(const UniStrAbstract& text) {
    SDPFieldA::parse(text);
    std::string_view v = m_attrValue.view();
    size_t blank = v.find(' ');
    if (blank == std::string_view::npos) {
        m_format = m_attrValue;
        return true;
    }
    // Only the first blank splits, so later blanks stay in the parameters: "96 a=1; b=2" gives
    // format "96" and parameters "a=1; b=2".
    m_format = sdptext::str(v.substr(0, blank));
    m_params = sdptext::str(v.substr(blank + 1));
    return true;
}

void SDPFieldA_fmtp::copyTo(SDPField* other) const {
    if (auto* f = dynamic_cast<SDPFieldA_fmtp*>(other); f && f != this) {
        f->m_format = m_format;
        f->m_params = m_params;
    }
    SDPFieldA::copyTo(other);
}

UniStr SDPFieldA_fmtp::getFormat() const { return m_format; }
void SDPFieldA_fmtp::setFormat(const UniStrAbstract& format) { m_format = format; }
void SDPFieldA_fmtp::setFormat(const char* format) { setFormat(UniStr(format)); }
UniStr SDPFieldA_fmtp::getParams() const { return m_params; }
void SDPFieldA_fmtp::setParams(const UniStrAbstract& params) { m_params = params; }
void SDPFieldA_fmtp::setParams(const char* params) { setParams(UniStr(params)); }
