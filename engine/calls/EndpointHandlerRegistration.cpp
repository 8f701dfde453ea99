// The registration status of an endpoint handler: every change of its
// registration client becomes an endpoint event and goes to the protocol's
// retry, redirect and re-provisioning hooks; presence subscriptions follow
// a successful registration; and a call refused because the PXS no longer
// knows us leads to a registration recovery.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "base/system/UniIPAndPort.h"
#include "base/logging/UniLogger.h"
#include "base/containers/UniStrArray.h"
#include "base/threads/UniTimer.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/core/ApplicationStateEndpointHandlerWrapper.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreEv.h"
#include "telephony/call/TlcEndpoint.h"

namespace {

// The endpoint event type of a registration status.
int typeOfStatus(int status) {
    // Statuses with no endpoint event counterpart map to EP_STATUS_NONE.
    switch (status) {
        case TlcRegClient::REGISTERING: return EP_STATUS_REGISTERING;
        case TlcRegClient::REGISTERED: return EP_STATUS_REGISTERED;
        case TlcRegClient::UNREGISTERING: return EP_STATUS_UNREGISTERING;
        case TlcRegClient::UNREGISTERED: return EP_STATUS_NOT_REGISTERED;
        default: return EP_STATUS_NONE;
    }
}

// The endpoint event subtype of an onRegistrationEvent code.
int subtypeOfCode(int code) {
    // Maps the protocol hook's return code to an event subtype: -2 seized, -1 administrative, 1
    // shutdown. Other codes, such as 2 or 3, report no subtype.
    switch (code) {
        case -2: return EP_SUBTYPE_PXS_SEIZED;
        case -1: return EP_SUBTYPE_PXS_ADMINISTRATIVE;
        case 1: return EP_SUBTYPE_PXS_SERVER_SHUTDOWN;
        default: return EP_SUBTYPE_NONE;
    }
}

// "a.b.c.d:port" with an optional "_TRANSPORT": the endpoint's text of the
// server; false for anything else.
bool parseServer(const char* text, UniIPAndPort& out) {
    // Null or empty server text means no server is reported.
    if (!text || !*text) return false;
    const char* colon = std::strrchr(text, ':');
    if (!colon) return false;
    const std::string host(text, colon);
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
    char* end = nullptr;
    const long port = std::strtol(colon + 1, &end, 10);
    // No digits after the colon, or a port outside 0..65535, rejects the text; port 0 itself is
    // accepted.
    if (end == colon + 1 || port < 0 || port > 65535) return false;
    // The address is stored in host byte order.
    out = UniIPAndPort(ntohl(a.s_addr), static_cast<int>(port),
                       *end == '_' ? UniIPAndPort::parseTransport(end + 1) : UniIPAndPort::TRANSPORT_UNKNOWN);
    return true;
}

}  // namespace

// Text before the first '#' is ignored: "x#PXS_DROP#now" gives event "PXS_DROP" and detail "now".
// Fewer than two '#' gives false and leaves both outputs untouched.
bool EndpointHandler::splitEventText(const std::string& text, std::string& event, std::string& detail) {
    const size_t first = text.find('#');
    if (first == std::string::npos) return false;
    const size_t second = text.find('#', first + 1);
    if (second == std::string::npos) return false;
    event = text.substr(first + 1, second - first - 1);
    detail = text.substr(second + 1);
    return true;
}

UniStr EndpointHandler::getLastVerbose() const {
    std::lock_guard<std::mutex> g(m_verboseLock);
    return m_lastVerbose;
}

void EndpointHandler::reportEndpointEvent(int type, int subtype, const UniIPAndPort* server, const UniStr& text) {
    m_core->notifyEndpointEvent(type, subtype, m_kind, server, text);
}

