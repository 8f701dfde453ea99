// The address book and the calls log in server mode against the python
// stand-in PXS over TLS: contacts and history entries saved, replaced,
// deleted, searched and loaded, the version-dependent entry arrays and the
// per-entry fall-back of a failing "load all".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/JSON.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/logs/CallsLogger.h"
#include "engine/config/VorlixCfg.h"
#include "engine/tests/support/CoreApp.h"
#include "engine/tests/support/PxsPki.h"
#include "engine/tests/support/PxsServer.h"

namespace {

// A record a table look-up found, with the reference it added.
template <class T>
UniRef<T> found(UniRecord* record) {
    // The static_cast takes on trust that the table holds records of type T. The tests treat an
    // empty result as "key not found", through ASSERT_TRUE or bool().
    return UniRef<T>(static_cast<T*>(record));
}

// The minimal OK answer served for each provisioning request that SetUp's init calls make.
const char* kProvisioning =
    "res=OK\r\nversionPXS=2.5\r\ntoken=tok-1\r\ndefSIP_alias=alice@example.test\r\n";

// Progress reports and states of a store, as "p:synced/total" and "s:state".
struct Reports : AddressBookListener, CallsLoggerListener {
    // Every callback in arrival order, with states and progress mixed. HistoryLivesOnTheServer
    // clears it between its two passes.
    std::vector<std::string> seen;
    void onStateChanged(int state, void*) override { seen.push_back("s:" + std::to_string(state)); }
    // For example, synced 1 of total 2 is recorded as "p:1/2".
    void onSyncProgress(int synced, int total) override {
        seen.push_back("p:" + std::to_string(synced) + "/" + std::to_string(total));
    }
    // These are empty because the tests read the stores directly rather than through these
    // notifications.
    void onContactAdded(Contact*) override {}
    void onContactUpdated(Contact*) override {}
    void onContactRemoved(Contact*) override {}
    void onEntryAdded(LogLine*) override {}
    void onEntryUpdated(LogLine*) override {}
    void onEntryRemoved(LogLine*) override {}
    void onAllEntriesRemoved() override {}
    // Keeps only the "p:" entries, so expectations about progress do not depend on when state
    // changes arrive.
    std::vector<std::string> progress() const {
        std::vector<std::string> out;
        for (const std::string& s : seen)
            if (s[0] == 'p') out.push_back(s);
        return out;
    }
};

// An engine provisioned by the stand-in, whose stores talk to it.
class PxsStores : public ::testing::Test {
protected:
    // The server starts first because its port must be written into the product configuration, and
    // the provisioning route is set before any init can ask for it.
    void SetUp() override {
        ASSERT_TRUE(pki().ok) << "openssl could not make the test certificates";
        server = std::make_unique<PxsServer>(serverDir, "127.0.0.1", pki().pem("server"), pki().key("server"));
        ASSERT_GT(server->port(), 0);
        route("/VorlixCarrierServer/provisioning", kProvisioning);
        writeProduct(root, "pxsMode = 1\nlocalAddresses = loopback\npxsServers = *127.0.0.1\npxsPort = " +
                               std::to_string(server->port()) + "\npxsCertificate = " + pki().pem("server") +
                               "\npxsCAFile = " + pki().pem("ca") + "\n");
        app = std::make_unique<RecordingApp>();
        // The first init gives the core a configuration to hold the credentials. The second runs
        // with them, and the check below confirms that the current PXS server is 127.0.0.1.
        core().init();
        core().setUserSettings(UserSettingsParams());
        ASSERT_NE(core().getCfg(), nullptr);
        core().getCfg()->setPXSCredentials("alice", "pw");
        core().init();
        ASSERT_EQ(core().getCfg()->getCurrentPXSServer(), "127.0.0.1");
        book = core().getAddressBook();
        log = core().getCallsLogger();
        ASSERT_TRUE(book && log);
    }
    // The Reports objects were locals of the test bodies and are already destroyed, so the stores
    // must drop them first. The refs are cleared before the app is reset.
    void TearDown() override {
        // The tests' listeners are gone by now.
        if (book) book->setListener(nullptr);
        if (log) log->setListener(nullptr);
        book = nullptr;
        log = nullptr;
        app.reset();
    }

