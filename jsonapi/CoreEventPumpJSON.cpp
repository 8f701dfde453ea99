/*
 * Builds JSON envelope texts for command responses and core events, queues them on the
 * CoreQueueJSON thread, and there hands each to the registered listeners. Listeners live in a
 * vector guarded by a recursive mutex, each holding one reference taken at registration and
 * released on unregistration or destruction. A response reaches only the listener with its appID
 * unless it is broadcast or the appID is negative. Events are queued with appID -1 and reach every
 * listener. The constructor starts the thread last, and the destructor stops it before touching
 * the list.
 */
#include "jsonapi/CoreEventPumpJSON.h"

#include <algorithm>
#include <new>
#include <string>

#include "base/json/JSON.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniRedact.h"
#include "base/core/UniRef.h"
#include "jsonapi/CoreQueueJSONItem.h"
#include "jsonapi/VorlixCoreJSONListener.h"

namespace {

// Quoting and escaping are left to JSON_primitive rather than done by hand.
void appendQuoted(std::string& out, std::string_view text) {
    JSON_primitive(text).writeTo(out);
}

}  // namespace

CoreEventPumpJSON::CoreEventPumpJSON(UniLogger* logger, const char* threadName) : CoreQueueJSON(logger, threadName) {
    startQueue();
}

CoreEventPumpJSON::~CoreEventPumpJSON() {
    stopQueue();
    // The thread is already joined, so no processItem can be walking the list while references are
    // released.
    std::lock_guard<std::recursive_mutex> g(m_listenersMutex);
    for (VorlixCoreJSONListener* l : m_listeners) l->release();
    m_listeners.clear();
}

int CoreEventPumpJSON::registerListener(VorlixCoreJSONListener* listener) {
    if (!listener) return -1;
    std::lock_guard<std::recursive_mutex> g(m_listenersMutex);
    const int id = m_nextAppID++;
    listener->setAppID(id);
    try {
        m_listeners.push_back(listener);
    } catch (const std::bad_alloc&) {
        return id;
    }
    // The reference is taken only after the push succeeded, so it matches a stored entry.
    listener->addRef();
    return id;
}

bool CoreEventPumpJSON::unregisterListener(VorlixCoreJSONListener* listener) {
    if (!listener) return false;
    std::lock_guard<std::recursive_mutex> g(m_listenersMutex);
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it == m_listeners.end()) return false;
    m_listeners.erase(it);
    listener->release();
    return true;
}

int CoreEventPumpJSON::getListenerCount() {
    std::lock_guard<std::recursive_mutex> g(m_listenersMutex);
    return static_cast<int>(m_listeners.size());
}

UniStr CoreEventPumpJSON::buildResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                                        const JSON_object& result, const UniStrAbstract& appData) {
    std::string s;
    // The 64 covers the fixed keys and numbers, so the usual envelope needs no reallocation.
    s.reserve(64 + command.length() + result.getTextLength() + appData.length());
    // For example, appID 2, seqN 5, not broadcast, command "quit" and result {"returnValue":true}
    // give {"appID":2,"seqN":5,"broadcast":false,"command":"quit","result":{"returnValue":true}}.
    s += "{\"appID\":" + std::to_string(appID) + ",\"seqN\":" + std::to_string(seqN) +
         ",\"broadcast\":" + (broadcast ? "true" : "false") + ",\"command\":";
    appendQuoted(s, command.view());
    s += ",\"result\":";
    result.writeTo(s);
    // Empty appData leaves the key out. appData that parses as an object is embedded raw ({"x":1}
    // stays an object); any other text, such as abc, becomes the string "abc".
    if (appData.length() > 0) {
        s += ",\"appData\":";
        JSON_object data;
        if (data.parse(appData)) data.writeTo(s);
        else appendQuoted(s, appData.view());
    }
    s += '}';
    return UniStr(std::string_view(s));
}

UniStr CoreEventPumpJSON::buildEvent(int seqN, const char* eventName, const JSON_object& details) {
    std::string s;
    s.reserve(48 + details.getTextLength());
    s += "{\"seqN\":" + std::to_string(seqN) + ",\"event\":";
    appendQuoted(s, eventName ? eventName : "");
    s += ",\"details\":";
    details.writeTo(s);
    s += '}';
    return UniStr(std::string_view(s));
}

bool CoreEventPumpJSON::postResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                                     const JSON_object& result, const UniStrAbstract& appData) {
    CoreQueueJSONItem* item;
    try {
        // The envelope already contains appData, so the item's third string is left empty.
        item = new CoreQueueJSONItem(appID, seqN, broadcast, command,
                                     buildResponse(appID, seqN, broadcast, command, result, appData), UniStr());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return append(item);
}

bool CoreEventPumpJSON::postEvent(const char* eventName, const JSON_object& details) {
    // fetch_add returns the previous count, so the first event is numbered 1.
    uint32_t n = m_eventCounter.fetch_add(1) + 1;
    const int seqN = static_cast<int>(n);
    CoreQueueJSONItem* item;
    try {
        item = new CoreQueueJSONItem(seqN, eventName, buildEvent(seqN, eventName, details));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return append(item);
}

bool CoreEventPumpJSON::processItem(bool isEvent, int appID, int, bool broadcast, const UniStr& str1,
                                    const UniStr& str2, const UniStr&) {
    // The lock is held through every callback. Because it is recursive, a callback on this thread
    // may register or unregister without deadlocking.
    std::lock_guard<std::recursive_mutex> g(m_listenersMutex);
    if (m_logger->isDebugEnabled())
        m_logger->debug("%s %s", isEvent ? "EVT" : "RES", UniRedact::redactJson(str2.view()).c_str());
    // A callback may unregister listeners (itself included): walk a
    // snapshot, and skip those no longer registered.
    const std::vector<VorlixCoreJSONListener*> snapshot = m_listeners;
    for (VorlixCoreJSONListener* l : snapshot) {
        if (isStopRequested()) break;
        if (std::find(m_listeners.begin(), m_listeners.end(), l) == m_listeners.end()) continue;
        // Events carry appID -1, so this filter passes them to everyone.
        if (!(appID < 0 || broadcast || l->isAppID(appID))) continue;
        // Keeps the listener alive through its callback even if it unregisters itself and the
        // list's reference is released.
        UniRef<VorlixCoreJSONListener> hold = UniRef<VorlixCoreJSONListener>::retain(l);
        if (isEvent) l->onEvent(str1, str2);
        else l->onResponse(str1, str2);
    }
    return true;
}
