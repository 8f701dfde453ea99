/*
 * Declares the fmtp attribute line, holding its format and parameter text as two strings that are
 * joined by one blank when written. Its getters and setters are virtual, so a subclass can replace
 * them.
 */
#pragma once

#include "sdp/SDPFieldA.h"

// a=fmtp:<format> <parameters>.
class SDPFieldA_fmtp : public SDPFieldA {
public:
    explicit SDPFieldA_fmtp(int mediaIndex = 0);
    ~SDPFieldA_fmtp() override;

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& text) override;
    void copyTo(SDPField* other) const override;
    // Rebuilt from the format and the parameters.
    UniStr getValue() const override;

    virtual UniStr getFormat() const;
    virtual void setFormat(const UniStrAbstract& format);
    virtual void setFormat(const char* format);
    virtual UniStr getParams() const;
    virtual void setParams(const UniStrAbstract& params);
    virtual void setParams(const char* params);

private:
    UniStr m_format;
    UniStr m_params;
};