    VorlixCore& core() { return app->core(); }
    void route(const std::string& key, const std::string& body) {
        PxsServer::Route r;
        r.body = body;
        server->set(key, r);
    }
    // The client API versions the PXS advertised, as provisioning sets them.
    void setVersions(const char* json) {
        // The new versions become defaults only long enough for applyDefaults to copy them into
        // the parameters. The previous defaults are then put back.
        VorlixCfg* cfg = core().getCfg();
        VorlixCfgParams p = cfg->getParams();
        // Cleared first, so the list holds only the versions named in json.
        p.clientApiVersions.clear();
        p.clientApiVersions.parse(json);
        const VorlixCfgParams defaults = cfg->getDefaultParams();
        cfg->setDefaultParams(p);
        cfg->applyDefaults();
        cfg->setDefaultParams(defaults);
    }
    // The query of each request of an API, as the stand-in logged it.
    std::vector<JSON_object> requestsOf(const std::string& api) {
        // Lines that are not JSON are skipped. The result copies the "query" object of each
        // matching request, in log order.
        std::vector<JSON_object> out;
        for (const std::string& line : server->requests()) {
            JSON_object r;
            if (!r.parse(line.c_str())) continue;
            JSON_object* q = r.getObjectForKey("query");
            if (q->getStringForKey("api") == api.c_str()) out.push_back(*q);
        }
        return out;
    }
    // Converts to std::string so that EXPECT_EQ against a literal compares text, not pointers.
    static std::string q(const JSON_object& query, const char* key) {
        return query.getStringForKey(key).c_str();
    }

    TempDir serverDir;
    std::unique_ptr<PxsServer> server;
    EngineRoot root;
    std::unique_ptr<RecordingApp> app;
    UniRef<AddressBook> book;
    UniRef<CallsLogger> log;
};

// Fixed company and group values, so the save query can be checked field by field.
UniRef<Contact> contact(const char* name, const char* sip) {
    UniRef<Contact> c(new Contact());
    c->name = name;
    c->sip_id = sip;
    c->company = "Acme";
    c->group = "friends";
    return c;
}

}  // namespace

// Load all at v1.3, then an add, a replace and removals made on the server
// first; a refused save gives the server's "resCode" and changes nothing.
TEST_F(PxsStores, ContactsLiveOnTheServer) {
    setVersions("[\"v1.0\",\"v1.3\"]");
    route("__store__", R"({"seed":{"contacts":{"201":{"contactName":"Bob","contactSIPURI":"sip:bob@example.test",
        "extension":"42","contactEmail":"bob@mail.test","isIdle":true,"idleSince":"5m","im":true}}}})");
    Reports reports;
    // A single seeded contact loads in one load-all exchange, which gives exactly one progress
    // report, 1/1.
    book->sync(AddressBook::MODE_SERVER, &reports, nullptr);
    ASSERT_EQ(book->getState(), AddressBook::STATE_LOADED);
    EXPECT_EQ(reports.progress(), std::vector<std::string>({"p:1/1"}));
    ASSERT_EQ(book->size(), 1);
    // Contacts loaded from the server are keyed by their server index.
    auto bob = found<Contact>(book->findByKey("201"));
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->serverIndex, "201");
    EXPECT_EQ(bob->extension, "42");
    EXPECT_EQ(bob->email, "bob@mail.test");
    EXPECT_TRUE(bob->isIdle);
    EXPECT_TRUE(bob->supportsInstantMsg);
    EXPECT_EQ(requestsOf("contactLoadAll").at(0).getStringForKey("version"), "v1.3");

    UniRef<Contact> carol = contact("Carol", "carol");
    // Returns 0 on success. The save goes out with index "-1" as a new entry, and the key the
    // contact gets afterwards equals its server index.
    ASSERT_EQ(book->addContact(carol.get()), 0);
    const auto saves = requestsOf("contactSave");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(q(saves[0], "index"), "-1");
    EXPECT_EQ(q(saves[0], "contactName"), "Carol");
    EXPECT_EQ(q(saves[0], "contactSIPURI"), "carol");
    EXPECT_EQ(q(saves[0], "contactCompany"), "Acme");
    EXPECT_EQ(q(saves[0], "contactGroup"), "friends");
    // 17 query parameters in total.
    EXPECT_EQ(saves[0].size(), 13 + 4) << "13 contact parameters, api, userLogin, index, token";
    const UniStr carolKey = carol->getKey();
    EXPECT_FALSE(carolKey.isEmpty());
    EXPECT_EQ(carol->serverIndex, carolKey);

    UniRef<Contact> renamed = contact("Carole", "carol");
    // The replacement is saved under carol's existing index rather than "-1", so it is stored over
    // the same entry.
    ASSERT_EQ(book->replaceContact(carol.get(), renamed.get()), 0);
    EXPECT_EQ(q(requestsOf("contactSave").at(1), "index"), carolKey.c_str());
    EXPECT_EQ(q(requestsOf("contactSave").at(1), "contactName"), "Carole");

    // A server that answers a delete without the index still deleted it.
    route("__store__", R"({"delete_without_index":true})");
    // The removal counts as done even though the answer lacks the index, leaving only Bob.
    EXPECT_TRUE(book->removeContact(renamed.get()));
    EXPECT_EQ(book->size(), 1);

    // A refused save returns the server's resCode, here -7, and the book keeps its single contact.
    route("__store__", R"({"save_res_code":"-7"})");
    UniRef<Contact> dave = contact("Dave", "dave");
    EXPECT_EQ(book->addContact(dave.get()), -7);
    EXPECT_EQ(book->size(), 1);
    // An error answer without a resCode yields AddressBook::kError instead.
    route("contactSave", "res=ERR\r\n");
    EXPECT_EQ(book->addContact(dave.get()), AddressBook::kError);
}

