#pragma once

#include "base/json/JSON.h"
#include "base/containers/UniRecord.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"
#include "jsonapi/TableHandlerJSON.h"

class UniTable;
class VorlixCore;
class VorlixCoreJSON;

// One sync command waiting for its answer. Made by the command, handed to
// the store with it, and freed by whoever answers last (see
// CoreTableHandler::answerSync).
struct SyncRequest {
    int appID = -1;
    int seqN = -1;
    bool broadcast = true;
    bool answered = false;
    UniStr appData;
};

// The sort row of a list query: it wraps a table row (one reference held)
// and shows itself as a row with the single field "orderBy", whose value is
// the wrapped row's sort values of the chosen fields, lower-cased and
// joined by blanks. Comparing those texts byte by byte is the whole order,
// so numbers stored as text sort as text.
class UniRecordExtended : public UniRecordINT64_T {
public:
    UniRecordExtended(UniRecord* wrapped, const UniStrArray& fields);
    UniRecordExtended(const UniRecordExtended& other);
    ~UniRecordExtended() override;
    UniRecordExtended& operator=(const UniRecordExtended&) = delete;

    UniRecord* getWrapped() const noexcept { return m_wrapped; }
    const UniStr& getSortKey() const noexcept { return m_sortKey; }

    int getFieldCount() const override { return 1; }
    UniStr getValueAt(int column) const override;
    UniStr getFieldName(int column) const override;
    bool setValueImpl(const UniStrAbstract&, const UniStrAbstract&) override { return false; }
    bool hasField(const UniStrAbstract& name) const override;
    int getFieldIndex(const UniStrAbstract& name) const override;
    int compare(int column, const UniRecord& other) const override;
    UniRecord* clone() const override;

private:
    UniRecord* m_wrapped;
    UniStr m_sortKey;
};

// The common base of the three list handlers (contacts, history, recorded
// calls): the list query with paging, ordering, filters and search, and
// the one deferred answer of a sync command.
//
// getList holds the table's lock for the whole walk, sort and conversion,
// so the store's thread cannot change the table under it. Refused optional
// parameters never fail the command: they are named in
// "invalidOptionalParameters" and the query runs with the rest.
class CoreTableHandler : public TableHandlerJSON {
public:
    static constexpr const char* kClassWord = "VorlixCoreJSON";

    CoreTableHandler(VorlixCoreJSON& frontEnd, VorlixCore* core) : m_frontEnd(frontEnd), m_core(core) {}
    ~CoreTableHandler() override = default;

    // The list command; always fills the result.
    bool getList(int appID, int seqN, bool broadcast, const JSON_object& params, JSON_object& result);

    // The store's table with a reference for the caller, or null.
    virtual UniTable* getTable() = 0;
    virtual void lockTable(UniTable* table) = 0;
    virtual void unlockTable(UniTable* table) = 0;
    // The names (quotes around one dropped) a blank row of the table has,
    // in the given order.
    virtual UniStrArray getSortableFields(const UniStrArray& names) = 0;
    virtual JSON_object recordToJSON(UniRecord* record) = 0;
    virtual const char* getListCommandName() const = 0;
    virtual const char* getListResultKey() const = 0;

    VorlixCoreJSON& getFrontEnd() const noexcept { return m_frontEnd; }
    VorlixCore* getCore() const noexcept { return m_core; }

    // A member of that kind, or null (the model's getters hand out a shared
    // empty one for a missing member).
    static JSON_object* objectMember(const JSON_object& o, const char* name) {
        return static_cast<JSON_object*>(o.getValuePtrForKey(name, JSON_abstract::JSONTYPE_OBJECT));
    }
    static JSON_array* arrayMember(const JSON_object& o, const char* name) {
        return static_cast<JSON_array*>(o.getValuePtrForKey(name, JSON_abstract::JSONTYPE_ARRAY));
    }

protected:
    // The field names of a blank row that it has, in the given order.
    static UniStrArray keepFieldsOf(const UniRecord& blank, const UniStrArray& names);
    // A required text parameter: MissingParameter when absent,
    // WrongParameter (with the expected word) when not a string.
    bool readStringId(const JSON_object& params, JSON_object& result, const char* method, const char* name,
                      const char* wrongWord, UniStr& out);
    // The load mode of a synchronised store: none when its setting is off,
    // the server in the provisioned mode when the server keeps it, else the
    // local file.
    int storeSyncMode(bool (*enabled)(const VorlixCore&), bool (*onServer)(const VorlixCore&)) const;
    // Runs a sync of a store (sync(mode, listener, request)), or answers
    // false at once when there is none, since nothing else would.
    template <class Store, class Listener>
    void runSync(Store* store, int mode, Listener* listener, SyncRequest* request, const char* command) {
        if (store) store->sync(mode, listener, request);
        else answerSync(0, request, command);
    }
    // Answers a sync command for a store state (1 nothing, 2 true and
    // freed, 3 and 4 false and kept, 0 false unless answered and freed).
    // Called on the store's thread; request may be null.
    void answerSync(int status, SyncRequest* request, const char* command);
    // The sync command's one response.
    void respondSync(SyncRequest& request, bool value, const char* command);

    VorlixCoreJSON& m_frontEnd;
    VorlixCore* m_core;
};
