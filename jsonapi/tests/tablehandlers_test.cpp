// The list query over tables of real contacts and history entries, and the
// three table handlers through the JSON front end of a real engine on a
// fresh root: contacts in local-file mode, the calls log, recordings made
// in the recordings folder, and the one deferred answer of each sync.
#include "jsonapi/CoreTableHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "base/containers/UniTable.h"
#include "base/tests/support/Wait.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/logs/CallsLogger.h"
#include "engine/addressbook/Contact.h"
#include "engine/logs/LogLine.h"
#include "engine/recording/RecordedCall.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/EngineRoot.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/EventLog.h"
#include "jsonapi/tests/support/RecordingListener.h"
#include "jsonapi/tests/support/TableRows.h"

namespace {

// Each row shows as its key.
JSON_object keyOf(UniRecord* record) {
    // Turns a row's key into text under "k": string keys as they are, numeric keys through
    // std::to_string, so LogLine keys show as "0", "1" and so on.
    UniRecordKey key;
    record->getKey(key);
    JSON_object o;
    o.set("k", key.type == UniRecordKey::TYPE_STR ? key.text : UniStr(std::to_string(key.number).c_str()));
    return o;
}

// "k1,k2 | refused names | missing names".
std::string query(TableRows& t, const std::string& params) {
    // Builds "keys | refused | missing names" from a getList answer: the keys joined by commas in
    // the order returned, then the invalidOptionalParameters text if present, then
    // missingParameters. For {"limit":3} this gives every key, then " | \"limit\"", then " |
    // missing \"start\"".
    JSON_object p;
    EXPECT_TRUE(p.parse(UniStr(params.c_str()))) << params;
    JSON_object result;
    EXPECT_TRUE(t.getList(1, 1, false, p, result));
    std::string keys;
    JSON_array* rows = result.getArrayForKey("rows");
    for (int i = 0; rows && i < rows->size(); ++i)
        keys += (i ? "," : "") + std::string(rows->getObjectAt(i)->getStringForKey("k").c_str());
    // The flags come from getStringForKey's second argument, so an absent key adds nothing to the
    // text.
    bool refused = false, missing = false;
    const UniStr names = result.getStringForKey("invalidOptionalParameters", &refused);
    const UniStr needed = result.getStringForKey("missingParameters", &missing);
    return keys + (refused ? std::string(" | ") + names.c_str() : "") +
           (missing ? std::string(" | missing ") + needed.c_str() : "");
}

struct Case {
    const char* params;
    const char* expected;
};

// All ten keys in insertion order: what a query returns when nothing sorts, filters or pages it.
constexpr const char* kAll = "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9";

// The front end is built but never started; TableRows needs it for its base, and LogLine rows need
// its core.
class ListQuery : public ::testing::Test {
protected:
    EngineRoot root;
    VorlixCoreJSON fe{1, "Vorlix", nullptr};
};

TEST_F(ListQuery, PagingOrderFiltersAndSearchOverContacts) {
    struct Row {
        const char *name, *company, *phone, *group;
    };
    const Row rows[] = {{"Anna", "Acme", "100", "a"}, {"bob", "Zeta", "9", "b"},    {"Carl", "acme", "20", "a"},
                        {"dora", "Beta", "3", "b"},   {"Eve", "Acme", "1000", "c"}, {"frank", "Gamma", "55", "a"},
                        {"Gina", "Beta", "7", "b"},   {"hugo", "Acme", "81", "c"},  {"Ida", "Delta", "2", "a"},
                        {"jon", "Zeta", "64", "b"}};
    // Cycles by i % 3: c0, c3, c6 and c9 are available, c1, c4 and c7 unknown, c2, c5 and c8 not
    // available. Sorting by presence gives exactly these groups, so unknown sorts before not
    // available, which alphabetical order of the words would reverse.
    const char* presence[] = {"AVAILABLE", "UNKNOWN", "NOT_AVAILABLE"};
    UniRef<UniTableStr> table{new UniTableStr()};
    for (int i = 0; i < 10; ++i) {
        UniRef<Contact> c{new Contact()};
        c->setKey(("c" + std::to_string(i)).c_str());
        c->name = rows[i].name;
        c->company = rows[i].company;
        c->std_phone = rows[i].phone;
        c->group = rows[i].group;
        c->presenceStatus = presence[i % 3];
        ASSERT_TRUE(table->addRecord(c.get()));
    }
    // The blank Contact supplies the field names that orderBy may use; an unknown name makes
    // orderBy invalid.
    TableRows t(fe, table.get(), [] { return new Contact(); }, keyOf);
    // Paging: start 2.9 is cut to 2 while the string limit is refused and ignored, giving c2 to
    // c9; start 12 is past the end and gives an empty list without complaint. Company then name,
    // case-folded: Acme Anna, acme Carl, Acme Eve, Acme hugo, Beta dora, Beta Gina, Delta, Gamma,
    // Zeta bob, Zeta jon. Phones sort as text: 100, 1000, 2, 20, 3, 55, 64, 7, 81, 9. Filter
    // objects are alternatives, every key inside one must match, and non-object entries or
    // non-text values are dropped silently.
    const Case cases[] = {
        {"{}", kAll},
        {R"({"start":2,"limit":3})", "c2,c3,c4"},
        {R"({"start":2.9,"limit":"3"})", "c2,c3,c4,c5,c6,c7,c8,c9 | \"limit\""},
        // "limit" without "start": every record, and the answer names both.
        {R"({"limit":3})", "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9 | \"limit\" | missing \"start\""},
        {R"({"start":"x","limit":3})", "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9 | \"start\", \"limit\""},
        {R"({"start":-1})", "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9 | \"start\""},
        {R"({"start":"2"})", "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9 | \"start\""},
        {R"({"start":12})", ""},
        // Lower-cased before comparing: "bob" after "anna" and before "Carl".
        {R"({"orderBy":{"fields":["name"],"order":"desc"}})", "c9,c8,c7,c6,c5,c4,c3,c2,c1,c0"},
        {R"({"orderBy":{"fields":["name"]},"start":1,"limit":2})", "c1,c2"},
        {R"({"orderBy":{"fields":["company","name"],"order":"ASC"}})", "c0,c2,c4,c7,c3,c6,c8,c5,c1,c9"},
        {R"({"orderBy":{"fields":["\"group\""],"order":"Desc"}})", "c4,c7,c1,c3,c6,c9,c0,c2,c5,c8"},
        // Presence sorts by its code, not by its word.
        {R"({"orderBy":{"fields":["presenceStatus"]}})", "c0,c3,c6,c9,c1,c4,c7,c2,c5,c8"},
        // Numbers stored as text sort as text.
        {R"({"orderBy":{"fields":["std_phone"]}})", "c0,c4,c8,c2,c3,c5,c9,c6,c7,c1"},
        {R"({"orderBy":{"fields":["name","nosuch"]}})", "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9 | \"orderBy\""},
        {R"({"orderBy":{"fields":[]}})", "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9 | \"orderBy\""},
        {R"({"orderBy":{"order":"DESC"}})", "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9 | \"orderBy\""},
        {R"({"orderBy":{"fields":["name"],"order":"down"}})", "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9 | \"orderBy\""},
        {R"({"orderBy":{"fields":["name"]},"start":1,"limit":2})", "c1,c2"},
        {R"({"orderBy":{"fields":["name"],"order":"DESC"},"start":1,"limit":2})", "c8,c7"},
        {R"({"filter":[{"group":"a"},{"group":"c"}]})", "c0,c2,c4,c5,c7,c8"},
        {R"({"filter":[{"company":"Acme","group":"c"}]})", "c4,c7"},
        {R"({"filter":[{"company":"Acme"},7,{"group":3}]})", "c0,c4,c7"},
        {R"({"filter":[{"nosuch":"x"},{"group":"b"}]})", "c1,c3,c6,c9 | \"filter\""},
        {R"({"search":{"text":"ACME"}})", "c0,c2,c4,c7"},
        {R"({"search":{"text":"acme"}})", "c0,c2,c4,c7"},
        {R"({"search":{"text":"a","fields":["group"]}})", "c0,c2,c5,c8"},
        {R"({"search":{"text":""}})", "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9 | \"text\""},
        {R"({"search":{"text":5}})", "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9 | \"text\""},
        {R"({"search":{"fields":["name"]}})", "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9 | \"text\""},
        {R"({"filter":[{"group":"b"}],"search":{"text":"ZETA"},"orderBy":{"fields":["name"],"order":"desc"}})",
         "c9,c1"},
        {R"({"search":{"text":"x"},"filter":[{"x":"y"}],"orderBy":{"fields":[]},"limit":1,"start":-2})",
         " | \"start\", \"limit\", \"orderBy\", \"filter\""},
        {R"({"search":{"text":""},"filter":[{"x":"y"}],"orderBy":{"fields":[]},"limit":1,"start":-2})",
         "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9 | \"start\", \"limit\", \"orderBy\", \"filter\", \"text\""},
    };
    // In the last two cases the refused names come in a fixed order (start, limit, orderBy,
    // filter, text), whatever order the params arrive in, and a valid search still applies: "x"
    // matches nothing, so the list is empty.
    for (const Case& c : cases) EXPECT_EQ(query(t, c.params), c.expected) << c.params;
}

