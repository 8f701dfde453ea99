#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "jsonapi/CoreQueueJSON.h"

class JSON_object;
class VorlixCoreJSONListener;

// Turns responses and events into envelope texts and delivers them, in
// order, on its own thread to the registered listeners. Events are
// numbered from 1 by an atomic counter; responses are not counted.
class CoreEventPumpJSON : public CoreQueueJSON {
public:
    CoreEventPumpJSON(UniLogger* logger, const char* threadName);
    // Stops the thread, then releases every listener still registered.
    ~CoreEventPumpJSON() override;

    // The listener's new application id (1, 2, 3 …, never reused); -1 for
    // a null listener. The pump holds a reference while registered.
    int registerListener(VorlixCoreJSONListener* listener);
    // False for a null or unknown listener. Once it returns, the listener
    // gets no further callback (unless called from the pump's own thread,
    // where the current callback finishes).
    bool unregisterListener(VorlixCoreJSONListener* listener);

    // {"appID","seqN","broadcast","command","result"[,"appData"]}; whether
    // it was queued.
    bool postResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command, const JSON_object& result,
                      const UniStrAbstract& appData);
    // {"seqN","event","details"}; whether it was queued.
    bool postEvent(const char* eventName, const JSON_object& details);

    int getListenerCount();

    // Envelope texts as queued (exposed for the benchmarks and tests).
    static UniStr buildResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                                const JSON_object& result, const UniStrAbstract& appData);
    static UniStr buildEvent(int seqN, const char* eventName, const JSON_object& details);

protected:
    bool processItem(bool isEvent, int appID, int seqN, bool broadcast, const UniStr& str1, const UniStr& str2,
                     const UniStr& str3) override;

private:
    std::recursive_mutex m_listenersMutex;
    std::vector<VorlixCoreJSONListener*> m_listeners;  // one reference each
    int m_nextAppID = 1;
    std::atomic<uint32_t> m_eventCounter{0};
};
