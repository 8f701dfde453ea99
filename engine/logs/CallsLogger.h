#pragma once

#include "base/strings/UniStr.h"
#include "base/containers/UniTable.h"
#include "engine/logs/LogLine.h"
#include "engine/addressbook/SyncedStore.h"

class HttpAction;
class VorlixCore;

// Told of the calls log's state and changes, with the table lock held, on
// the thread that made the change (the "CallsLogger" thread for the load).
class CallsLoggerListener {
public:
    virtual ~CallsLoggerListener() = default;
    virtual void onStateChanged(int state, void* context) = 0;
    virtual void onSyncProgress(int synced, int total) = 0;
    virtual void onEntryAdded(LogLine* entry) = 0;
    virtual void onEntryUpdated(LogLine* entry) = 0;
    virtual void onEntryRemoved(LogLine* entry) = 0;
    virtual void onAllEntriesRemoved() = 0;
};

// The engine's history of calls: at most 1000 entries, the oldest pushed
// out, kept in the calls-log file (mode 1) or on the PXS (mode 2, every
// change made there first). Modes and states are the address book's. The
// table lock is held for every operation, server requests and file writes
// included, and for the whole load pass.
//
// Values written to the file have tabs, CR, LF and NUL turned to blanks,
// so a remote party cannot shift the columns.
class CallsLogger : public SyncedStore<UniTableINT64_T, CallsLoggerListener> {
public:
    static constexpr int kMaxEntries = 1000;
    static constexpr int kMaxLine = 2047;

    // The "CallsLogger" thread is made, not started.
    CallsLogger(VorlixCore* core, const UniStr& logFile);
    ~CallsLogger() override;

    bool add(LogLine* entry);
    // Changes the table only once the server accepted the change.
    bool replace(LogLine* oldEntry, LogLine* newEntry);
    bool remove(LogLine* entry);
    // The table's remove-all: a bulk delete on the server, falling back to
    // one delete per entry.
    bool removeAll() override;
    bool addPushed(LogLine* entry);
    bool replacePushed(LogLine* oldEntry, LogLine* newEntry);
    bool removePushed(LogLine* entry);

    bool addRecord(UniRecord* record) override;
    bool replaceRecord(UniRecord* oldRecord, UniRecord* newRecord) override;
    bool removeRecord(UniRecord* record) override;

    // Mode 1 only (true at once otherwise).
    bool saveFile() override;
    bool loadFile() override;

    // ---- PXS requests (server mode), run with the table lock held.
    bool callHistorySave(LogLine* entry, UniStr& index, UniStr& error);
    // Also true when the answer carries no index.
    bool callHistoryDelete(const UniStr& index, UniStr& error);
    bool callHistoryDeleteAll(UniStr& error);
    bool callHistoryLoadAll(UniStr& error);
    bool callHistoryGetIndexes(UniStr& indexes, UniStr& error);
    bool callHistoryLoad(LogLine* entry, const UniStr& index, UniStr& error, HttpAction* shared = nullptr);
    // The whole table from the server, with progress, sorted by start date.
    bool loadFromServer() override;

protected:
    // The log's own removeAll, which in state 1 only empties the table.
    void emptyForLoad() override { removeAll(); }
    bool releasesLockForServerLoad() const override { return false; }

private:
    // The plain table operations, without the log's rules.
    bool tableAdd(LogLine* entry);
    bool tableReplace(LogLine* oldEntry, LogLine* newEntry);
    bool tableRemove(LogLine* entry);
    // Out of the table, told and saved.
    bool takeOut(LogLine* entry);
};
