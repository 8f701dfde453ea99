#pragma once

#include "engine/recording/RecordedCallList.h"
#include "jsonapi/CoreTableHandler.h"

class RecordedCall;

// The recorded-call commands over the engine's recorded-call list, and its
// reports turned into "syncRecordedCallsNotification" and
// "recordedCallNotification". Unlike the other two it does not register
// when made: the list learns its listener from the first
// "syncRecordedCalls", and recording events flow from then on.
class RecordedCallsHandlerJSON : public RecordedCallListListener, public CoreTableHandler {
public:
    RecordedCallsHandlerJSON(VorlixCoreJSON& frontEnd, VorlixCore* core);
    ~RecordedCallsHandlerJSON() override;

    bool handleCommand(const UniStr& command, int appID, int seqN, bool broadcast, const JSON_object& params,
                       JSON_object& result, const UniStr& appData) override;

    // Returns once the list's thread has taken the request.
    virtual void syncRecordedCalls(int appID, int seqN, bool broadcast, const UniStr& appData);
    virtual void getRecordedCalls(int appID, int seqN, bool broadcast, const JSON_object& params,
                                  JSON_object& result);
    virtual void getRecordedCall(const JSON_object& params, JSON_object& result);
    virtual void saveRecordedCall(const JSON_object& params, JSON_object& result);
    virtual void deleteRecordedCall(const JSON_object& params, JSON_object& result);

    // The recording's JSON form: "id", "start_date", "duration" in
    // milliseconds, "name", "notes", "size", the parties, "remote_device".
    static JSON_object toJSON(const RecordedCall& recording);

    // ---- RecordedCallListListener
    void onStateChanged(int state, void* cookie) override;
    void onRecordCreated(RecordedCall* recording) override;
    void onLoadProgress(RecordedCall* recording, int total, int remaining, int index) override;
    void onRecordUpdated(RecordedCall* recording) override;
    void onRecordDeleted(RecordedCall* recording) override;

    // ---- CoreTableHandler
    UniTable* getTable() override;
    void lockTable(UniTable* table) override;
    void unlockTable(UniTable* table) override;
    UniStrArray getSortableFields(const UniStrArray& names) override;
    JSON_object recordToJSON(UniRecord* record) override;
    const char* getListCommandName() const override { return "getRecordedCalls"; }
    const char* getListResultKey() const override { return "recordedCalls"; }

private:
    void notifyRecording(const char* type, RecordedCall* recording);
};
