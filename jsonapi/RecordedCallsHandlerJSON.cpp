/*
 * Maps the recorded-call commands onto the engine's recorded-call list and turns the list's
 * reports into events. handleCommand dispatches by name. syncRecordedCalls hands a heap-made
 * SyncRequest to the list's asynchronous load as its cookie, and onStateChanged passes it to
 * answerSync when a pass ends. getRecordedCalls goes through the shared listing of
 * CoreTableHandler, which calls back into getTable, lockTable, recordToJSON and getSortableFields.
 * saveRecordedCall edits a row by swapping the stored row for a changed copy, or adds a new row.
 * It writes the row's info only when the list accepts the row.
 */
#include "jsonapi/RecordedCallsHandlerJSON.h"

#include <cstdlib>

#include "base/core/UniRef.h"
#include "engine/recording/RecordedCall.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/CommandTableJSON.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace {

// One name used both to dispatch the command and to answer it.
constexpr const char* kSync = "syncRecordedCalls";

// "id" required as a number: MissingParameter when absent, WrongParameter
// ("Int") otherwise.
bool readNumberId(const JSON_object& params, JSON_object& result, const void* self, const char* method, int& id) {
    // A null pointer means "id" is absent, which is a missing-parameter error.
    JSON_abstract* v = params.getValuePtrForKey("id");
    if (!v) {
        VorlixCoreJSON::setMissingParameter(result, CoreTableHandler::kClassWord, self, method, "id");
        return false;
    }
    // Objects, arrays and primitives that are not numbers get WrongParameter with the value's own
    // text.
    auto* p = v->getType() == JSON_abstract::JSONTYPE_PRIMITIVE ? static_cast<JSON_primitive*>(v) : nullptr;
    if (!p || !p->isNumber() || !p->getInt(id)) {
        VorlixCoreJSON::setWrongParameter(result, CoreTableHandler::kClassWord, self, method, "Int", "id",
                                          v->toString());
        return false;
    }
    return true;
}

// Writes the members of the application's form into a row; true when it
// carried a numeric "id", which becomes the row's key.
bool applyRecordedCall(const JSON_object& form, RecordedCall& row) {
    bool applied = false;
    // The lookup asks for a primitive, so an "id" of another type yields null and the row's key is
    // left as it was.
    auto* id = static_cast<JSON_primitive*>(form.getValuePtrForKey("id", JSON_abstract::JSONTYPE_PRIMITIVE));
    int key = -1;
    // Without a numeric id, applied stays false and the callers drop the row as a wrong form.
    if (id && id->isNumber() && id->getInt(key)) {
        row.setKey(key);
        applied = true;
    }
    // Each pair is a form member and the row field it goes to. For example, "notes" fills
    // "description" and "remote_device" fills "remote_endpoint".
    static constexpr const char* kMembers[][2] = {{"name", "name"},
                                                  {"notes", "description"},
                                                  {"local_party", "local_party"},
                                                  {"remote_party", "remote_party"},
                                                  {"remote_device", "remote_endpoint"}};
    for (const auto& m : kMembers) {
        bool isText = false;
        // isText holds only for text members; members that are absent or not text leave the field
        // untouched.
        const UniStr value = form.getStringForKey(m[0], &isText);
        if (isText) row.setValue(UniStr(m[1]), value);
    }
    return applied;
}

}  // namespace

RecordedCallsHandlerJSON::RecordedCallsHandlerJSON(VorlixCoreJSON& frontEnd, VorlixCore* core)
    : CoreTableHandler(frontEnd, core) {}

// The core (and its list's thread) is stopped before its front end drops
// the handlers.
RecordedCallsHandlerJSON::~RecordedCallsHandlerJSON() = default;

bool RecordedCallsHandlerJSON::handleCommand(const UniStr& command, int appID, int seqN, bool broadcast,
                                             const JSON_object& params, JSON_object& result,
                                             const UniStr& appData) {
    const std::string_view c = command.view();
    if (sameCommandName(c, kSync)) syncRecordedCalls(appID, seqN, broadcast, appData);
    else if (sameCommandName(c, "getRecordedCalls")) getRecordedCalls(appID, seqN, broadcast, params, result);
    else if (sameCommandName(c, "getRecordedCall")) getRecordedCall(params, result);
    else if (sameCommandName(c, "saveRecordedCall")) saveRecordedCall(params, result);
    else if (sameCommandName(c, "deleteRecordedCall")) deleteRecordedCall(params, result);
    else return false;
    // Unknown commands return false to tell the caller the command is not this handler's.
    return true;
}

