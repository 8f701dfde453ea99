#pragma once

#include <functional>
#include <string>

#include "base/tests/support/Inbox.h"
#include "net/sockets/DSocketConnectionListener.h"
#include "net/http/RFC2616Connection.h"
#include "sip/SIPRFC2616Connection.h"

class DSocketTCPClient;
class DSocketTCPServer;
class ReaderDSocket;
class WriterDSocket;

namespace sip_test {

struct Delivered {
    std::string data;
    uint32_t fromIp;
    int fromPort;
};

// Collects what a SIP connection delivers; disconnections are counted.
class Collector : public RFC2616Listener, public Inbox<Delivered> {
public:
    void onMessage(RFC2616Connection* c, const char* data, int length, uint32_t fromIp, int fromPort, uint32_t,
                   int) override {
        add({std::string(data, static_cast<size_t>(length)), fromIp, fromPort});
        if (hook) hook(c, std::string(data, static_cast<size_t>(length)));
    }
    void onDisconnected(RFC2616Connection*) override { ++disconnects; }
    std::function<void(RFC2616Connection*, const std::string&)> hook;
    std::atomic<int> disconnects{0};
};

// A SIP connection over an accepted loopback socket (plain or TLS) and the
// peer's end of it, written and read directly. The test plays the SIP
// manager's signalling reader with pump.
class SipLink : public DSocketConnectionListener {
public:
    explicit SipLink(bool secure);
    ~SipLink() override;
    SipLink(const SipLink&) = delete;
    SipLink& operator=(const SipLink&) = delete;

    void onConnectionAccepted(DSocketTCPServer*, DSocketTCPClient* client) override;

    // True once both ends are connected (and have shaken hands).
    bool ok() const { return conn != nullptr; }
    bool send(const std::string& bytes);
    // Reads the connection whenever it is readable until done() holds, the
    // connection closes or ms pass; answers done().
    bool pump(const std::function<bool()>& done, int ms = 5000);
    // What the connection sent to the peer, up to n bytes or ms.
    std::string receive(size_t n, int ms = 3000);
    void closePeer();

    Collector rx;
    SIPRFC2616Connection* conn = nullptr;
    DSocketTCPClient* peer = nullptr;

private:
    bool m_secure;
    DSocketTCPServer* m_server = nullptr;
    DSocketTCPClient* m_accepted = nullptr;
    WriterDSocket* m_writer = nullptr;
    ReaderDSocket* m_reader = nullptr;
};

}  // namespace sip_test