// A "load all" whose arrays carry another version falls back to one load
// per index, with progress over the non-empty pieces of the index list.
TEST_F(PxsStores, ContactLoadAllFallsBackToSingleLoads) {
    setVersions("[\"v1.0\",\"v1.3\"]");
    // The arrays claim v1.0 while the client reads v1.3, so the load-all parse fails. The ";;"
    // suffix adds empty pieces to the index list that do not count, so the total stays at 2.
    route("__store__", R"({"array_version":"v1.0","indexes_suffix":";;",
        "seed":{"contacts":{"301":{"contactName":"Eve","contactSIPURI":"eve","readOnly":"TRUE"},
                            "302":{"contactName":"Fay","contactSIPURI":"fay","contactStatus":"AVAILABLE"}}}})");
    LogCapture logs("AddressBook");
    Reports reports;
    book->sync(AddressBook::MODE_SERVER, &reports, nullptr);
    ASSERT_EQ(book->getState(), AddressBook::STATE_LOADED);
    // Progress starts at 0/2 before the first single load and rises once per index.
    EXPECT_EQ(reports.progress(), std::vector<std::string>({"p:0/2", "p:1/2", "p:2/2"}));
    EXPECT_TRUE(logs.appender().contains("Cannot get load all contacts via the new Tidewell API: Error parsing "
                                         "contact: wrong API version [v1.0]; falling back to old PXS API"));
    ASSERT_EQ(book->size(), 2);
    auto eve = found<Contact>(book->findByKey("301"));
    ASSERT_TRUE(eve);
    EXPECT_EQ(eve->name, "Eve");
    EXPECT_TRUE(eve->readOnly);
    EXPECT_EQ(found<Contact>(book->findByKey("302"))->presenceStatus, "AVAILABLE");
    // One contactLoad per index, 301 and 302.
    EXPECT_EQ(requestsOf("contactLoad").size(), 2u);

    // Without indexes either, the pass fails (state 4, then 0).
    route("contactLoadAll", "res=ERR\r\n");
    // With both exchanges failing, sync ends in STATE_NOT_LOADED and the book is emptied from 2
    // contacts to 0.
    route("contactGetIndexes", "res=ERR\r\n");
    book->sync(AddressBook::MODE_SERVER, &reports, nullptr);
    EXPECT_EQ(book->getState(), AddressBook::STATE_NOT_LOADED);
    EXPECT_EQ(book->size(), 0);
    EXPECT_TRUE(logs.appender().contains("Cannot get contact indexes: Cannot contact server"));
}

