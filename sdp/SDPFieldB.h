#pragma once

#include "sdp/SDPField.h"

// b=<type>:<bandwidth>. An unset bandwidth (-1) is written as "-1".
class SDPFieldB : public SDPField {
public:
    explicit SDPFieldB(int mediaIndex = 0);
    ~SDPFieldB() override;

    UniStr getValueText() const override;
    SDPField* clone() const override;
    // Never fails; a missing or malformed bandwidth reads as 0.
    bool parse(const UniStrAbstract& text) override;
    void copyTo(SDPField* other) const override;

    virtual UniStr getBandwidthType() const;
    virtual int getBandwidth() const;
    virtual void setBandwidthType(const UniStrAbstract& type);
    void setBandwidthType(const char* type);
    virtual void setBandwidth(int bandwidth);

private:
    UniStr m_bandwidthType;
    int32_t m_bandwidth = -1;
};
