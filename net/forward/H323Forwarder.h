#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "net/sockets/DSocketConnectionListener.h"

class DSocketTCPClient;
class DSocketTCPServer;
class H323Forwarder;
class Runnable;
class UniLogger;

class H323Forwarder_ConnListener : public DSocketConnectionListener {
public:
    explicit H323Forwarder_ConnListener(H323Forwarder* forwarder);
    void onConnectionAccepted(DSocketTCPServer* server, DSocketTCPClient* client) override;

private:
    UniLogger* m_log;
    H323Forwarder* m_forwarder;
};

// Turns H.323 callers away to another system: every connection to the
// call-signalling port gets, for its Q.931 SETUP, CALL PROCEEDING, a
// FACILITY that forwards the call to the destination address (port 1720)
// and alias, and RELEASE COMPLETE; then it is closed. The answers are built
// from byte templates; no ASN.1 is decoded.
//
// Each connection is served on its own short-lived thread, so a caller that
// sends nothing holds up nobody else.
class H323Forwarder : public ReferencedObject {
public:
    // An H.225 alias carries 1 to 256 characters.
    static constexpr int MAX_ALIAS = 256;
    static constexpr int MAX_READ = 65536;
    static constexpr int IO_TIMEOUT_MS = 10000;
    // Connections served at once; more are closed at once.
    static constexpr int MAX_CALLS = 32;

    H323Forwarder(uint32_t localIp, int localPort, const UniStrAbstract& destinationAlias, uint32_t destinationIp);
    ~H323Forwarder() override;

    // Binds and listens (backlog 10) with its own accept thread. False, with
    // the reason logged, when the bind or listen fails or the alias is
    // longer than MAX_ALIAS.
    bool start();

    // The port listened on (useful with port 0); 0 before start.
    int getLocalPort() const noexcept { return m_boundPort.load(std::memory_order_acquire); }
    // The read and write time-out of a connection (IO_TIMEOUT_MS by default).
    void setTimeout(int ms) noexcept { m_timeoutMs.store(ms, std::memory_order_relaxed); }

    // What readSetup finds in the bytes a caller sent.
    enum SetupCheck { SETUP_OK, SETUP_SHORT, SETUP_BAD_VERSION, SETUP_BAD_CALL_REFERENCE, SETUP_NOT_SETUP };
    // Checks the first have bytes read from a caller; on SETUP_OK (a SETUP
    // with a two-byte call reference) callRef is set.
    static int readSetup(const uint8_t* message, int have, uint32_t* callRef);

    // The three answers for a SETUP whose call reference has n bytes and the
    // value callRef; the 16-byte identifier is all zero.
    static std::vector<uint8_t> buildCallProceeding(uint32_t callRef);
    static std::vector<uint8_t> buildFacility(int n, uint32_t callRef, uint32_t destinationIp,
                                              const std::string& alias);
    static std::vector<uint8_t> buildReleaseComplete(uint32_t callRef);

    // Called on the accept thread: hands the connection to a thread of its own.
    void accepted(DSocketTCPClient* client);

private:
    struct Call;
    // Reads the SETUP and answers it; runs on the call's thread.
    void serve(DSocketTCPClient* client, const Runnable& call);
    void reapFinished(bool all);

    UniLogger* m_log;
    DSocketTCPServer* m_socket = nullptr;
    H323Forwarder_ConnListener* m_listener = nullptr;
    uint32_t m_localIp;
    int m_localPort;
    UniStr m_alias;
    uint32_t m_destinationIp;
    std::atomic<int> m_boundPort{0};
    std::atomic<int> m_timeoutMs{IO_TIMEOUT_MS};
    UniMutex m_callsMutex;
    std::list<std::unique_ptr<Call>> m_calls;
};