// Remote parties mix upper and lower case: descending, case-folded, they run zed, ida, hal, gus,
// Fay, eve, dan, carl, Bob, Anna, which is keys 0,6,9,8,7,4,5,2,1,3.
TEST_F(ListQuery, HistoryEntriesAndEmptyOrMissingTables) {
    const char* parties[] = {"sip:zed@a", "sip:Bob@a", "sip:carl@a", "sip:Anna@a", "sip:eve@a",
                             "sip:dan@a", "sip:ida@a", "sip:Fay@a",  "sip:gus@a",  "sip:hal@a"};
    // Numeric keys; the expected lists show the rows get keys 0 to 9 in the order they are added.
    UniRef<UniTableINT64_T> table{new UniTableINT64_T()};
    for (int i = 0; i < 10; ++i) {
        UniRef<LogLine> line{new LogLine(fe.getCore(), i % 3, UniStr(("call" + std::to_string(i)).c_str()))};
        line->setRemoteParty(UniStr(parties[i]), 0);
        ASSERT_TRUE(table->addRecord(line.get()));
    }
    // remote_device is not a LogLine field name, so ordering by it is refused and the table order
    // kept; start 8 with limit 5 stops at the last row, giving 8 and 9.
    TableRows t(fe, table.get(), [this] { return new LogLine(fe.getCore()); }, keyOf);
    const Case cases[] = {
        {R"({"orderBy":{"fields":["remote_party"],"order":"desc"}})", "0,6,9,8,7,4,5,2,1,3"},
        {R"({"filter":[{"app_call_id":"call4"},{"app_call_id":"call7"}]})", "4,7"},
        {R"({"search":{"text":"BOB","fields":["remote_party"]}})", "1"},
        {R"({"start":8,"limit":5})", "8,9"},
        {R"({"orderBy":{"fields":["remote_device"]}})", "0,1,2,3,4,5,6,7,8,9 | \"orderBy\""},
    };
    for (const Case& c : cases) EXPECT_EQ(query(t, c.params), c.expected) << c.params;

    // An empty table answers an empty list and refuses nothing, since remote_party is a known
    // field.
    UniRef<UniTableINT64_T> empty{new UniTableINT64_T()};
    TableRows none(fe, empty.get(), [this] { return new LogLine(fe.getCore()); }, keyOf);
    EXPECT_EQ(query(none, R"({"search":{"text":"a"},"filter":[{"remote_party":"x"}]})"), "");
    // With no table at all, getList still answers an empty "rows" array.
    TableRows missing(fe, nullptr, [this] { return new LogLine(fe.getCore()); }, keyOf);
    JSON_object result;
    missing.getList(1, 1, false, JSON_object(), result);
    EXPECT_EQ(std::string(result.toString().c_str()), R"({"rows":[]})");
}

