#pragma once

#include <cstdint>

#include "sdp/SDPField.h"

// c=<net type> <addr type> <address>[/<ttl>[/<count>]] (IP6: <address>[/<count>]).
// The count is written only where it reads back as a count: after a TTL
// for IP4, alone for IP6.
class SDPFieldC : public SDPField {
public:
    explicit SDPFieldC(int mediaIndex = 0);
    ~SDPFieldC() override;

    UniStr getValueText() const override;
    SDPField* clone() const override;
    // Never fails; an out-of-range TTL or count keeps its default.
    bool parse(const UniStrAbstract& text) override;
    void copyTo(SDPField* other) const override;

    virtual UniStr getNetType() const;
    virtual UniStr getAddrType() const;
    virtual UniStr getAddress() const;
    // Host order; a dotted address is read directly, a host name goes to
    // the resolver (which may block). 0 when neither gives an IPv4 address.
    virtual uint32_t getAddressIPv4() const;
    // -1 when none.
    virtual int getTTL() const;
    virtual int getAddressCount() const;
    virtual void setNetType(const char* type);
    virtual void setNetType(const UniStrAbstract& type);
    virtual void setAddrType(const char* type);
    virtual void setAddrType(const UniStrAbstract& type);
    // Dotted text of a host-order address.
    virtual void setAddressIPv4(uint32_t address);
    virtual void setAddress(const char* address);
    virtual void setAddress(const UniStrAbstract& address);
    virtual void setTTL(int ttl);
    virtual void setAddressCount(int count);

    // Shared with o=: the IPv4 address of an address text.
    static uint32_t addressToIPv4(const UniStrAbstract& address);

    static constexpr int kMaxTTL = 255;

private:
    UniStr m_netType;
    UniStr m_addrType;
    UniStr m_address;
    int32_t m_ttl = -1;
    int32_t m_count = 1;
};
