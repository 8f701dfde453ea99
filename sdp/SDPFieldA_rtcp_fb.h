/*
 * Declares the rtcp-fb attribute line with its format or "*", feedback type and optional
 * parameters kept as separate strings. Unlike those of the rtpmap and fmtp lines, its accessors
 * are not virtual.
 */
#pragma once

#include "sdp/SDPFieldA.h"

// a=rtcp-fb:<format or *> <type>[ <parameters>].
class SDPFieldA_rtcp_fb : public SDPFieldA {
public:
    explicit SDPFieldA_rtcp_fb(int mediaIndex = 0);
    ~SDPFieldA_rtcp_fb() override;

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& text) override;
    void copyTo(SDPField* other) const override;
    // Rebuilt from the fields; no trailing blank without parameters.
    UniStr getValue() const override;

    UniStr getFormat() const;
    void setFormat(const UniStrAbstract& format);
    void setFormat(const char* format);
    UniStr getFeedbackType() const;
    void setFeedbackType(const UniStrAbstract& type);
    void setFeedbackType(const char* type);
    UniStr getParams() const;
    void setParams(const UniStrAbstract& params);
    void setParams(const char* params);

private:
    UniStr m_format;
    UniStr m_feedbackType;
    UniStr m_params;
};
