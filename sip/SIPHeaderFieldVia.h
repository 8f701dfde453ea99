#pragma once

#include "sip/SIPHeaderField.h"

// Via: "SIP/2.0/<transport> <host>[:<port>]" with its parameters; the
// branch is kept in step with the "branch" parameter, the others (received,
// rport, maddr, alias ...) are ordinary parameters. A bracketed IPv6 host
// is kept whole.
class SIPHeaderField_Via : public SIPHeaderField {
public:
    SIPHeaderField_Via();
    UniHeaderField* clone() const override;
    void copyTo(UniHeaderField* other) const override;
    UniStr getValue() const override;
    // True with a three-part sent-protocol, a host and a port (when given)
    // within 0..65535.
    bool onValueSet(const UniStr& value) override;
    bool onParamSet(const UniStr& name, const UniStr& value) override;

    virtual void setTransport(const UniStrAbstract& transport) { m_transport = transport; }
    virtual void setTransport(const char* transport) { m_transport = UniStr(transport ? transport : ""); }
    virtual void setHost(const UniStrAbstract& host) { m_host = host; }
    // 0 = none.
    virtual void setPort(int port) { m_port = port; }
    // Empty removes the parameter.
    virtual void setBranch(const UniStrAbstract& branch);
    virtual UniStr getTransport() const { return m_transport; }
    // TCP, SCTP or TLS in any case.
    virtual bool isReliable() const;
    virtual UniStr getHost() const { return m_host; }
    virtual int getPort() const { return m_port; }
    // host ":" port, also when the port is 0.
    virtual UniStr getSentBy() const;
    virtual UniStr getBranch() const { return m_branch; }
    // "z9hG4bK-" + ten random hex digits + "-QZ".
    virtual void generateBranch();

private:
    UniStr m_transport;
    UniStr m_host;
    int32_t m_port = 0;
    UniStr m_branch;
};
