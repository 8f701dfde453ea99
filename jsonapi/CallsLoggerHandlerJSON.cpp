/*
 * Serves the history commands over the engine's calls log and turns the log's reports into
 * front-end events. The constructor registers this object as the log's listener. Commands look up
 * the log through the core on each call, so every command also works when there is no core or no
 * log, answering false or leaving fields out. Sync requests are carried to the log as a context
 * that comes back through onStateChanged, and list and sort support comes from the
 * CoreTableHandler overrides at the end.
 */
#include "jsonapi/CallsLoggerHandlerJSON.h"

#include <cstdlib>
#include <string>

#include "base/core/UniRef.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/CommandTableJSON.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace {

// Ids are always answered as decimal text, whichever form the request used.
UniStr decimal(int64_t id) { return UniStr(std::to_string(id).c_str()); }

}  // namespace

CallsLoggerHandlerJSON::CallsLoggerHandlerJSON(VorlixCoreJSON& frontEnd, VorlixCore* core)
    : CoreTableHandler(frontEnd, core) {
    // Registration happens only when both the core and its calls log exist; otherwise no history
    // events are ever posted.
    if (UniRef<CallsLogger> log = core ? core->getCallsLogger() : UniRef<CallsLogger>()) log->setListener(this);
}

// The core is stopped before its front end drops the handlers.
CallsLoggerHandlerJSON::~CallsLoggerHandlerJSON() = default;

bool CallsLoggerHandlerJSON::handleCommand(const UniStr& command, int appID, int seqN, bool broadcast,
                                           const JSON_object& params, JSON_object& result, const UniStr& appData) {
    // Names are matched without regard to case; an unknown name returns false so the dispatcher
    // can treat it as unhandled.
    const std::string_view c = command.view();
    if (sameCommandName(c, "syncHistory")) syncHistory(appID, seqN, broadcast, appData);
    else if (sameCommandName(c, "getHistory")) getList(appID, seqN, broadcast, params, result);
    else if (sameCommandName(c, "getHistoryEntry")) getHistoryEntry(params, result);
    else if (sameCommandName(c, "deleteHistoryEntry")) deleteHistoryEntry(params, result);
    else if (sameCommandName(c, "deleteHistory")) deleteHistory(result);
    else if (!sameCommandName(c, "searchHistory")) return false;  // accepted, never answered
    return true;
}

void CallsLoggerHandlerJSON::syncHistory(int appID, int seqN, bool broadcast, const UniStr& appData) {
    // The sync mode is worked out from two checks: whether the local calls log is enabled, and
    // whether the server configuration offers call history.
    const int mode = storeSyncMode([](const VorlixCore& c) { return c.getCfgParams().enableCallsLog; },
                                   [](const VorlixCore& c) {
                                       return c.getCfg() && c.getCfg()->getServerData().serverCallHistory;
                                   });
    UniRef<CallsLogger> log = m_core ? m_core->getCallsLogger() : UniRef<CallsLogger>();
    // The request is allocated here and travels as the context that onStateChanged casts back to a
    // SyncRequest for the answer.
    runSync(log.get(), mode, this, new SyncRequest{appID, seqN, broadcast, false, appData}, "syncHistory");
}

bool CallsLoggerHandlerJSON::readId(const JSON_object& params, JSON_object& result, const char* method,
                                    int64_t& id) {
    auto* p = static_cast<const JSON_primitive*>(params.getValuePtrForKey("id", JSON_abstract::JSONTYPE_PRIMITIVE));
    UniStr text;
    // A JSON number is taken first; otherwise string text is read in base 10 by strtoll, so "42"
    // gives 42, "42x" also gives 42, and "abc" gives 0.
    if (p && p->isNumber() && p->getINT64_T(id)) return true;
    if (p && p->getString(text)) {
        id = std::strtoll(text.c_str(), nullptr, 10);
        return true;
    }
    VorlixCoreJSON::setMissingParameter(result, kClassWord, this, method, "id");
    return false;
}

