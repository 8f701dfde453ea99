/*
 * Answers SNMP reads for nodes under kNodePrefix and sends SNMP traps through a TrapSender created
 * at construction. Per-endpoint registration codes start at 1, are fed by onEndpointStatusChanged,
 * and are guarded by m_lock together with trap sending. getElement combines these codes with call
 * counts from the core's endpoint handlers, configuration flags and uptime. A status change sends
 * a status trap, and the call trap methods let callers report connections and failures.
 */
#include "engine/httpapi/SnmpManager.h"

#include <chrono>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/core/VorlixCore.h"
#include "net/snmp/SnmpElement.h"
#include "net/snmp/TrapSender.h"
#include "telephony/call/TlcEndpoint.h"

namespace {

// A steady clock is used, so Uptime is not disturbed by changes to the wall clock.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A missing or non-numeric value parses to 0 and, like any value outside 1 to 65535, gives the
// fallback.
int productPort(VorlixCore* core, const char* key, int fallback) {
    if (!core) return fallback;
    const int port = std::atoi(core->getProductInfo().getValue(key, "").c_str());
    return port > 0 && port <= 65535 ? port : fallback;
}

UniStr number(int64_t v) { return UniStr(std::to_string(v)); }

}  // namespace

SnmpManager::SnmpManager(VorlixCore* core, int trapPort)
    : HttpActionListenerSNMP(nullptr), m_core(core), m_snmpLog(UniLogger::getLogger("SNMP")) {
    m_snmpLog->debug("SnmpManager constructor invoked");
    // m_status is 1 while the trap sender is being built and 2 once construction is done; the
    // Status node reports it.
    m_status = 1;
    m_snmpLog->debug("Creating TrapSender");
    // An explicit positive port wins over the product setting.
    const int port = trapPort > 0 ? trapPort : productPort(core, "snmpTrapPort", kTrapPort);
    m_trapSender = std::make_unique<TrapSender>(0x7F000001u, port, kTrapTimeoutMs, kTrapTimeoutMs, kTrapQueueLimit);
    for (int& s : m_endpointStatus) s = 1;
    m_startMs = nowMs();
    m_status = 2;
}

SnmpManager::~SnmpManager() {
    m_snmpLog->debug("SnmpManager destructor invoked");
    if (m_trapSender) {
        m_snmpLog->debug("Destroying TrapSender");
        m_trapSender.reset();
    }
}

// Unknown registration values map to 0.
int SnmpManager::statusCode(int regStatus) {
    switch (regStatus) {
        case 1: return 3;  // REGISTERING
        case 2: return 4;  // REGISTERED
        case 3: return 4;  // UNREGISTERING
        case 4: return 3;  // UNREGISTERED
        default: return 0;
    }
}

int SnmpManager::getEndpointStatus(int endpointType) {
    if (endpointType < 0 || endpointType >= kEndpointTypes) return 0;
    UniLockGuard<UniMutex> g(m_lock);
    return m_endpointStatus[endpointType];
}

// Counts calls only for a known type whose status is above 1. Otherwise, and when the core gives
// no handler, the count is 0.
int SnmpManager::usedPorts(int endpointType) {
    UniLockGuard<UniMutex> g(m_lock);
    int count = 0;
    if (endpointType >= 0 && endpointType < kEndpointTypes && m_endpointStatus[endpointType] > 1 && m_core) {
        EndpointHandler* h = nullptr;
        if (endpointType == kTypeH323) h = m_core->getH323EndpointHandler();
        if (endpointType == kTypeSIP) h = m_core->getSIPEndpointHandler();
        UniRef<EndpointHandler> handler(h);
        if (handler) count = handler->getCallCount();
    }
    m_snmpLog->debug("Requested usedPorts on endpoint type %s is %d", TlcEndpoint::getProtocolName(endpointType, false),
                     count);
    return count;
}

