#pragma once

#include "sip/SIPMessageManager.h"

namespace sip_test {

// The little a message asks of its SIP manager, answered from fields.
class FakeManager : public SIPMessageManager {
public:
    int getTransactionRole(const SIPMessage*) override { return role; }
    SIPRFC2616Connection* getConnection(int) override { return nullptr; }
    UniStr getLocalUserName() override { return UniStr("alice"); }
    URI getLocalURI(const UniStrAbstract& transport) override {
        lastTransport = UniStr(transport);
        return URI("sip:alice@192.0.2.1:5070", "sip");
    }
    UniStr getLocalAddress() override { return address; }
    int getLocalPort() override { return 5070; }
    int getLocalTLSPort() override { return 5071; }

    int role = NO_TRANSACTION;
    UniStr address{"192.0.2.1"};
    UniStr lastTransport;
};

}  // namespace sip_test