void RecordedCallsHandlerJSON::syncRecordedCalls(int appID, int seqN, bool broadcast, const UniStr& appData) {
    // The request travels as the load's cookie and comes back through onStateChanged.
    auto* request = new SyncRequest{appID, seqN, broadcast, false, appData};
    UniRef<RecordedCallList> list = m_core ? m_core->getRecordedCallList() : UniRef<RecordedCallList>();
    if (!list) {
        // Nothing would ever answer: the one answer is given here.
        answerSync(RecordedCallList::STATE_NOT_LOADED, request, kSync);
        return;
    }
    // Returns once the request is handed over; the answer comes later from the list's state
    // report.
    list->loadAsync(RecordedCallList::kCommandRead, this, request);
}

void RecordedCallsHandlerJSON::getRecordedCalls(int appID, int seqN, bool broadcast, const JSON_object& params,
                                                JSON_object& result) {
    // The shared table listing sorts and pages the rows through the table overrides below.
    getList(appID, seqN, broadcast, params, result);
}

void RecordedCallsHandlerJSON::getRecordedCall(const JSON_object& params, JSON_object& result) {
    int id = -1;
    if (!readNumberId(params, result, this, "getRecordedCall", id)) return;
    // The id is echoed even when no row matches; the answer then has no "recordedCall".
    result.set("id", id);
    UniRef<RecordedCallList> list = m_core ? m_core->getRecordedCallList() : UniRef<RecordedCallList>();
    // found stays null when there is no list.
    UniRef<UniRecord> found{list ? list->findByKey(id) : nullptr};
    // Relies on every row of this list being a RecordedCall.
    if (found) result.set("recordedCall", toJSON(*static_cast<RecordedCall*>(found.get())));
}

void RecordedCallsHandlerJSON::saveRecordedCall(const JSON_object& params, JSON_object& result) {
    constexpr const char* kMethod = "saveRecordedCall";
    JSON_object* form = objectMember(params, "recordedCall");
    // Without a "recordedCall" object, the save reports that parameter as missing.
    if (!form) {
        VorlixCoreJSON::setMissingParameter(result, kClassWord, this, kMethod, "recordedCall");
        return;
    }
    UniStrArray refused;
    int id = -1;
    if (JSON_abstract* v = params.getValuePtrForKey("id")) {
        auto* p = v->getType() == JSON_abstract::JSONTYPE_PRIMITIVE ? static_cast<JSON_primitive*>(v) : nullptr;
        // A bad or negative optional id is noted in refused and the save goes on as a new row. For
        // example, id -3 is reported as invalid and a fresh row is created.
        if (!p || !p->isNumber() || !p->getInt(id) || id < 0) {
            id = -1;
            VorlixCoreJSON::reportWrongOptionalParameter(&refused, kClassWord, this, kMethod, "Int", "id",
                                                         v->toString());
        }
    }
    UniRef<RecordedCallList> list = m_core ? m_core->getRecordedCallList() : UniRef<RecordedCallList>();
    auto wrongForm = [&] {
        VorlixCoreJSON::setWrongParameter(result, kClassWord, this, kMethod, "JSONRecordedCall", "recordedCall",
                                          form->toString());
    };
    // With no list, the form is reported as wrong.
    if (!list) {
        wrongForm();
        return;
    }
    UniRef<RecordedCall> row;
    bool stored = false;
    if (id >= 0) {
        UniRef<UniRecord> old{list->findByKey(id)};
        // A valid id that matches no row is refused as a wrong "id"; nothing is stored.
        if (!old) {
            VorlixCoreJSON::setWrongParameter(result, kClassWord, this, kMethod, "JSONRecordedCall", "id",
                                              params.getValuePtrForKey("id")->toString());
            return;
        }
        // A copy on the same metadata file takes the stored row's place.
        auto* oldRow = static_cast<RecordedCall*>(old.get());
        // The copy starts from every value of the stored row.
        row.reset(new RecordedCall(*oldRow));
        // Points the copy at the stored row's main file, so saveInfo writes the same metadata
        // file.
        row->setFiles(oldRow->getMainFile());
        if (!applyRecordedCall(*form, *row)) {
            wrongForm();
            return;
        }
        stored = list->replaceRecord(oldRow, row.get());
    } else {
        // m_core is non-null here, because list came from it.
        row.reset(m_core->createRecordedCall());
        if (!row || !applyRecordedCall(*form, *row)) {
            wrongForm();
            return;
        }
        stored = list->addRecordedCall(row.get());
    }
    // A row the list refused (its id taken) is not reported as saved.
    if (stored) stored = row->saveInfo();
    // The row's key is answered whether or not it was stored, next to returnValue.
    result.set("id", row->getKey());
    result.set("returnValue", stored);
    // Optional parameters refused earlier are added to the answer.
    VorlixCoreJSON::setInvalidOptionalParameters(result, refused);
}

