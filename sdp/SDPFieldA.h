#pragma once

#include "sdp/SDPField.h"

enum SDPAttributeKind : int32_t {
    SDPATTR_GENERIC = 0,
    SDPATTR_RTPMAP = 1,
    SDPATTR_FMTP = 2,
    SDPATTR_TCAP = 3,
    SDPATTR_RTCP_FB = 5,
    SDPATTR_RTCP_RSIZE = 6,
    SDPATTR_CRYPTO = 7,
    SDPATTR_SSRC_RANGE = 8,
};

// a=<name>[:<value>], optionally offered as an RFC 5939 attribute
// capability ("a=acap:<n> <name>[:<value>]"). Names keep the case they
// were written in and are matched ignoring case.
class SDPFieldA : public SDPField {
public:
    explicit SDPFieldA(int mediaIndex = 0, int kind = SDPATTR_GENERIC);
    ~SDPFieldA() override;

    UniStr getValueText() const override;
    SDPField* clone() const override;
    // Never fails.
    bool parse(const UniStrAbstract& text) override;
    void copyTo(SDPField* other) const override;

    virtual int getKind() const;
    // False for a property attribute (a name alone).
    virtual bool hasValue() const;
    virtual UniStr getName() const;
    virtual void setName(const UniStrAbstract& name);
    virtual void setName(const char* name);
    virtual UniStr getValue() const;
    // An empty value makes the line a property attribute.
    virtual void setValueText(const UniStrAbstract& value);
    virtual void setValueText(const char* value);
    // Whether the line may carry an acap prefix.
    virtual bool acceptsAcap() const;
    // 0 for a plain attribute.
    virtual int getAcapIndex() const;
    // Negative numbers store 0.
    virtual void setAcapIndex(int index);

    // Kind of an attribute name (ignoring case); 0 for other names.
    static int getKindForName(std::string_view name);

protected:
    // "acap:<n> " when the line carries an acap index, else nothing.
    UniStr acapPrefix() const;

    int32_t m_kind;
    bool m_hasValue = false;
    UniStr m_name;
    UniStr m_attrValue;
    int32_t m_acapIndex = 0;
};