// ---- the handlers through the front end ----------------------------------------

class TableHandlers : public ::testing::Test {
protected:
    void TearDown() override { fe.reset(); }

    // A front end up to "initCompleted", without any call stack.
    void start() {
        // Built first because the configuration path comes from its core; the files are written
        // after this and before start().
        fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        std::ofstream(root / "product.ini") << "localAddresses = loopback\n";
        const std::string cfg(fe->getCore()->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
        std::filesystem::create_directories(std::filesystem::path(cfg).parent_path());
        // Neither SIP nor H.323 is enabled, so no call stack starts.
        std::ofstream(cfg) << "[VORLIX]\ncurUseSIP = 0\ncurUseH323 = 0\n";
        fe->registerListener(listener.get());
        ASSERT_TRUE(fe->start(0, nullptr));
        // Waits for the first recorded envelope, then sets user settings on the core directly and
        // calls initialize instead of sending setUserSettings.
        ASSERT_TRUE(listener->got.waitFor(1));
        ASSERT_TRUE(fe->getCore()->setUserSettings(UserSettingsParams()));
        fe->initialize();
        ASSERT_FALSE(waitEventText(*listener, "applicationNotification", {"initCompleted"}).empty());
        // Checked only after initCompleted.
        ASSERT_TRUE(fe->hasTableHandlers());
    }

    std::string ask(const std::string& command, const std::string& params, bool answers = true) {
        const std::string found = askCommand(*fe, *listener, m_seq, command, params, answers);
        EXPECT_FALSE(found.empty()) << command << " " << params;
        return found;
    }
    // The responses to a command, after the queue drained.
    std::vector<std::string> responsesTo(int seq) {
        // Drains first, so every response queued before the marker has been recorded.
        drainEvents(*fe, *listener);
        return responsesSoFar(seq);
    }
    // Every response carrying seq, as "command result"; more than one entry means the command was
    // answered twice.
    std::vector<std::string> responsesSoFar(int seq) {
        std::vector<std::string> out;
        for (const std::string& e : listener->got.all()) {
            if (e.rfind("R ", 0) != 0) continue;
            JSON_object o;
            if (o.parse(UniStr(e.substr(2).c_str())) && o.getIntForKey("seqN") == seq)
                out.push_back(std::string(o.getStringForKey("command").c_str()) + " " +
                              o.getValuePtrForKey("result")->toString().c_str());
        }
        return out;
    }
    // A sync command, answered once by the store's thread.
    std::string sync(const std::string& command) {
        // The sync's answer comes later from the store's thread; draining and then counting shows
        // it came exactly once.
        const std::string found = ask(command, "{}");
        const std::vector<std::string> all = responsesTo(m_seq);
        EXPECT_EQ(all.size(), 1u) << ::testing::PrintToString(all);
        return found;
    }
    // Returns the whole history of that event, not only new ones, with the name and its space
    // stripped; tests count it or read its last entry.
    std::vector<std::string> events(const std::string& name) {
        drainEvents(*fe, *listener);
        std::vector<std::string> out;
        for (const std::string& e : eventTexts(*listener))
            if (e.rfind(name + " ", 0) == 0) out.push_back(e.substr(name.size() + 1));
        return out;
    }
    // Reads the current configuration, lets the caller change it and writes it back; a negative
    // result fails the test.
    void setCfg(const std::function<void(VorlixCfgParams&)>& change) {
        VorlixCfgParams p = fe->getCore()->getCfgParams();
        change(p);
        ASSERT_GE(fe->getCore()->setCfgParams(p, true, true, true), 0);
    }
    std::string contactsFile() {
        return fe->getCore()->getFile(VorlixCore::FILE_ADDRESS_BOOK).getFullPath().c_str();
    }

    EngineRoot root;
    UniRef<RecordingListener> listener{new RecordingListener};
    std::unique_ptr<VorlixCoreJSON> fe;
    int m_seq = 0;
};

TEST_F(TableHandlers, ContactsInLocalFileMode) {
    start();
    // Columns: name 0, std_phone 5, key 14, sip_id 18.
    std::ofstream(contactsFile()) << "Alice\t\t\t\t\t111\t\t\t\t\t\t\t\t\tk1\t\t\t\talice@example.test\t\t\n"
                                  << "Bob\t\t\t\t\t222\t\t\t\t\t\t\t\t\tk2\t\t\t\tbob@example.test\t\t\n";
    // Not loaded yet: a change is refused.
    EXPECT_EQ(ask("saveContact", R"({"contact":{"name":"Early"}})"), R"({"id":"","returnValue":false})");
    // Loads the file written above; only after this are contact changes accepted.
    EXPECT_EQ(sync("syncContacts"), R"({"returnValue":true})");
    // Descending by name: Bob before Alice.
    const std::string listed = ask("getContacts", R"({"orderBy":{"fields":["name"],"order":"DESC"}})");
    ASSERT_NE(listed.find(R"("name":"Alice")"), std::string::npos) << listed;
    // Descending by name puts Bob before Alice.
    EXPECT_LT(listed.find(R"("name":"Bob")"), listed.find(R"("name":"Alice")")) << listed;

    const std::string k2 = ask("getContact", R"({"id":"k2"})");
    EXPECT_EQ(k2.rfind(R"({"id":"k2","contact":{)", 0), 0u) << k2;
    // An unknown id answers with the id only and no "contact" key.
    EXPECT_EQ(ask("getContact", R"({"id":"none"})"), R"({"id":"none"})");
    // A numeric id is refused as wrong, and an absent one as missing.
    EXPECT_EQ(ask("getContact", R"({"id":5})"),
              R"({"error":"WrongParameter","paramName":"id","paramContent":"5"})");
    EXPECT_EQ(ask("getContact", "{}"), R"({"error":"MissingParameter","paramName":"id"})");

    // A "sip:" address and a scheme-less text find the same contact; an
    // unknown one answers null.
    for (const char* uri : {"  SIP:bob@example.test ", "bob@example.test"})
        EXPECT_NE(ask("getContactByUri", std::string(R"({"uri":")") + uri + "\"}").find(R"("name":"Bob")"),
                  std::string::npos)
            << uri;
    // An unknown address answers a null contact rather than an error.
    EXPECT_EQ(ask("getContactByUri", R"({"uri":"sip:nobody@example.test"})"), R"({"contact":null})");
    EXPECT_EQ(ask("getContactByUri", R"({"uri":7})"),
              R"({"error":"WrongParameter","paramName":"uri","paramContent":"7"})");

    // Replace under a known id; a new contact for an unknown, an empty or a
    // missing id, the empty one refused by name.
    EXPECT_EQ(ask("saveContact", R"({"id":"k1","contact":{"name":"Alicia"}})"), R"({"id":"k1","returnValue":true})");
    // Exactly one contactNotification so far: the update of k1.
    EXPECT_EQ(events("contactNotification").size(), 1u);
    EXPECT_NE(events("contactNotification").back().find(R"({"type":"updated","id":"k1","contact":{)"),
              std::string::npos);
    // The outer id k9 is unknown, so a new contact is made under the inner id k3, which the answer
    // returns.
    EXPECT_EQ(ask("saveContact", R"({"id":"k9","contact":{"id":"k3","name":"Carl"}})"),
              R"({"id":"k3","returnValue":true})");
    // An empty outer id is named as invalid, yet the save goes ahead under the inner id k4.
    EXPECT_EQ(ask("saveContact", R"({"id":"","contact":{"id":"k4","name":"Dora"}})"),
              R"({"id":"k4","returnValue":true,"invalidOptionalParameters":"\"id\""})");
    // Without an id a contact gets a key of its own.
    EXPECT_EQ(ask("saveContact", R"({"contact":{"name":"Eve"}})"), R"({"id":"1","returnValue":true})");
    // Generated keys count up: "1" for Eve, then "2" for Fay.
    EXPECT_EQ(ask("saveContact", R"({"contact":{"name":"Fay"}})"), R"({"id":"2","returnValue":true})");
    EXPECT_NE(ask("getContact", R"({"id":"1"})").find(R"("name":"Eve")"), std::string::npos);
    // A non-object contact is reported as missing.
    EXPECT_EQ(ask("saveContact", R"({"contact":"x"})"), R"({"error":"MissingParameter","paramName":"contact"})");
    const std::vector<std::string> created = events("contactNotification");
    // Five notifications: k1 updated, then k3, k4, "1" and "2" created.
    ASSERT_EQ(created.size(), 5u);
    EXPECT_EQ(created[1].rfind(R"({"type":"created","id":"k3",)", 0), 0u) << created[1];
    // The store rewrote the contacts file, so both the renamed contact and the new ones are in it.
    std::ifstream file(contactsFile());
    const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("Alicia"), std::string::npos);
    EXPECT_NE(saved.find("Dora"), std::string::npos);

    EXPECT_EQ(ask("deleteContact", R"({"id":"k2"})"), R"({"id":"k2","returnValue":true})");
    // A second delete of the same id answers false.
    EXPECT_EQ(ask("deleteContact", R"({"id":"k2"})"), R"({"id":"k2","returnValue":false})");
    EXPECT_EQ(events("contactNotification").back().rfind(R"({"type":"deleted","id":"k2",)", 0), 0u);
    EXPECT_NE(ask("getContacts", "{}").find("Dora"), std::string::npos);

    // searchContacts sends no response, so the probe decides.
    EXPECT_EQ(ask("searchContacts", R"({"text":"x"})", false), "none");
    // This configuration refuses server searches; a non-text search is reported as missing.
    EXPECT_EQ(ask("searchServerContacts", R"({"search":"bob"})"), R"({"error":"SEARCH_NOT_ALLOWED"})");
    EXPECT_EQ(ask("searchServerContacts", R"({"search":1})"),
              R"({"error":"MissingParameter","paramName":"search"})");
}