void RecordedCallsHandlerJSON::deleteRecordedCall(const JSON_object& params, JSON_object& result) {
    int id = -1;
    if (!readNumberId(params, result, this, "deleteRecordedCall", id)) return;
    result.set("id", id);
    bool deleted = false;
    if (UniRef<RecordedCallList> list = m_core ? m_core->getRecordedCallList() : UniRef<RecordedCallList>()) {
        UniRef<UniRecord> found{list->findByKey(id)};
        // Files are deleted only after the row leaves the list; deleted stays false if either step
        // fails.
        if (found && list->removeRecord(found.get())) deleted = static_cast<RecordedCall*>(found.get())->deleteFiles();
    }
    result.set("returnValue", deleted);
}

JSON_object RecordedCallsHandlerJSON::toJSON(const RecordedCall& recording) {
    JSON_object o;
    o.set("id", recording.getKey());
    o.set("start_date", recording.getValueAt(RecordedCall::FIELD_START_DATE));
    // atoll reads the leading digits of the stored text: "90" gives 90, and text that is not a
    // number gives 0.
    const long long seconds = std::atoll(recording.getValueAt(RecordedCall::FIELD_DURATION_SECONDS).c_str());
    // Seconds become milliseconds, so 90 goes out as 90000; zero or a negative value goes out as
    // 0.
    o.set("duration", static_cast<unsigned long long>(seconds > 0 ? seconds * 1000 : 0));
    o.set("name", recording.getName());
    o.set("notes", recording.getDescription());
    o.set("size", recording.getValueAt(RecordedCall::FIELD_SIZE));
    o.set("local_party", recording.getLocalParty());
    o.set("remote_party", recording.getRemoteParty());
    o.set("remote_device", recording.getRemoteEndpoint());
    return o;
}

// ---- reports ------------------------------------------------------------------

void RecordedCallsHandlerJSON::onStateChanged(int state, void* cookie) {
    // Only the end of a pass answers; its start (1) does not.
    if (state == RecordedCallList::STATE_LOADED || state == RecordedCallList::STATE_NOT_LOADED)
        answerSync(state, static_cast<SyncRequest*>(cookie), kSync);
}

// Created, updated and deleted reports all become one event that differs only in "type".
void RecordedCallsHandlerJSON::onRecordCreated(RecordedCall* recording) { notifyRecording("created", recording); }
void RecordedCallsHandlerJSON::onRecordUpdated(RecordedCall* recording) { notifyRecording("updated", recording); }
void RecordedCallsHandlerJSON::onRecordDeleted(RecordedCall* recording) { notifyRecording("deleted", recording); }

// A report without a recording posts nothing.
void RecordedCallsHandlerJSON::onLoadProgress(RecordedCall* recording, int total, int remaining, int index) {
    if (!recording) return;
    JSON_object d;
    d.set("total", total);
    // remaining goes out as "needSync" and index goes out as "synced".
    d.set("needSync", remaining);
    d.set("synced", index);
    m_frontEnd.postEvent("syncRecordedCallsNotification", d);
}

void RecordedCallsHandlerJSON::notifyRecording(const char* type, RecordedCall* recording) {
    if (!recording) return;
    JSON_object d;
    d.set("type", type);
    // Only the key is sent; the application fetches the row itself.
    d.set("id", recording->getKey());
    m_frontEnd.postEvent("recordedCallNotification", d);
}

// ---- table --------------------------------------------------------------------

UniTable* RecordedCallsHandlerJSON::getTable() {
    // detach hands over the list's reference, so the UniRef does not release it on return.
    return m_core ? m_core->getRecordedCallList().detach() : nullptr;
}

void RecordedCallsHandlerJSON::lockTable(UniTable* table) { table->lock(); }
void RecordedCallsHandlerJSON::unlockTable(UniTable* table) { table->unlock(); }

UniStrArray RecordedCallsHandlerJSON::getSortableFields(const UniStrArray& names) {
    // A blank row serves only to learn the field names; the UniRef releases it on return.
    UniRef<RecordedCall> blank{new RecordedCall()};
    return keepFieldsOf(*blank, names);
}

JSON_object RecordedCallsHandlerJSON::recordToJSON(UniRecord* record) {
    // Rows of this table are RecordedCall objects, so the cast reaches the shared JSON form.
    return toJSON(*static_cast<RecordedCall*>(record));
}
