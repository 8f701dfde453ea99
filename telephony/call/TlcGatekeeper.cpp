/*
 * Keeps the remote endpoints registered with the registrar and queues registrar commands for a
 * consumer thread. The remote-endpoint list holds one reference per entry and is guarded by
 * m_mutex. Lookups copy the matches into a new list that the caller owns. Each event method packs
 * its arguments into a command, and post stamps the enqueue time and appends it under a separate
 * queue lock. takeCommand pops the oldest command, or waits on the event until one arrives, the
 * timeout runs out or stop is called.
 */
#include "telephony/call/TlcGatekeeper.h"

#include <algorithm>

#include "base/time/UniTime.h"
#include "telephony/call/TlcRegClient.h"

TlcGatekeeper::~TlcGatekeeper() = default;

void TlcGatekeeper::addRemoteEndpoint(TlcRegClientRemote* client) {
    // Null is ignored, but duplicates are not checked, so adding a client twice lists it twice.
    if (!client) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_remoteEndpoints.push_back(uniRetain(client));
}

void TlcGatekeeper::removeRemoteEndpoint(TlcRegClientRemote* client) {
    // Declared before the lock, so the removed references are released only after the mutex is
    // unlocked.
    std::vector<UniRef<TlcRegClientRemote>> removed;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removes every entry for the client, not just the first.
    for (auto it = m_remoteEndpoints.begin(); it != m_remoteEndpoints.end();) {
        if (it->get() == client) {
            removed.push_back(std::move(*it));
            it = m_remoteEndpoints.erase(it);
        } else {
            ++it;
        }
    }
}

UniRef<TlcGatekeeper::RemoteEndpointList> TlcGatekeeper::getRemoteEndpoints() {
    return findRemoteEndpoints(nullptr);
}

UniRef<TlcGatekeeper::RemoteEndpointList> TlcGatekeeper::findRemoteEndpoints(TlcEndpoint* endpoint) {
    // A fresh list each time, so later changes to the registrar do not alter what the caller
    // holds.
    UniRef<RemoteEndpointList> list(new RemoteEndpointList);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& client : m_remoteEndpoints)
        if (!endpoint || client->getEndpoint() == endpoint) list->items.push_back(client);
    return list;
}

UniRef<TlcRegClientRemote> TlcGatekeeper::findRemoteEndpointByAlias(const std::string& alias,
                                                                    TlcEndpoint* endpoint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& client : m_remoteEndpoints) {
        if (endpoint && client->getEndpoint() != endpoint) continue;
        const std::string own = client->getAlias();
        // With alias "alice" and Call-ID "abc", both "alice" and "alice;x-deviceId=abc" match.
        if (own == alias || own + ";x-deviceId=" + client->getCallID() == alias) return client;
    }
    return nullptr;
}

void TlcGatekeeper::post(TlcMethodContextPtr context) {
    // Once stopped, the command is discarded and freed here.
    if (isStopped()) return;
    context->enqueueTime = UniTime::currentTimeMillis();
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.push_back(std::move(context));
    }
    // Signals after the queue lock is released, so the woken consumer can take the lock at once.
    m_event.signal();
}

void TlcGatekeeper::remoteEndpointCreated(const std::string& text) {
    auto context = std::make_unique<TlcMethodContext>(TlcGatekeeper_remoteEndpointCreated);
    context->text = text;
    post(std::move(context));
}

void TlcGatekeeper::remoteEndpointRegistrationRequest(TlcRegClientRemote* client) {
    if (!client) return;
    client->setGatekeeper(this);
    auto context = std::make_unique<TlcMethodContext>(TlcGatekeeper_remoteEndpointRegistrationRequest);
    // The reference keeps the client alive until the consumer handles the command.
    context->object = uniRetain<ReferencedObject>(client);
    post(std::move(context));
}

void TlcGatekeeper::remoteEndpointUnregistrationRequest(TlcRegClientRemote* client, int reason) {
    auto context = std::make_unique<TlcMethodContext>(TlcGatekeeper_remoteEndpointUnregistrationRequest);
    context->object = uniRetain<ReferencedObject>(client);
    context->ints[0] = reason;
    post(std::move(context));
}

void TlcGatekeeper::remoteEndpointRegistrationExpired(TlcRegClientRemote* client, int reason) {
    auto context = std::make_unique<TlcMethodContext>(TlcGatekeeper_remoteEndpointRegistrationExpired);
    context->object = uniRetain<ReferencedObject>(client);
    context->ints[0] = reason;
    post(std::move(context));
}

void TlcGatekeeper::registrationRequestTimeout(TlcGatekeeperRegistrationRequest* request) {
    auto context = std::make_unique<TlcMethodContext>(TlcGatekeeper_registrationRequestTimeout);
    context->object = uniRetain<ReferencedObject>(request);
    post(std::move(context));
}

TlcMethodContextPtr TlcGatekeeper::takeCommand(int timeoutMs) {
    // The deadline counts from the first call, so repeated wake-ups never extend the total wait.
    const uint32_t begin = UniTime::currentTimeMillis();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (!m_queue.empty()) {
                TlcMethodContextPtr context = std::move(m_queue.front());
                m_queue.pop_front();
                return context;
            }
        }
        int left = -1;
        if (timeoutMs >= 0) {
            left = timeoutMs - UniTime::diffMillis(UniTime::currentTimeMillis(), begin);
            // With timeoutMs 300 and 120 ms already spent, left is 180. A timeoutMs of 0 on an
            // empty queue returns null at once.
            if (left <= 0) return nullptr;
        }
        // stop() signals the event, so a waiting consumer ends with null. A wait that times out
        // loops back, and the next left check then returns null.
        if (isStopped() || !m_event.wait(left)) {
            if (isStopped()) return nullptr;
        }
    }
}