// Order matters here. Counters are raised before onRegistrationEvent, so the protocol hook sees
// the new success count. The verbose text is stored after that hook but before the failure hooks,
// which read it through getLastVerbose.
int EndpointHandler::onChangeRegStatus(TlcRegClient* client, int status, const char* server, const char* reason) {
    const UniStr text(reason ? reason : "");
    const int previous = m_appRegStatus.load();
    m_logger->debug("onChangeRegStatus: %s [verboseMsg=\"%s\"]. Current application status: %s",
                    regClientStatusName(status), text.c_str(), regClientStatusName(previous));
    UniIPAndPort serverAddress;
    const UniIPAndPort* serverPtr = parseServer(server, serverAddress) ? &serverAddress : nullptr;

    // A repeat of the current status with no text is a refresh: only REGISTERED is reported, as
    // REGISTRATION_REFRESHED, and no hook or status update runs.
    if (status == previous && text.isEmpty()) {
        if (status == STATUS_REGISTERED) {
            reportEndpointEvent(EP_STATUS_REGISTERED, EP_SUBTYPE_REGISTRATION_REFRESHED, serverPtr, text);
            m_appStateWrapper->onRegistrationEventDetail(EP_SUBTYPE_REGISTRATION_REFRESHED);
        }
        return 0;
    }
    if (status == STATUS_REGISTERED) {
        ++m_numSuccessfulRegs;
        ++m_numGlobalSuccesses;
    } else if (previous == STATUS_REGISTERED && status == STATUS_REGISTERING) {
        m_logger->debug("Underlying stack is refreshing registration");
        return 0;
    }

    const int code = onRegistrationEvent(client, status, text);
    m_appRegStatus = status;
    {
        std::lock_guard<std::mutex> g(m_verboseLock);
        m_lastVerbose = text;
    }
    const int subtype = subtypeOfCode(code);
    reportEndpointEvent(typeOfStatus(status), subtype, serverPtr, text);
    m_appStateWrapper->onRegistrationEventDetail(subtype);

    if (status == STATUS_UNREGISTERED) {
        // Recovery hooks run only while a registrar is in use, the handler is not stopping and no
        // redirect is pending.
        if (m_epConfig.registrarEnabled && !m_stopping && !m_redirectPending) {
            const uint32_t successes = m_numSuccessfulRegs.load();
            // A drop after at least one success counts as an unregistration; with no success yet,
            // it counts as a failed registration.
            if (successes != 0) {
                m_logger->error("Unregistration event [numSuccessfulRegs=%d]", static_cast<int>(successes));
                onUnregistered(code);
            } else {
                m_logger->error("Registration failure");
                onRegistrationFailure(code);
            }
        }
    } else if (status == STATUS_REGISTERED && getProtocol() == TLC_PROTOCOL_SIP) {
        if (TlcEndpoint* ep = getEndpoint()) {
            auto* local = dynamic_cast<TlcRegClientLocal*>(client);
            ep->changeLocalPresenceStatus(local ? local : m_regClient.get(), 1, "online");
        }
        refreshPresenceSubscriptions();
    }
    // Protocol 0 is reported when there is no endpoint.
    if (m_core) m_core->reportEndpointStatus(getEndpoint() ? getProtocol() : 0, status);
    return code;
}

std::vector<UniStr> EndpointHandler::getPresenceContactIds() {
    std::vector<UniStr> ids;
    UniRef<AddressBook> book = m_core ? m_core->getAddressBook() : UniRef<AddressBook>();
    // With no core or address book the list is empty; empty "sip_id" cells are skipped below.
    if (!book) return ids;
    const UniStrArray column = book->getColumnValues("sip_id");
    for (int i = 0; i < column.size(); ++i)
        if (!column.get(i).isEmpty()) ids.push_back(column.get(i));
    return ids;
}

void EndpointHandler::refreshPresenceSubscriptions() {
    if (getProtocol() != TLC_PROTOCOL_SIP) return;
    const VorlixCfgParams p = m_core->getCfgParams();
    if (!p.sip_EnablePresence) return;
    TlcEndpoint* ep = getEndpoint();
    if (!ep) return;
    // Read before the subscription lock: the book's lock can be held for
    // a whole server request.
    const std::vector<UniStr> ids = getPresenceContactIds();
    UniLockGuard<UniMutex> g(m_subscriptionLock);
    m_subscriptionTimer->stop();
    // With a registrar in use, subscriptions are sent only once registered; the timer is stopped
    // and restarted either way.
    if (!p.sip_useRegistrar || m_appRegStatus == STATUS_REGISTERED) {
        for (const UniStr& id : ids)
            if (!id.isEmpty()) ep->subscribe(id.c_str(), "presence", kPresenceExpirySeconds, true);
    }
    m_subscriptionTimer->start();
}

void EndpointHandler::forceRegistration() {
    m_logger->debug("Forcing registration");
    if (TlcEndpoint* ep = getEndpoint())
        ep->gkRegister(m_regClient.get());
    else
        m_logger->error("Cannot force registration on missing endpoint");
}

bool EndpointHandler::reRegister() {
    VorlixCfg* cfg = m_core->getCfg();
    // Registers again only if the config refreshes the PXS token and an endpoint exists; otherwise
    // it returns false with nothing sent.
    if (!cfg || !cfg->refreshPXSToken()) return false;
    TlcEndpoint* ep = getEndpoint();
    if (!ep) return false;
    ep->gkRegister(m_regClient.get());
    return true;
}

int EndpointHandler::checkDisconnectDetail(int detail, const std::string& verbose) {
    std::string event, rest;
    // Only verbose text that starts with '#' and splits into an event is examined; anything else
    // returns detail unchanged.
    if (verbose.empty() || verbose[0] != '#' || !splitEventText(verbose, event, rest)) return detail;
    if (event != "PXS_NOTREG" && event != "TIDEWELL_NOTREG") return detail;
    // Either not-registered event triggers a registration recovery through the core and overrides
    // the detail.
    m_core->postEvent(CORE_EV_PXS_RECOVER_REGISTRATION, "");
    return kDetailNotRegisteredToPXS;
}