bool SnmpManager::getElement(SNMPElement& element) {
    const std::string name(element.name.view());
    const std::string prefix(kNodePrefix);
    // Names outside the prefix return false without logging.
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string node = name.substr(prefix.size());
    const VorlixCfgParams params = m_core ? m_core->getCfgParams() : VorlixCfgParams();

    UniStr value;
    bool known = true;
    if (node == "Status") {
        value = number(m_status.load());
    } else if (node == "Uptime") {
        value = number(static_cast<uint32_t>((nowMs() - m_startMs) / 1000));
    } else if (node == "ActiveCalls") {
        // Reports the smallest call count among endpoint types with status above 1, or -1 when
        // there is none. Example: the SIP type at 3 calls and the H323 type at 1 give 1.
        int best = -1;
        for (int t = 0; t < kEndpointTypes; ++t) {
            if (getEndpointStatus(t) <= 1) continue;
            const int n = usedPorts(t);
            if (n >= 0 && (best < 0 || n < best)) best = n;
        }
        m_snmpLog->debug("Retrieved usedPorts = %d", best);
        value = number(best);
    } else if (node == "RegistrationStatus") {
        UniLockGuard<UniMutex> g(m_lock);
        // The H323 status is preferred when both protocols are configured; neither gives 0.
        value = number(params.useH323 ? m_endpointStatus[kTypeH323] : params.useSIP ? m_endpointStatus[kTypeSIP] : 0);
    } else if (node == "SipActiveCalls") {
        value = number(usedPorts(kTypeSIP));
    } else if (node == "H323ActiveCalls") {
        value = number(usedPorts(kTypeH323));
    } else if (node == "SipStatus") {
        value = number(getEndpointStatus(kTypeSIP));
    } else if (node == "H323Status") {
        value = number(getEndpointStatus(kTypeH323));
    } else if (node == "IpProtocol") {
        // A bit mask: 1 for H323, 2 for SIP, 3 for both.
        value = number((params.useH323 ? 1 : 0) + (params.useSIP ? 2 : 0));
    } else {
        known = false;
    }
    // An unknown node leaves element.value untouched.
    if (!known) {
        m_snmpLog->error("Unknown SNMP node \"%s\"", name.c_str());
        return false;
    }
    element.value = value;
    m_snmpLog->debug("SNMP node \"%s\"=\"%s\"", name.c_str(), value.c_str());
    return true;
}

void SnmpManager::onEndpointStatusChanged(int endpointType, int regStatus) {
    if (endpointType < 0 || endpointType >= kEndpointTypes) return;
    UniLockGuard<UniMutex> g(m_lock);
    const int code = statusCode(regStatus);
    // Only a change of the mapped code updates the state and sends a trap. Example: regStatus 2
    // then 3 both map to 4, so the second report sends nothing.
    if (code == m_endpointStatus[endpointType]) return;
    m_endpointStatus[endpointType] = code;
    if (endpointType == kTypeH323) sendTrap("tH323Status", {{"H323Status", number(code)}});
    if (endpointType == kTypeSIP) sendTrap("tSipStatus", {{"SipStatus", number(code)}});
}

void SnmpManager::sendCallConnectionTrap(const UniStr& callId, const UniStr& endpoint, const UniStr& remoteTerminal,
                                         const UniStr& caller, const UniStr& called) {
    // The lock serialises trap sending with status updates.
    UniLockGuard<UniMutex> g(m_lock);
    sendTrap("tCallConnection", {{"CallConnection_callID", callId},
                                 {"CallConnection_endpoint", endpoint},
                                 {"CallConnection_remoteTerminal", remoteTerminal},
                                 {"CallConnection_caller", caller},
                                 {"CallConnection_called", called}});
}

void SnmpManager::sendCallFailureTrap(const UniStr& reason, const UniStr& callId, const UniStr& endpoint,
                                      const UniStr& remoteTerminal, const UniStr& caller, const UniStr& called) {
    UniLockGuard<UniMutex> g(m_lock);
    sendTrap("tCallFailure", {{"CallFailure_reason", reason},
                              {"CallFailure_callID", callId},
                              {"CallFailure_endpoint", endpoint},
                              {"CallFailure_remoteTerminal", remoteTerminal},
                              {"CallFailure_caller", caller},
                              {"CallFailure_called", called}});
}

// Element names get kNodePrefix in front, the same form getElement answers to. Without a sender
// the trap is dropped.
void SnmpManager::sendTrap(const char* trapName, std::initializer_list<std::pair<const char*, UniStr>> elements) {
    if (!m_trapSender) return;
    UniRef<TrapMessage> trap(new TrapMessage(UniStr(kEnterprise), UniStr(trapName)));
    for (const auto& e : elements)
        trap->addElement(SNMPElement(UniStr((std::string(kNodePrefix) + e.first).c_str()), e.second));
    m_trapSender->send(trap.get());
}
