/*
 * Keeps an rtcp-fb attribute as format, feedback type and parameter text. parse splits the value
 * on blanks and getValue rebuilds it from the three fields. getValueText puts the acap prefix in
 * front, so the line can also be written as an acap capability.
 */
#include "sdp/SDPFieldA_rtcp_fb.h"

#include "base/strings/UniStrBuf.h"
#include "sdp/SDPTokens.h"

SDPFieldA_rtcp_fb::SDPFieldA_rtcp_fb(int mediaIndex) : SDPFieldA(mediaIndex, SDPATTR_RTCP_FB) {
    m_name = "rtcp-fb";
    m_hasValue = true;
}

SDPFieldA_rtcp_fb::~SDPFieldA_rtcp_fb() = default;

UniStr SDPFieldA_rtcp_fb::getValue() const {
    UniStrBuf out;
    out.append(m_format);
    out.append(' ');
    out.append(m_feedbackType);
    if (!m_params.isEmpty()) {
        out.append(' ');
        out.append(m_params);
    }
    return UniStr(out);
}

UniStr SDPFieldA_rtcp_fb::getValueText() const {
    UniStrBuf out;
    out.append(acapPrefix());
    out.append(m_name);
    out.append(':');
    out.append(getValue());
    return UniStr(out);
}

SDPField* SDPFieldA_rtcp_fb::clone() const {
    auto* copy = new SDPFieldA_rtcp_fb(m_mediaIndex);
    copyTo(copy);
    return copy;
}

bool SDPFieldA_rtcp_fb::parse(const UniStrAbstract& text) {
    SDPFieldA::parse(text);
    std::string_view first, second;
    UniStrBuf params;
    int n = 0;
    // The first token is the format and the second the feedback type; every later token is added
    // to the parameters with one blank between them. "96 ccm fir" gives "96", "ccm" and "fir".
    sdptext::forEachToken(m_attrValue.view(), " ", [&](std::string_view t) {
        if (n == 0) {
            first = t;
        } else if (n == 1) {
            second = t;
        } else {
            if (!params.isEmpty()) params.append(' ');
            params.append(t);
        }
        ++n;
        return true;
    });
    // A value with fewer than two tokens leaves all three fields as they were, yet parse still
    // returns true.
    if (n >= 2) {
        m_format = sdptext::str(first);
        m_feedbackType = sdptext::str(second);
        m_params = params;
    }
    return true;
}

void SDPFieldA_rtcp_fb::copyTo(SDPField* other) const {
    if (auto* f = dynamic_cast<SDPFieldA_rtcp_fb*>(other); f && f != this) {
        f->m_format = m_format;
        f->m_feedbackType = m_feedbackType;
        f->m_params = m_params;
    }
    SDPFieldA::copyTo(other);
}

UniStr SDPFieldA_rtcp_fb::getFormat() const { return m_format; }
void SDPFieldA_rtcp_fb::setFormat(const UniStrAbstract& format) { m_format = format; }
void SDPFieldA_rtcp_fb::setFormat(const char* format) { setFormat(UniStr(format)); }
UniStr SDPFieldA_rtcp_fb::getFeedbackType() const { return m_feedbackType; }
void SDPFieldA_rtcp_fb::setFeedbackType(const UniStrAbstract& type) { m_feedbackType = type; }
void SDPFieldA_rtcp_fb::setFeedbackType(const char* type) { setFeedbackType(UniStr(type)); }
UniStr SDPFieldA_rtcp_fb::getParams() const { return m_params; }
void SDPFieldA_rtcp_fb::setParams(const UniStrAbstract& params) { m_params = params; }
void SDPFieldA_rtcp_fb::setParams(const char* params) { setParams(UniStr(params)); }
