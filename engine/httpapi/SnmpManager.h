#pragma once

#include <atomic>
#include <initializer_list>
#include <utility>
#include <cstdint>
#include <memory>

#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "net/snmp/SnmpHttpListener.h"

class TrapSender;
class UniLogger;
class VorlixCore;

// The engine's side of SNMP over HTTP in the broadcast deployment: the local
// SNMP agent reads named nodes ("/processor?api=snmpGet&name=...") and gets
// traps pushed to it when a signalling stack's registration changes or a call
// connects or ends. Every node name carries the prefix kNodePrefix; a name
// without it is not ours and answers false without a log line.
//
// Threads: getElement on the HTTP workers, onEndpointStatusChanged on the
// endpoint threads, the call traps on the call threads. One lock serialises
// status changes, trap building and usedPorts; delivery runs on the trap
// sender's own thread.
class SnmpManager : public HttpActionListenerSNMP {
public:
    static constexpr const char* kNodePrefix = "brantelVorlixBroadcast";
    static constexpr const char* kEnterprise = "vorlixbroadcast";
    // The agent's trap port unless the product file gives "snmpTrapPort".
    static constexpr int kTrapPort = 65402;
    static constexpr int kTrapTimeoutMs = 2000;
    static constexpr int kTrapQueueLimit = 1000;
    // Endpoint types (signalling protocol codes) the manager keeps a status of.
    static constexpr int kEndpointTypes = 6;
    static constexpr int kTypeH323 = 1;
    static constexpr int kTypeSIP = 3;

    // trapPort 0 takes the product file's port, else kTrapPort.
    explicit SnmpManager(VorlixCore* core, int trapPort = 0);
    ~SnmpManager() override;
    SnmpManager(const SnmpManager&) = delete;
    SnmpManager& operator=(const SnmpManager&) = delete;

    // The node's value for a prefixed name; false for a foreign or unknown name.
    bool getElement(SNMPElement& element) override;
    // The registration status (TlcRegStatus) of an endpoint type: stored as
    // its status code, with a trap when the code changed.
    void onEndpointStatusChanged(int endpointType, int regStatus);
    void sendCallConnectionTrap(const UniStr& callId, const UniStr& endpoint, const UniStr& remoteTerminal,
                                const UniStr& caller, const UniStr& called);
    void sendCallFailureTrap(const UniStr& reason, const UniStr& callId, const UniStr& endpoint,
                             const UniStr& remoteTerminal, const UniStr& caller, const UniStr& called);
    // The endpoint's call count while its status is above 1; else 0.
    int usedPorts(int endpointType);

    int getStatus() const noexcept { return m_status.load(); }
    int getEndpointStatus(int endpointType);
    // The status code of a registration status.
    static int statusCode(int regStatus);
    TrapSender* getTrapSender() const noexcept { return m_trapSender.get(); }

private:
    void sendTrap(const char* trapName, std::initializer_list<std::pair<const char*, UniStr>> elements);

    VorlixCore* m_core;
    UniLogger* m_snmpLog;
    UniMutex m_lock;
    std::atomic<int> m_status{1};
    int64_t m_startMs = 0;
    int m_endpointStatus[kEndpointTypes] = {};
    std::unique_ptr<TrapSender> m_trapSender;
};