void CallsLoggerHandlerJSON::getHistoryEntry(const JSON_object& params, JSON_object& result) {
    int64_t id = 0;
    if (!readId(params, result, "getHistoryEntry", id)) return;
    // The id is echoed before the lookup, so an unknown id answers with the id and no
    // "historyEntry", not an error.
    result.set("id", decimal(id));
    UniRef<CallsLogger> log = m_core ? m_core->getCallsLogger() : UniRef<CallsLogger>();
    UniRef<UniRecord> found{log ? log->findByKey(id) : nullptr};
    if (found) result.set("historyEntry", static_cast<LogLine*>(found.get())->toJSON());
}

void CallsLoggerHandlerJSON::deleteHistoryEntry(const JSON_object& params, JSON_object& result) {
    int64_t id = 0;
    if (!readId(params, result, "deleteHistoryEntry", id)) return;
    result.set("id", decimal(id));
    bool removed = false;
    if (UniRef<CallsLogger> log = m_core ? m_core->getCallsLogger() : UniRef<CallsLogger>()) {
        UniRef<UniRecord> found{log->findByKey(id)};
        // False when there is no log, no entry with that key, or the log declines the removal.
        removed = found && log->remove(static_cast<LogLine*>(found.get()));
    }
    result.set("returnValue", removed);
}

void CallsLoggerHandlerJSON::deleteHistory(JSON_object& result) {
    UniRef<CallsLogger> log = m_core ? m_core->getCallsLogger() : UniRef<CallsLogger>();
    result.set("returnValue", log && log->removeAll());
}

// ---- reports ------------------------------------------------------------------

void CallsLoggerHandlerJSON::onStateChanged(int state, void* context) {
    answerSync(state, static_cast<SyncRequest*>(context), "syncHistory");
}

void CallsLoggerHandlerJSON::onSyncProgress(int synced, int total) {
    JSON_object d;
    d.set("total", total);
    // "needsSync" always carries the same value as "total".
    d.set("needsSync", total);
    d.set("synced", synced);
    m_frontEnd.postEvent("syncHistoryNotification", d);
}

void CallsLoggerHandlerJSON::onEntryAdded(LogLine* entry) { notifyEntry("created", entry); }
void CallsLoggerHandlerJSON::onEntryUpdated(LogLine* entry) { notifyEntry("updated", entry); }
void CallsLoggerHandlerJSON::onEntryRemoved(LogLine* entry) { notifyEntry("deleted", entry); }

void CallsLoggerHandlerJSON::onAllEntriesRemoved() { m_frontEnd.postEvent("deletedHistoryNotification", JSON_object()); }

void CallsLoggerHandlerJSON::notifyEntry(const char* type, LogLine* entry) {
    // Null entries are dropped without an event.
    if (!entry) return;
    JSON_object d;
    d.set("type", type);
    d.set("id", decimal(entry->getKey()));
    d.set("historyEntry", entry->toJSON());
    m_frontEnd.postEvent("historyEntryNotification", d);
}

// ---- table --------------------------------------------------------------------

UniTable* CallsLoggerHandlerJSON::getTable() { return m_core ? m_core->getCallsLogger().detach() : nullptr; }

// The table must be non-null; it is dereferenced without a check.
void CallsLoggerHandlerJSON::lockTable(UniTable* table) { table->lock(); }
void CallsLoggerHandlerJSON::unlockTable(UniTable* table) { table->unlock(); }

UniStrArray CallsLoggerHandlerJSON::getSortableFields(const UniStrArray& names) {
    // A blank log line serves as the template whose fields decide which requested names are kept.
    UniRef<LogLine> blank{new LogLine(m_core)};
    return keepFieldsOf(*blank, names);
}

JSON_object CallsLoggerHandlerJSON::recordToJSON(UniRecord* record) {
    return static_cast<LogLine*>(record)->toJSON();
}