// The sync answers once whatever the store reports: disabled, and a load
// that fails (the store tells 3, then 0).
TEST_F(TableHandlers, SyncAnswersOnceWhenDisabledOrFailing) {
    start();
    std::ofstream(contactsFile()) << "Alice\t\t\t\t\t111\t\t\t\t\t\t\t\t\tk1\t\t\t\t\t\t\n";
    // The file exists, so the first sync loads it.
    EXPECT_EQ(sync("syncContacts"), R"({"returnValue":true})");
    std::filesystem::remove(contactsFile());
    // With the file gone the load fails and the list empties, yet the sync still answers once.
    EXPECT_EQ(sync("syncContacts"), R"({"returnValue":false})");
    EXPECT_EQ(ask("getContacts", "{}"), R"({"contacts":[]})");

    std::ofstream(contactsFile()) << "Alice\t\t\t\t\t111\t\t\t\t\t\t\t\t\tk1\t\t\t\t\t\t\n";
    // With both stores turned off, each sync answers false, still only once.
    setCfg([](VorlixCfgParams& p) {
        p.enableAddressBook = false;
        p.enableCallsLog = false;
    });
    EXPECT_EQ(sync("syncContacts"), R"({"returnValue":false})");
    EXPECT_EQ(sync("syncHistory"), R"({"returnValue":false})");
    // The envelope comes back with the command's own fields.
    fe->processCommand(UniStr(R"({"appID":-1,"seqN":900,"command":"syncHistory","appData":{"ctx":1},"params":{}})"));
    // Waits for the first answer, then drains and counts again, so a second answer would be seen.
    ASSERT_TRUE(waitFor([&] { return responsesSoFar(900).size() == 1; }));
    EXPECT_EQ(responsesTo(900).size(), 1u);
    std::string envelope;
    // Keeps the last envelope with seqN 900, which must echo appData and the command name sent in
    // the raw command.
    for (const std::string& e : listener->got.all())
        if (e.find(R"("seqN":900)") != std::string::npos) envelope = e;
    EXPECT_NE(envelope.find(R"("appData":{"ctx":1})"), std::string::npos) << envelope;
    EXPECT_NE(envelope.find(R"("command":"syncHistory")"), std::string::npos) << envelope;
}