// Which elements a contact or history array must hold at each version, and
// the message of the first one missing.
TEST_F(PxsStores, EntryArraysFollowTheVersion) {
    // %V becomes the last advertised version. These nine elements satisfy v1.0, but at v1.1 isIdle
    // is expected at index 9, and at v1.3 contactEmail is expected at index 14.
    const std::string nine = R"(["%V","Ann","ann","d","g","c","UNKNOWN",false,true])";
    struct Case {
        const char* versions;
        std::string array;
        bool ok;
        const char* message;
    } contacts[] = {
        {"[\"v1.0\"]", nine, true, ""},
        {"[\"v1.0\",\"v1.1\"]", nine, false, "Error parsing isIdle: can't find boolean at 9 [7:"},
        {"[\"v1.0\"]", R"(["%V","Ann","ann","d","g","c","UNKNOWN","yes",true])", false,
         "Error parsing contactSupportsInstantMsg: can't find boolean at 7 [7:"},
        {"[\"v1.0\"]", R"(["%V","Ann",3])", false, "Error parsing contactSIPURI: can't find string at 2 [7:"},
        {"[\"v1.3\"]", R"(["%V","Ann","ann","d","g","c","UNKNOWN",false,true,false,"","",false,"7"])", false,
         "Error parsing contactEmail: can't find string at 14 [7:"},
        {"[\"v1.0\"]", R"({"not":"an array"})", false, "Error parsing contact: wrong data [7:"},
        {"[\"v1.0\"]", R"([1])", false, "Error parsing contact: can't find API version at 0 [7:"},
    };
    for (const Case& c : contacts) {
        SCOPED_TRACE(c.array + " at " + c.versions);
        setVersions(c.versions);
        std::string array = c.array;
        // Uses the last entry of clientApiVersions, the version the load-all asks for.
        const size_t v = array.find("%V");
        if (v != std::string::npos) array.replace(v, 2, core().getCfgParams().clientApiVersions.getStringAt(
                                                             core().getCfgParams().clientApiVersions.size() - 1)
                                                             .c_str());
        // The answer maps key 7 to the array under test.
        route("contactLoadAll", "res=OK\r\n7=" + array + "\r\n");
        LogCapture logs("AddressBook");
        UniStr error;
        // contactLoadAll is called directly here, outside sync, so the book is locked around it.
        // The qualified UniTable::removeRecord drops key 7 so the next case starts without it.
        book->lock();
        EXPECT_EQ(book->contactLoadAll(error), c.ok) << error.c_str();
        UniRef<Contact> added = found<Contact>(book->findByKey("7"));
        EXPECT_EQ(bool(added), c.ok);
        if (added) book->UniTable::removeRecord(added.get());
        book->unlock();
        // rfind(message, 0) == 0 means the error starts with the message. The empty message of the
        // passing case always matches.
        EXPECT_EQ(std::string(error.c_str()).rfind(c.message, 0), 0u) << error.c_str();
        if (!c.ok) {
            // A failed parse is also written to the AddressBook log.
            EXPECT_TRUE(logs.appender().contains(error.c_str()));
        }
    }

    // A v1.1 client asks the history in v1.0 and reads 0 to 2, 4 and 5.
    struct HistoryCase {
        const char* versions;
        const char* asked;
        const char* array;
        bool ok;
    } history[] = {
        {"[\"v1.1\"]", "v1.0", R"(["v1.0","20260102030405","20260102031005",null,"bob","1"])", true},
        {"[\"v1.1\"]", "v1.0", R"(["v1.1","20260102030405","20260102031005",null,"bob","1"])", false},
        {"[\"v1.2\"]", "v1.2", R"(["v1.2","20260102030405","20260102031005","300","bob","1","a","b"])", true},
        {"[\"v1.2\"]", "v1.2", R"(["v1.2","20260102030405","20260102031005","300","bob","1","a"])", false},
    };
    // Key 9 is mapped to each array. Clearing the requests makes at(0) this case's load-all.
    for (const HistoryCase& c : history) {
        SCOPED_TRACE(c.array);
        setVersions(c.versions);
        route("callHistoryLoadAll", std::string("res=OK\r\n9=") + c.array + "\r\n");
        server->clearRequests();
        UniStr error;
        log->lock();
        // The array's own version must be the one asked for: "v1.1" under an ask of v1.0 fails. At
        // v1.2 eight elements are needed, so seven fail.
        EXPECT_EQ(log->callHistoryLoadAll(error), c.ok) << error.c_str();
        auto entry = found<LogLine>(log->findByKey(int64_t{9}));
        EXPECT_EQ(entry != nullptr, c.ok);
        if (entry) {
            EXPECT_EQ(entry->getServerIndex(), "9");
            EXPECT_EQ(entry->getCallType(), 1);
            // 20260102030405 is 03:04:05, so the minute is 4. The end date 20260102031005 gives
            // minute 10.
            EXPECT_EQ(entry->getStartDate().getMinute(), 4);
            EXPECT_EQ(entry->getEndDate().getMinute(), 10);
        }
        if (entry) log->UniTable::removeRecord(entry.get());
        log->unlock();
        // A v1.1 client asks in v1.0, while a v1.2 client asks in v1.2.
        EXPECT_EQ(requestsOf("callHistoryLoadAll").at(0).getStringForKey("version"), c.asked);
    }
}

