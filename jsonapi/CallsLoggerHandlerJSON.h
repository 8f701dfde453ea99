#pragma once

#include "engine/logs/CallsLogger.h"
#include "jsonapi/CoreTableHandler.h"

// The history commands over the engine's calls log, and its reports turned
// into "syncHistoryNotification", "historyEntryNotification" and
// "deletedHistoryNotification". It registers as the log's listener when
// made. Ids are 64-bit keys, taken as a number or decimal text and always
// answered as decimal text.
class CallsLoggerHandlerJSON : public CallsLoggerListener, public CoreTableHandler {
public:
    CallsLoggerHandlerJSON(VorlixCoreJSON& frontEnd, VorlixCore* core);
    ~CallsLoggerHandlerJSON() override;

    bool handleCommand(const UniStr& command, int appID, int seqN, bool broadcast, const JSON_object& params,
                       JSON_object& result, const UniStr& appData) override;

    // Leaves the result empty: the answer comes from onStateChanged.
    void syncHistory(int appID, int seqN, bool broadcast, const UniStr& appData);
    void getHistoryEntry(const JSON_object& params, JSON_object& result);
    void deleteHistoryEntry(const JSON_object& params, JSON_object& result);
    void deleteHistory(JSON_object& result);

    // ---- CallsLoggerListener
    void onStateChanged(int state, void* context) override;
    void onSyncProgress(int synced, int total) override;
    void onEntryAdded(LogLine* entry) override;
    void onEntryUpdated(LogLine* entry) override;
    void onEntryRemoved(LogLine* entry) override;
    void onAllEntriesRemoved() override;

    // ---- CoreTableHandler
    UniTable* getTable() override;
    void lockTable(UniTable* table) override;
    void unlockTable(UniTable* table) override;
    UniStrArray getSortableFields(const UniStrArray& names) override;
    JSON_object recordToJSON(UniRecord* record) override;
    const char* getListCommandName() const override { return "getHistory"; }
    const char* getListResultKey() const override { return "history"; }

private:
    // False (MissingParameter written) when "id" is absent or unusable.
    bool readId(const JSON_object& params, JSON_object& result, const char* method, int64_t& id);
    void notifyEntry(const char* type, LogLine* entry);
};