TEST_F(TableHandlers, HistoryIdsAndDeletes) {
    start();
    // Never loaded: nothing to delete, nothing told.
    EXPECT_EQ(ask("deleteHistory", "{}"), R"({"returnValue":false})");
    // Before any sync the history is not loaded: nothing is deleted and no event is told.
    EXPECT_TRUE(events("deletedHistoryNotification").empty());
    EXPECT_EQ(sync("syncHistory"), R"({"returnValue":true})");

    UniRef<CallsLogger> log = fe->getCore()->getCallsLogger();
    int64_t last = -1;
    // Eighteen lines added through the logger get keys 0 to 17 and one historyEntryNotification
    // each.
    for (int i = 0; i < 18; ++i) {
        UniRef<LogLine> line{new LogLine(fe->getCore(), 1, UniStr(("call" + std::to_string(i)).c_str()))};
        line->setRemoteParty(UniStr(("sip:p" + std::to_string(i) + "@h").c_str()), 0);
        ASSERT_TRUE(log->add(line.get()));
        last = line->getKey();
    }
    EXPECT_EQ(last, 17);
    EXPECT_EQ(events("historyEntryNotification").size(), 18u);
    const std::string key = std::to_string(last);
    const std::string byText = ask("getHistoryEntry", R"({"id":")" + key + "\"}");
    EXPECT_EQ(byText.rfind(R"({"id":")" + key + R"(","historyEntry":{)", 0), 0u) << byText;
    // A numeric id gives the same answer as its text form.
    EXPECT_EQ(ask("getHistoryEntry", R"({"id":)" + key + "}"), byText);
    EXPECT_NE(byText.find("call17"), std::string::npos);
    // Only the leading digits of "12345x" are used; no entry 12345 exists, so only the id comes
    // back.
    EXPECT_EQ(ask("getHistoryEntry", R"({"id":"12345x"})"), R"({"id":"12345"})");
    // "abc" becomes id 0, which exists, so an entry is returned.
    EXPECT_EQ(ask("getHistoryEntry", R"({"id":"abc"})").rfind(R"({"id":"0","historyEntry":)", 0), 0u);
    // A boolean id counts as missing.
    EXPECT_EQ(ask("getHistoryEntry", R"({"id":true})"), R"({"error":"MissingParameter","paramName":"id"})");
    EXPECT_EQ(ask("deleteHistoryEntry", R"({"id":")" + key + "\"}"), R"({"id":")" + key + R"(","returnValue":true})");
    // The second delete, given the id as a number, finds nothing.
    EXPECT_EQ(ask("deleteHistoryEntry", R"({"id":)" + key + "}"), R"({"id":")" + key + R"(","returnValue":false})");
    EXPECT_EQ(events("historyEntryNotification").back().rfind(R"({"type":"deleted","id":")" + key + "\"", 0), 0u);
    EXPECT_NE(ask("getHistory", R"({"start":0,"limit":1})").find("call0"), std::string::npos);
    EXPECT_EQ(ask("searchHistory", "{}", false), "none");

    // Clearing answers true and tells one deletedHistoryNotification with empty details.
    EXPECT_EQ(ask("deleteHistory", "{}"), R"({"returnValue":true})");
    EXPECT_EQ(events("deletedHistoryNotification"), std::vector<std::string>{"{}"});
    EXPECT_EQ(ask("getHistory", "{}"), R"({"history":[]})");
}

