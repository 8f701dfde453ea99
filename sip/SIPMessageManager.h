#pragma once

#include "base/strings/UniStr.h"
#include "net/uri/URI.h"

class SIPMessage;
class SIPRFC2616Connection;

// What a message needs of the SIP manager that owns it: its transaction's
// role, its stream connection and the local identity that completing a
// request fills in. The SIP manager implements it; tests use small fakes.
class SIPMessageManager {
public:
    enum TransactionRole { NO_TRANSACTION = -1, ROLE_UNKNOWN = 0, ROLE_CLIENT = 1, ROLE_SERVER = 2 };

    virtual ~SIPMessageManager() = default;

    // The role of the transaction the message belongs to, NO_TRANSACTION
    // when it has none.
    virtual int getTransactionRole(const SIPMessage* message) = 0;
    // With a reference for the caller; null when no connection has the id.
    virtual SIPRFC2616Connection* getConnection(int connectionId) = 0;
    // The configured address up to the '@'.
    virtual UniStr getLocalUserName() = 0;
    // The local URI for a transport name ("UDP", "TCP", "TLS").
    virtual URI getLocalURI(const UniStrAbstract& transport) = 0;
    // Dotted address the manager listens on; "0.0.0.0" for all.
    virtual UniStr getLocalAddress() = 0;
    virtual int getLocalPort() = 0;
    virtual int getLocalTLSPort() = 0;
    // The host of the Call-IDs generated for requests; empty for the
    // system's host name.
    virtual UniStr getCallIdHost() { return UniStr(); }
};