// Search results carry whether a local contact has the same address; a
// failed exchange gives the server's error code or CANNOT_CONTACT_SERVER.
TEST_F(PxsStores, SearchMarksLocalContacts) {
    setVersions("[\"v1.0\"]");
    route("__store__", R"({"seed":{"contacts":{"401":{"contactName":"Gil","contactSIPURI":"sip:gil@example.test"},
                                               "402":{"contactName":"Gus","contactSIPURI":"gus@other.test"}}}})");
    Reports reports;
    book->sync(AddressBook::MODE_SERVER, &reports, nullptr);
    ASSERT_EQ(book->size(), 2);
    // Only Gil stays local.
    book->UniTable::removeRecord(found<Contact>(book->findByKey("402")).get());

    JSON_object out;
    UniStr error;
    // The arguments are the search term, the start and the limit, which appear as "search",
    // "start" and "limit" in the query.
    ASSERT_TRUE(book->contactSearch(UniStr("g"), 0, 10, out)) << error.c_str();
    const auto search = requestsOf("contactSearch").at(0);
    EXPECT_EQ(q(search, "search"), "g");
    EXPECT_EQ(q(search, "start"), "0");
    EXPECT_EQ(q(search, "limit"), "10");
    EXPECT_EQ(q(search, "version"), "v1.0");
    JSON_array* found = out.getArrayForKey("contacts");
    ASSERT_EQ(found->size(), 2);
    for (int i = 0; i < 2; ++i) {
        JSON_object* c = found->getObjectAt(i);
        // Gil matches local contact 401 by address, so only Gil carries alreadyContact true and an
        // alreadyContactID.
        const bool gil = c->getStringForKey("name") == "Gil";
        EXPECT_EQ(c->getBoolForKey("alreadyContact"), gil);
        EXPECT_EQ(c->hasKey("alreadyContactID"), gil);
        if (gil) {
            EXPECT_EQ(c->getStringForKey("alreadyContactID"), "401");
        }
    }

    struct Case {
        const char* answer;
        const char* error;
    } failures[] = {{"res=ERR\r\n", "CANNOT_CONTACT_SERVER"},
                    {"res=ERR\r\nerrorCode=SEARCH_DISABLED\r\n", "SEARCH_DISABLED"}};
    // An answer without errorCode yields CANNOT_CONTACT_SERVER. Otherwise the server's code is
    // passed through, and no "contacts" key is set either way.
    for (const Case& c : failures) {
        route("contactSearch", c.answer);
        JSON_object failed;
        EXPECT_FALSE(book->contactSearch(UniStr("g"), 0, 10, failed));
        EXPECT_EQ(failed.getStringForKey("error"), c.error);
        EXPECT_FALSE(failed.hasKey("contacts"));
    }
}

