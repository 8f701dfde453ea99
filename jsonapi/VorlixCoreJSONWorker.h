#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "jsonapi/CoreQueueJSON.h"
#include "jsonapi/JSONProxy_VorlixCore.h"

class CoreEventPumpJSON;
class VorlixCoreJSON;

// The queue that runs commands against the engine, one at a time, on its
// own thread. Reference-counted: the front end holds one reference, and
// the last release stops the thread and drops the commands still waiting.
class VorlixCoreJSONWorker : public CoreQueueJSON, public ReferencedObject {
public:
    // Loads at or above this are never chosen.
    static constexpr int kMaxLoad = 65535;

    // group: the tag is 1 << group, or bit 31 alone above 31.
    VorlixCoreJSONWorker(VorlixCoreJSON* frontEnd, CoreEventPumpJSON* pump, int index, int group, UniLogger* logger,
                         const char* threadName);

    // Queues one command; false (nothing queued) when the queue cannot grow.
    bool postCommand(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                     const UniStrAbstract& params, const UniStrAbstract& appData);
    // Commands waiting, at most kMaxLoad; read without a lock.
    int getLoad() const noexcept;
    // "<%p, id=N tag=xxxxxxxx>"
    UniStr toString() const;
    int getIndex() const noexcept { return m_index; }
    uint32_t getTag() const noexcept { return m_tag; }

protected:
    ~VorlixCoreJSONWorker() override;
    bool processItem(bool isEvent, int appID, int seqN, bool broadcast, const UniStr& str1, const UniStr& str2,
                     const UniStr& str3) override;

private:
    VorlixCoreJSON* m_frontEnd;
    CoreEventPumpJSON* m_pump;
    int m_index;
    uint32_t m_tag;
    JSONProxy_VorlixCore m_proxy;
};
