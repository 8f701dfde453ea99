/*
 * Runs queued JSON commands against the engine on the worker's own thread. postCommand wraps a
 * command's envelope parts in a queue item and appends it. The base queue later hands each item to
 * processItem, which parses the parameters, dispatches the command and posts any non-empty result
 * to the event pump.
 */
#include "jsonapi/VorlixCoreJSONWorker.h"

#include <cstdio>
#include <new>

#include "base/json/JSON.h"
#include "jsonapi/CoreEventPumpJSON.h"
#include "jsonapi/CoreQueueJSONItem.h"
#include "jsonapi/VorlixCoreJSON.h"

// The tag is one bit per group: group 3 gives 0x8, while group -1 or 40 gives 0x80000000.
VorlixCoreJSONWorker::VorlixCoreJSONWorker(VorlixCoreJSON* frontEnd, CoreEventPumpJSON* pump, int index, int group,
                                           UniLogger* logger, const char* threadName)
    : CoreQueueJSON(logger, threadName),
      m_frontEnd(frontEnd),
      m_pump(pump),
      m_index(index),
      m_tag(group >= 0 && group <= 31 ? (1u << group) : 0x80000000u),
      m_proxy(frontEnd->getCore()) {
    // The queue thread starts only after every member is initialised, so processItem never sees an
    // unset member.
    startQueue();
}

VorlixCoreJSONWorker::~VorlixCoreJSONWorker() { stopQueue(); }

bool VorlixCoreJSONWorker::postCommand(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                                       const UniStrAbstract& params, const UniStrAbstract& appData) {
    CoreQueueJSONItem* item;
    try {
        item = new CoreQueueJSONItem(appID, seqN, broadcast, command, params, appData);
    } catch (const std::bad_alloc&) {
        // On allocation failure nothing is queued, and the caller is told through false.
        return false;
    }
    return append(item);
}

int VorlixCoreJSONWorker::getLoad() const noexcept {
    const int n = getQueueLength();
    // For example, 70000 waiting commands read as 65535.
    return n > kMaxLoad ? kMaxLoad : n;
}

UniStr VorlixCoreJSONWorker::toString() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "<%p, id=%d tag=%08x>", static_cast<const void*>(this), m_index, m_tag);
    return UniStr(buf);
}

bool VorlixCoreJSONWorker::processItem(bool, int appID, int seqN, bool broadcast, const UniStr& command,
                                       const UniStr& paramsText, const UniStr& appData) {
    JSON_object params;
    // Parameters that fail to parse run the command with an empty object, so its handler reports
    // any missing parameters.
    if (!params.parse(paramsText)) params.clear();
    JSON_object result;
    // The front end's table is tried first, then the engine proxy. The command is unknown only
    // when both refuse it.
    if (!m_frontEnd->dispatch(appID, seqN, broadcast, command, params, result, appData) &&
        !m_proxy.dispatch(command, params, result))
        VorlixCoreJSON::setUnknownCommand(result, command);
    // A handler that leaves the result empty answers nothing.
    if (result.size() == 0) return true;
    return m_pump->postResponse(appID, seqN, broadcast, command, result, appData);
}
