#pragma once

#include "net/http/HttpServerListener.h"
#include "net/snmp/SnmpElement.h"

class UniLogger;

// Answers the SNMP agent's reads: "/processor?api=snmpGet&name=<name>" gives
// res=OK and the value, or res=ERR with errorNumber and errorDescription.
// Requests that are not SNMP reads go to the next listener, when there is
// one. The values come from getElement, which may run on several worker
// threads at once.
class HttpActionListenerSNMP : public HttpServerListener {
public:
    explicit HttpActionListenerSNMP(HttpServerListener* next = nullptr);
    ~HttpActionListenerSNMP() override;

    HttpActionResult handleRequest(const Url& request, unsigned remoteIP, int workerIndex) override;
    void onStarted() override;
    void onStopped() override;

    // Fills element.value for element.name; false when there is no value.
    virtual bool getElement(SNMPElement& element) = 0;

protected:
    HttpServerListener* m_next;
    UniLogger* m_log;
};
