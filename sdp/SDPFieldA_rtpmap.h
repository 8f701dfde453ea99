#pragma once

#include "sdp/SDPFieldA.h"

class Capability;

// a=rtpmap:<payload type> <encoding>/<clock rate>[/<parameters>]. A clock
// rate of 0 or one that is missing or malformed is -1 and not written.
class SDPFieldA_rtpmap : public SDPFieldA {
public:
    explicit SDPFieldA_rtpmap(int mediaIndex = 0);
    ~SDPFieldA_rtpmap() override;

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& text) override;
    void copyTo(SDPField* other) const override;

    // Payload type, encoding name and clock rate (or the default clock
    // rate) of a capability; the encoding parameters are emptied.
    virtual bool fillFromCapability(const Capability* cap);
    virtual UniStr getPayloadType() const;
    virtual void setPayloadType(const UniStrAbstract& pt);
    virtual void setPayloadType(const char* pt);
    virtual UniStr getEncodingName() const;
    virtual void setEncodingName(const UniStrAbstract& name);
    virtual void setEncodingName(const char* name);
    virtual int getClockRate() const;
    virtual void setClockRate(int rate);
    virtual UniStr getEncodingParams() const;
    virtual void setEncodingParams(const UniStrAbstract& params);
    virtual void setEncodingParams(const char* params);
    // Encoding names beginning with "x-" (any case).
    virtual bool isExperimental() const;

private:
    UniStr rtpmapValue() const;

    UniStr m_payloadType;
    UniStr m_encodingName;
    int32_t m_clockRate = -1;
    UniStr m_encodingParams;
};