// History on the server: the load sorted by start date (also through the
// fall-back), saves with compact dates and the duration, an invalid end
// date sent empty with a duration of 0.
TEST_F(PxsStores, HistoryLivesOnTheServer) {
    setVersions("[\"v1.0\",\"v1.2\"]");
    // 602 has the higher index but the earlier start date (1 January against 5 January), so
    // sorting by start date puts it first.
    const char* seed = R"("seed":{"history":{
        "601":{"startDate":"20260105100000","endDate":"20260105100500","remoteParty":"sip:zed@example.test","callType":"0"},
        "602":{"startDate":"20260101100000","endDate":"20260101100100","remoteParty":"amy","callType":"2"}}})";
    Reports reports;
    for (const bool fallBack : {false, true}) {
        SCOPED_TRACE(fallBack ? "per-entry loads" : "load all");
        reports.seen.clear();
        // In the fall-back pass, the arrays claim v1.0 against the client's v1.2, and the ";"
        // suffix adds one empty index piece.
        route("__store__", std::string("{") + seed + (fallBack ? R"(,"array_version":"v1.0","indexes_suffix":";")" : "") + "}");
        log->sync(CallsLogger::MODE_SERVER, &reports, nullptr);
        ASSERT_EQ(log->getState(), CallsLogger::STATE_LOADED);
        ASSERT_EQ(log->size(), 2);
        EXPECT_EQ(found<LogLine>(log->getRecordAt(0))->getServerIndex(), "602");
        EXPECT_EQ(found<LogLine>(log->getRecordAt(1))->getServerIndex(), "601");
        // The numeric key is taken from the server index.
        EXPECT_EQ(found<LogLine>(log->getRecordAt(1))->getKey(), 601);
        // Load-all reports once at 2/2. The fall-back reports 0/2 and then once per entry.
        EXPECT_EQ(reports.progress(), fallBack ? std::vector<std::string>({"p:0/2", "p:1/2", "p:2/2"})
                                               : std::vector<std::string>({"p:2/2"}));
    }

    // Cleared so that at(0) is this entry's save.
    server->clearRequests();
    UniRef<LogLine> entry(new LogLine(&core(), LogLine::CALL_TYPE_OUTGOING, UniStr("app-1")));
    // The two dates, 2026-03-04 05:06:07 and 2026-03-05 05:06:09, are one day and 2 seconds apart,
    // so the duration is 86400 + 2 = 86402.
    entry->setStartDate(UniDate(2026, 3, 4, 5, 6, 7, 0, -1, 0, UniDate::FORMAT_COMPACT));
    entry->setEndDate(UniDate(2026, 3, 5, 5, 6, 9, 0, -1, 0, UniDate::FORMAT_COMPACT));
    entry->setRemoteParty(UniStr("sip:ivy@example.test"), 0);
    ASSERT_TRUE(log->add(entry.get()));
    const auto save = requestsOf("callHistorySave").at(0);
    // A new entry is saved with index "-1" and takes the server's index afterwards.
    EXPECT_EQ(q(save, "index"), "-1");
    EXPECT_EQ(q(save, "startDate"), "20260304050607");
    EXPECT_EQ(q(save, "endDate"), "20260305050609");
    EXPECT_EQ(q(save, "duration"), "86402");
    // The outgoing call is sent as callType "1", and the missed call below as "2".
    EXPECT_EQ(q(save, "callType"), "1");
    EXPECT_EQ(log->size(), 3);
    EXPECT_NE(entry->getServerIndex(), "-1");

    UniRef<LogLine> open(new LogLine(&core(), LogLine::CALL_TYPE_MISSED, UniStr("app-2")));
    // A default UniDate as the end date is sent as an empty endDate with a duration of 0.
    open->setEndDate(UniDate());
    ASSERT_TRUE(log->add(open.get()));
    const auto second = requestsOf("callHistorySave").at(1);
    EXPECT_EQ(q(second, "endDate"), "");
    EXPECT_EQ(q(second, "duration"), "0");
    EXPECT_EQ(q(second, "callType"), "2");

    // One delete for the single entry. removeAll then sends a single delete-all and empties the
    // remaining 3 entries.
    EXPECT_TRUE(log->remove(open.get()));
    EXPECT_EQ(requestsOf("callHistoryDelete").size(), 1u);
    EXPECT_TRUE(log->removeAll());
    EXPECT_EQ(requestsOf("callHistoryDeleteAll").size(), 1u);
    EXPECT_EQ(log->size(), 0);
}
