#pragma once

#include "base/containers/UniStrArray.h"
#include "sdp/SDPFieldA.h"

// a=tcap:<first number> <protocol> [<protocol> ...] (RFC 5939): the
// protocols are numbered consecutively from the first number.
class SDPFieldA_tcap : public SDPFieldA {
public:
    explicit SDPFieldA_tcap(int mediaIndex = 0);
    ~SDPFieldA_tcap() override;

    UniStr getValueText() const override;
    SDPField* clone() const override;
    // False (numbers -1) when no protocol could be read.
    bool parse(const UniStrAbstract& text) override;
    void copyTo(SDPField* other) const override;
    bool acceptsAcap() const override;

    int getFirstNumber() const;
    int getLastNumber() const;
    void setFirstNumber(int number);
    int getProtocolCount() const;
    UniStr getProtocol(int index) const;
    // False when the first number is negative.
    bool addProtocol(const UniStrAbstract& name);
    bool addProtocol(const char* name);
    // Capability number of a protocol (ignoring case), -1 when absent.
    int findProtocol(const UniStrAbstract& name) const;
    int findProtocol(const char* name) const;

private:
    int32_t m_first = 0;
    int32_t m_last = -1;
    UniStrArray m_protocols;
};
