#pragma once

#include <cstdint>

#include "sdp/SDPField.h"

// o=<user> <session id> <version> <net type> <addr type> <address>. Ids
// and versions are 32-bit and written unsigned; longer numbers from peers
// keep their low 32 bits, and a line read from a peer prints its numbers
// as they were read until a setter changes them.
class SDPFieldO : public SDPField {
public:
    explicit SDPFieldO(int mediaIndex = 0);
    ~SDPFieldO() override;

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& text) override;
    void copyTo(SDPField* other) const override;

    virtual UniStr getUser() const;
    virtual uint32_t getSessionId() const;
    virtual uint32_t getSessionVersion() const;
    virtual UniStr getNetType() const;
    virtual UniStr getAddrType() const;
    virtual UniStr getAddress() const;
    // As SDPFieldC::getAddressIPv4.
    virtual uint32_t getAddressIPv4() const;
    // Blanks become "_": the user name is one token.
    virtual void setUser(const char* user);
    virtual void setUser(const UniStrAbstract& user);
    virtual void setSessionId(uint32_t id);
    // A fresh id from the random source, stored and returned.
    virtual uint32_t generateSessionId();
    virtual void setSessionVersion(uint32_t version);
    virtual void incrementSessionVersion();
    virtual void setNetType(const char* type);
    virtual void setNetType(const UniStrAbstract& type);
    virtual void setAddrType(const char* type);
    virtual void setAddrType(const UniStrAbstract& type);
    virtual void setAddress(const char* address);
    virtual void setAddress(const UniStrAbstract& address);

private:
    UniStr m_user;
    uint32_t m_sessionId = 0;
    uint32_t m_sessionVersion = 0;
    UniStr m_sessionIdText;       // as read; empty once set
    UniStr m_sessionVersionText;  // as read; empty once set
    UniStr m_netType;
    UniStr m_addrType;
    UniStr m_address;
};