TEST_F(TableHandlers, RecordingsSyncSaveAndDelete) {
    start();
    const char* endpoints[] = {"Zed phone", "alpha box", "Mid unit"};
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        // Each recording's metadata is saved and its main file path kept for the checks below.
        UniRef<RecordedCall> rc{fe->getCore()->createRecordedCall()};
        rc->setName(("rec" + std::to_string(i)).c_str());
        rc->setRemoteEndpoint(endpoints[i]);
        rc->setRemoteParty("sip:peer@h");
        ASSERT_TRUE(rc->saveInfo());
        files.push_back(rc->getMainFile().getFullPath().c_str());
    }
    EXPECT_EQ(sync("syncRecordedCalls"), R"({"returnValue":true})");
    // One progress event per record: needSync counts down to 0 while synced counts up to 3.
    EXPECT_EQ(events("syncRecordedCallsNotification"),
              (std::vector<std::string>{R"({"total":3,"needSync":2,"synced":1})",
                                        R"({"total":3,"needSync":1,"synced":2})",
                                        R"({"total":3,"needSync":0,"synced":3})"}));

    // The record's own names order the list; the form's names do not.
    const std::string byDevice = ask("getRecordedCalls", R"({"orderBy":{"fields":["remote_endpoint"]}})");
    // remote_endpoint is the record's own field name and sorts case-folded: alpha box, Mid unit,
    // Zed phone.
    EXPECT_LT(byDevice.find("alpha box"), byDevice.find("Mid unit")) << byDevice;
    EXPECT_LT(byDevice.find("Mid unit"), byDevice.find("Zed phone")) << byDevice;
    const std::string inTableOrder = ask("getRecordedCalls", "{}");
    // remote_device is the name in the JSON form, so ordering by it is refused; the answer is the
    // unsorted list with invalidOptionalParameters added before its closing brace.
    EXPECT_EQ(ask("getRecordedCalls", R"({"orderBy":{"fields":["remote_device"]}})"),
              inTableOrder.substr(0, inTableOrder.size() - 1) + R"(,"invalidOptionalParameters":"\"orderBy\""})");

    JSON_object listed;
    ASSERT_TRUE(listed.parse(UniStr(ask("getRecordedCalls", R"({"filter":[{"name":"rec0"}]})").c_str())));
    JSON_object* first = listed.getArrayForKey("recordedCalls")->getObjectAt(0);
    ASSERT_TRUE(first);
    const int id = first->getIntForKey("id");
    // The JSON form shows the record's remote endpoint under remote_device.
    EXPECT_EQ(std::string(first->getStringForKey("remote_device").c_str()), "Zed phone");
    EXPECT_TRUE(first->hasKey("duration") && first->hasKey("notes") && first->hasKey("size"));
    const std::string ids = std::to_string(id);

    // Renamed in place: same metadata file, "updated" told.
    EXPECT_EQ(ask("saveRecordedCall", R"({"id":)" + ids + R"(,"recordedCall":{"id":)" + ids +
                                          R"(,"name":"Renamed","notes":"n1","remote_device":7}})"),
              R"({"id":)" + ids + R"(,"returnValue":true})");
    // The name and notes change; the numeric remote_device is not applied, since it still reads
    // "Zed phone" below.
    EXPECT_EQ(events("recordedCallNotification").back(), R"({"type":"updated","id":)" + ids + "}");
    // files[0] is rec0's main file, read back to find the new name.
    std::ifstream meta(files[0]);
    const std::string text((std::istreambuf_iterator<char>(meta)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Renamed"), std::string::npos) << text;
    const std::string got = ask("getRecordedCall", R"({"id":)" + ids + "}");
    EXPECT_NE(got.find(R"("name":"Renamed","notes":"n1")"), std::string::npos) << got;
    EXPECT_NE(got.find(R"("remote_device":"Zed phone")"), std::string::npos) << got;

    // A negative top-level id is refused and the save makes a new one.
    EXPECT_EQ(ask("saveRecordedCall", R"({"id":-3,"recordedCall":{"id":50,"name":"Fresh"}})"),
              R"({"id":50,"returnValue":true,"invalidOptionalParameters":"\"id\""})");
    // The negative outer id was named as invalid, and the inner id 50 made a new recording.
    EXPECT_EQ(events("recordedCallNotification").back(), R"({"type":"created","id":50})");
    // A new row whose id is taken is refused by the list: not reported as saved.
    EXPECT_EQ(ask("saveRecordedCall", R"({"recordedCall":{"id":50,"name":"Twin"}})"), R"({"id":50,"returnValue":false})");
    // The second row with the taken id 50 was answered false and left the stored one unchanged.
    EXPECT_EQ(ask("getRecordedCall", R"({"id":50})").find("Twin"), std::string::npos);
    // Without an inner id nothing changes.
    EXPECT_EQ(ask("saveRecordedCall", R"({"recordedCall":{"name":"x"}})"),
              R"({"error":"WrongParameter","paramName":"recordedCall","paramContent":"{\"name\":\"x\"}"})");
    // A save without an inner id names the whole recordedCall object as wrong, and an id no
    // recording has is refused as wrong.
    EXPECT_EQ(ask("saveRecordedCall", R"({"id":999,"recordedCall":{"id":999}})"),
              R"({"error":"WrongParameter","paramName":"id","paramContent":"999"})");
    // Text ids are refused here, unlike for contacts and history.
    EXPECT_EQ(ask("getRecordedCall", R"({"id":"1"})"),
              R"({"error":"WrongParameter","paramName":"id","paramContent":"\"1\""})");
    // A numeric id that is not found answers the id only.
    EXPECT_EQ(ask("getRecordedCall", R"({"id":999})"), R"({"id":999})");

    EXPECT_EQ(ask("deleteRecordedCall", R"({"id":)" + ids + "}"), R"({"id":)" + ids + R"(,"returnValue":true})");
    // Deleting also removes the main file from disk.
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    EXPECT_EQ(events("recordedCallNotification").back(), R"({"type":"deleted","id":)" + ids + "}");
    EXPECT_EQ(ask("deleteRecordedCall", R"({"id":)" + ids + "}"), R"({"id":)" + ids + R"(,"returnValue":false})");
    EXPECT_EQ(ask("deleteRecordedCall", "{}"), R"({"error":"MissingParameter","paramName":"id"})");
}

}  // namespace
