// The engine's PUBLISH events: what the core does with each package (the
// stores' pushed changes, instant messages, the connection reset held back
// by a call, contact addresses of outgoing messages), then end to end with
// sipp as the management server's side of a registration over UDP.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/json/JSON.h"
#include "base/streams/UniBody.h"
#include "base/tests/support/LogCapture.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/logs/CallsLogger.h"
#include "engine/tests/support/CallEngine.h"
#include "engine/tests/support/HandlerRig.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipRegistrar.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SippScenario.h"

using namespace sip_test;

namespace {

// A record a table look-up found, with the reference it added.
template <class T>
UniRef<T> found(UniRecord* record) {
    // The cast is unchecked: T must be the record type of the table searched, Contact for the
    // address book and LogLine for the calls log.
    return UniRef<T>(static_cast<T*>(record));
}

const char* kJson = "application/json";

// Delivers a PUBLISH as if it came from the SIP handler. The tests expect true even for bodies the
// core ignores, so true does not mean the body was used.
bool publish(VorlixCore& core, const char* event, const std::string& body, const char* type = kJson) {
    return core.onPublish(EndpointHandler::KIND_SIP, UniStr(event), UniBody(UniStr(type), UniStr(body.c_str())), 0);
}

// "source>destination:message" of every instant message the application heard.
std::vector<std::string> messagesHeard(RecordingApp& app) {
    std::vector<std::string> out;
    // Each heard message is a JSON line. For example, source "sip:a@x", destination "contact:self"
    // and message "one" become "sip:a@x>contact:self:one".
    for (const std::string& l : app.of("onInstantMessage")) {
        JSON_object o;
        o.parse(l.c_str());
        out.push_back(std::string(o.getStringForKey("source").c_str()) + ">" +
                      o.getStringForKey("destination").c_str() + ":" + o.getStringForKey("message").c_str());
    }
    return out;
}

// One IM element addressed to contact:self. A null message leaves out the "message" key, which
// makes the element incomplete.
std::string imElement(const char* source, const char* message) {
    std::string e = std::string(R"({"timestamp":"t","sourceUri":")") + source +
                    R"(","destinationUri":"contact:self","contentType":"text/plain")";
    if (message) e += std::string(R"(,"message":")") + message + "\"";
    return e + "}";
}

// The address book and calls log of an engine, loaded from files.
class StoresEngine {
public:
    // Both stores are loaded from their local files at once. A store the core does not have is
    // skipped and makes ok() false.
    explicit StoresEngine(CallEngine& engine) : core(engine.core()) {
        book = core.getAddressBook();
        log = core.getCallsLogger();
        if (book) book->sync(AddressBook::MODE_LOCAL, nullptr, nullptr);
        if (log) log->sync(CallsLogger::MODE_LOCAL, nullptr, nullptr);
    }
    // Pushed changes are only taken by a loaded store, so tests check this before pushing.
    bool ok() const {
        return book && log && book->getState() == AddressBook::STATE_LOADED &&
               log->getState() == CallsLogger::STATE_LOADED;
    }
    UniRef<Contact> contact(const char* key) { return found<Contact>(book->findByKey(key)); }

    // A reference into the engine, so this object must be destroyed before its engine.
    VorlixCore& core;
    UniRef<AddressBook> book;
    UniRef<CallsLogger> log;
};

}  // namespace

// Instant messages reach the application in order until the first
// incomplete element; wrong content, bad JSON and unknown events are
// logged and change nothing; other packages go to the application raw.
TEST(CorePublish, InstantMessagesAndTheirWarnings) {
    CallEngine engine;
    ASSERT_TRUE(engine.ok);
    LogCapture log("VorlixCore");
    VorlixCore& core = engine.core();

    // The second element has no message, so only the first reaches the application; the third,
    // though complete, comes after it and is dropped too.
    const std::string three = R"({"event":"onInstantMsgReceived","details":[)" + imElement("sip:a@x", "one") + "," +
                              imElement("sip:b@x", nullptr) + "," + imElement("sip:c@x", "three") + "]}";
    EXPECT_TRUE(publish(core, "x-vorlix-im", three));
    EXPECT_EQ(messagesHeard(*engine.app), std::vector<std::string>({"sip:a@x>contact:self:one"}));
    EXPECT_TRUE(log.appender().contains(
        "PUBLISH(eventType[x-vorlix-im],onInstantMsgReceived): Unable to find \"message\". Ignoring."));

    // Each row must log its warning, and none of them may add a message; the count after the loop
    // checks that.
    struct Case {
        const char* event;
        std::string body;
        const char* type;
        const char* warning;
    } cases[] = {
        {"x-vorlix-im", three, "text/plain", "PUBLISH(eventType[x-vorlix-im]): Wrong contentType[text/plain]. Ignoring."},
        {"x-vorlix-contacts", "{not json", "application/json; charset=utf-8",
         "PUBLISH(eventType[x-vorlix-contacts]): Failed to parse contentType[application/json; charset=utf-8] "
         "content[{not json]. Ignoring."},
        {"x-vorlix-im", R"({"event":"typing","details":[]})", kJson,
         "PUBLISH(eventType[x-vorlix-im],event[typing]): Unsupported event. Ignoring."},
        {"x-vorlix-im", R"({"event":"onInstantMsgReceived","details":[{"message":"m"}]})", kJson,
         "PUBLISH(eventType[x-vorlix-im],onInstantMsgReceived): Unable to find \"sourceUri\". Ignoring."},
        {"x-vorlix-callhistory", R"({"event":"x"})", kJson,
         "PUBLISH(eventType[x-vorlix-callhistory],event[x]): Unsupported event. Ignoring."},
        {"x-vorlix-contacts", R"({"event":"x"})", kJson,
         "PUBLISH(eventType[x-vorlix-contacts],event[x]): Unsupported event. Ignoring."},
        {"dialog", "<dialog-info/>", "application/dialog-info+xml",
         "PUBLISH(eventType[dialog]): error processing publish, event."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        EXPECT_TRUE(publish(core, c.event, c.body, c.type));
        EXPECT_TRUE(log.appender().contains(c.warning));
    }
    EXPECT_EQ(messagesHeard(*engine.app).size(), 1u);
    // Only the dialog package is handed to the application raw, once.
    const auto raw = engine.app->of("onRawPublish");
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_NE(raw[0].find("\"eventType\":\"dialog\""), std::string::npos) << raw[0];
    EXPECT_TRUE(log.appender().contains(
        "PUBLISH(eventType[dialog]): no pre processing required for eventType. Passing to application."));
}

// Pushed contacts and history entries change the loaded stores: created or
// updated under the pushed id (a number as its decimal text), deleted when
// held; an unknown change type is only logged.
TEST(CorePublish, PushedChangesReachTheStores) {
    CallEngine engine;
    ASSERT_TRUE(engine.ok);
    StoresEngine stores(engine);
    ASSERT_TRUE(stores.ok());
    LogCapture log("VorlixCore");
    VorlixCore& core = engine.core();

    // Wraps the change list in a contactNotification for the contacts package.
    auto contacts = [&](const std::string& details) {
        publish(core, "x-vorlix-contacts", R"({"event":"contactNotification","details":[)" + details + "]}");
    };
    // Id 17 is a number and is stored under the key "17". Id 19 has no contact object and adds
    // nothing, so the book holds two. "renamed" is only logged.
    contacts(R"({"type":"updated","id":17,"contact":{"name":"Bob","sip_id":"bob"}},)"
             R"({"type":"created","id":"18","contact":{"name":"Cy","sip_id":"cy"}},)"
             R"({"type":"created","id":"19"},)"
             R"({"type":"renamed","id":"18","contact":{"name":"Cy"}})");
    ASSERT_TRUE(stores.contact("17"));
    EXPECT_EQ(stores.contact("17")->name, "Bob");
    ASSERT_TRUE(stores.contact("18"));
    EXPECT_EQ(stores.book->size(), 2);
    EXPECT_TRUE(log.appender().contains("PUBLISH(eventType[x-vorlix-contacts],contactNotification[renamed]): "
                                        "Unsupported contactNotification. Ignoring."));
    // Updating 17 renames it and deleting 18 removes it. Deleting the absent 99 leaves the book at
    // one without other effect.
    contacts(R"({"type":"updated","id":"17","contact":{"name":"Robert","sip_id":"bob"}},)"
             R"({"type":"deleted","id":"18","contact":{}},)"
             R"({"type":"deleted","id":"99","contact":{}})");
    ASSERT_TRUE(stores.contact("17"));
    EXPECT_EQ(stores.contact("17")->name, "Robert");
    EXPECT_FALSE(stores.contact("18"));
    EXPECT_EQ(stores.book->size(), 1);

    auto history = [&](const std::string& details) {
        publish(core, "x-vorlix-callhistory", R"({"event":"historyEntryNotification","details":[)" + details + "]}");
    };
    // Both entries are created and "moved" is only logged. An entry without dates is still
    // created.
    history(R"({"type":"created","id":5,"historyEntry":{"id":5,"start_date":"20260101100000",)"
            R"("end_date":"20260101100100","remote_party":"bob","call_type":"1"}},)"
            R"({"type":"created","id":6,"historyEntry":{"id":6,"remote_party":"cy","call_type":"2"}},)"
            R"({"type":"moved","id":6,"historyEntry":{"id":6}})");
    ASSERT_EQ(stores.log->size(), 2);
    EXPECT_TRUE(log.appender().contains("PUBLISH(eventType[x-vorlix-callhistory],historyEntryNotification[moved]): "
                                        "Unsupported historyEntryNotification. Ignoring."));
    // The update replaces the remote party and call type of entry 5, and the delete removes 6.
    history(R"({"type":"updated","id":5,"historyEntry":{"id":5,"remote_party":"bobby","call_type":"0"}},)"
            R"({"type":"deleted","id":6,"historyEntry":{"id":6}})");
    ASSERT_EQ(stores.log->size(), 1);
    // Calls-log keys are 64-bit numbers, unlike the string keys of the address book.
    auto entry = found<LogLine>(stores.log->findByKey(int64_t{5}));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getRemoteParty(), "bobby");
    EXPECT_EQ(entry->getCallType(), 0);
}

// A reset that arrives during a call waits for its end and is then served
// once; without a call it is served at once.
TEST(CorePublish, ConnectionResetWaitsForTheCallsEnd) {
    CallEngine engine;
    ASSERT_TRUE(engine.ok);
    // A registered client, so the reset's effect shows in its status at the end.
    UniRef<TestRegClient> client(new TestRegClient(engine.endpoint()));
    engine.endpoint()->addRegClient(client.get());
    // Counts the reset notices the application heard.
    auto resets = [&] {
        size_t n = 0;
        for (const std::string& l : engine.app->of("onEndpointEvent"))
            n += l.find("#PXS_CONNECTION_RESET#") != std::string::npos;
        return n;
    };
    const char* reset = R"({"reason":"maintenance"})";

    ASSERT_TRUE(engine.place());
    ASSERT_TRUE(engine.core().hasActiveCall());
    // During a call the reset is only marked pending, and a second one during the same call does
    // not queue another.
    EXPECT_TRUE(publish(engine.core(), "x-vorlix-reset-connection", reset));
    EXPECT_TRUE(engine.core().isConnectionResetPending());
    EXPECT_TRUE(publish(engine.core(), "x-vorlix-reset-connection", reset));
    ASSERT_TRUE(engine.hangUp());
    // After the hang-up exactly one reset is served and the pending mark is cleared.
    ASSERT_TRUE(waitFor([&] { return resets() == 1; }));
    EXPECT_FALSE(engine.core().isConnectionResetPending());

    // With no call the reset is served at once, and it also unregisters the client.
    EXPECT_TRUE(publish(engine.core(), "x-vorlix-reset-connection", reset));
    ASSERT_TRUE(waitFor([&] { return resets() == 2; }));
    EXPECT_EQ(client->getStatus(), TlcRegClient::UNREGISTERED);
    client = nullptr;
}

// "contact:<key>" names a local contact's SIP address; a bare user takes
// the domain of the configured alias.
TEST(CorePublish, ContactAddressesResolve) {
    // The alias has spaces around it; the domain is still resolved as "example.test".
    CallEngine engine({EndpointHandler::KIND_SIP}, 4, "",
                      [](VorlixCfgParams& p) { p.sip_alias = " alice@example.test "; });
    ASSERT_TRUE(engine.ok);
    StoresEngine stores(engine);
    ASSERT_TRUE(stores.ok());
    // Four sip_id forms: a bare user, a full sips URI, user@host:port, and a sip: URI without a
    // domain.
    const std::pair<const char*, const char*> contacts[] = {
        {"1", "bob"}, {"2", "sips:carol@secure.test"}, {"3", "dan@other.test:5070"}, {"4", "sip:eve"}};
    for (const auto& [key, sip] : contacts) {
        UniRef<Contact> c(new Contact());
        c->setKey(key);
        c->sip_id = sip;
        ASSERT_EQ(stores.book->addContact(c.get()), 0);
    }
    struct Case {
        const char* destination;
        const char* resolved;
    } cases[] = {
        {"contact:1", "sip:bob@example.test"},
        {"contact:2", "sips:carol@secure.test"},
        {"contact:3", "sip:dan@other.test:5070"},
        {"contact:4", "sip:eve@example.test"},
        {"contact:9", "contact:9"},
        {"contact:", "contact:"},
        {"sip:frank@example.test", "sip:frank@example.test"},
        {"contact:self", "contact:self"},
    };
    for (const Case& c : cases) EXPECT_EQ(engine.core().resolveContactAddress(UniStr(c.destination)), c.resolved);
}

namespace {

// The engine's SIP handler registers over UDP with sipp, which then acts as
// the management server.
class PublishSipp : public ::testing::Test {
protected:
    // Both ports are picked for each test before anything binds them.
    void SetUp() override {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        sippPort = freeSipPort(true);
        localPort = freeSipPort(true);
    }
    void TearDown() override {
        // Stores go first because they hold a reference into the engine's core. On failure, the
        // registrar sipp's message trace is printed.
        stores.reset();
        engine.reset();
        if (HasFailure()) std::cout << "messages:\n" << tls_test::readFile(dir.file("a-messages.log")) << std::endl;
    }
    void startEngine() {
        const int local = localPort, registrar = sippPort;
        engine = std::make_unique<CallEngine>(
            std::set<int>{}, 4, "", [&](VorlixCfgParams& p) { useLoopbackRegistrar(p, local, registrar); },
            true);
        // The registrar pushes right after its 200, and a store that is not
        // loaded yet takes no pushed change: loaded before the registration.
        stores = std::make_unique<StoresEngine>(*engine);
        // Either failure, in construction or in starting SIP, leaves ok false.
        engine->ok = engine->ok && engine->startKinds({EndpointHandler::KIND_SIP});
    }
    // fields: the JSON bodies, read by sipp as [field0] ... (its scenario
    // text would take their brackets for keywords).
    std::future<std::string> run(const std::string& xml, int port, int* exitCode, const std::string& tag,
                                 const std::vector<std::string>& fields, const std::string& remote = "",
                                 const char* calls = "1") {
        // sipp reads its -inf file with "SEQUENTIAL" first and ";" between fields, so a body
        // holding ";" would split. The row is written twice so that each of up to two calls reads
        // the same fields.
        const std::string path = dir.file(tag + ".xml");
        tls_test::writeFile(path, xml);
        std::string line;
        for (const std::string& f : fields) line += (line.empty() ? "" : ";") + f;
        // sipp runs on one UDP socket bound to 127.0.0.1. The outer timeout of 40 s ends a stuck
        // run, and -timeout 30s with -timeout_error makes sipp's own timeout fail the run.
        std::vector<std::string> a{"timeout", "40", "sipp", "-sf", path, "-t", "u1", "-i", "127.0.0.1", "-p",
                                   std::to_string(port), "-m", calls, "-nostdin", "-timeout", "30s",
                                   "-timeout_error", "-trace_err", "-error_file", dir.file(tag + "-errors.log"),
                                   "-trace_msg", "-message_file", dir.file(tag + "-messages.log")};
        if (!fields.empty()) {
            tls_test::writeFile(dir.file(tag + ".csv"), "SEQUENTIAL\n" + line + "\n" + line + "\n");
            a.push_back("-inf");
            a.push_back(dir.file(tag + ".csv"));
        }
        // A remote address makes sipp the side that sends first, to that address.
        if (!remote.empty()) a.push_back(remote);
        // Returns sipp's output followed by its error file. exitCode is written when the command
        // ends, so it must stay valid until the future is read.
        return std::async(std::launch::async, [this, a, exitCode, tag] {
            const std::string out = tls_test::runCommand(a, exitCode);
            return out + tls_test::readFile(dir.file(tag + "-errors.log"));
        });
    }
    // A PUBLISH sipp sends to the engine.
    std::string publishFrom(int cseq, const char* event, const std::string& body, const char* type = kJson) {
        // Bracketed words such as [branch], [call_id] and [len] are filled in by sipp. The CSeq is
        // passed in so that each PUBLISH in one call has its own.
        return "  <send><![CDATA[\n\n      PUBLISH sip:alice@127.0.0.1:" + std::to_string(localPort) +
               " SIP/2.0\n"
               "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "      From: <sip:server@[local_ip]:[local_port]>;tag=[pid]SIPpTag09[call_number]\n"
               "      To: <sip:alice@127.0.0.1>\n"
               "      Call-ID: [call_id]\n"
               "      CSeq: " +
               std::to_string(cseq) + " PUBLISH\n      Max-Forwards: 70\n      Event: " + event +
               "\n      Content-Type: " + type + "\n      Content-Length: [len]\n\n      " + body +
               "\n    ]]></send>\n";
    }
    static std::string expect(int code) {
        // Each answer must arrive within 10 s, or the scenario fails.
        return "  <recv response=\"" + std::to_string(code) + "\" timeout=\"10000\"/>\n";
    }
    // "status:subtype" of the endpoint events after the first n.
    size_t registeredCount() {
        // Counts the endpoint events whose status is 3.
        size_t n = 0;
        for (const std::string& l : engine->app->of("onEndpointEvent"))
            n += l.find("\"status\":3") != std::string::npos;
        return n;
    }

    // Holds the scenarios, CSV files and sipp logs for the test.
    tls_test::TempDir dir;
    std::unique_ptr<CallEngine> engine;
    std::unique_ptr<StoresEngine> stores;
    int sippPort = 0;
    int localPort = 0;
};

}  // namespace

// Over the registrar's own address and port: a pushed contact and history
// entry, instant messages in order up to the incomplete one, text/plain
// refused with its warning, then a reset that brings a new registration.
// The same contacts push from another socket is refused by the SIP layer.
// An instant message to "contact:<key>" reaches sipp at the contact's
// address with the JSON body.
TEST_F(PublishSipp, ServerPushesOverTheRegistration) {
    // The pushed contact's address names this port, where a sipp receiver later listens for the
    // engine's message.
    const int imPort = freeSipPort(true);
    const std::string contacts = R"({"event":"contactNotification","details":[{"type":"created","id":21,)"
                                 R"("contact":{"name":"Bob","sip_id":"bob@127.0.0.1:)" +
                                 std::to_string(imPort) + R"("}}]})";
    const std::string history = R"({"event":"historyEntryNotification","details":[{"type":"created","id":31,)"
                                R"("historyEntry":{"id":31,"remote_party":"bob","call_type":"1"}}]})";
    // The third element has no message, so only "one" and "two" reach the application.
    const std::string ims = R"({"event":"onInstantMsgReceived","details":[)" + imElement("sip:a@x", "one") + "," +
                            imElement("sip:b@x", "two") + "," + imElement("sip:c@x", nullptr) + "," +
                            imElement("sip:d@x", "four") + "]}";
    const std::string ok = reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n");
    // The first registration receives the pushes; the next ones (after the
    // reset, on a new Call-ID) only their 200.
    const std::string registrar =
        scenario("  <recv request=\"REGISTER\" timeout=\"20000\"/>\n" + ok +
                     "  <nop>\n    <action>\n"
                     "      <assignstr assign_to=\"cn\" value=\"[call_number]\"/>\n"
                     "      <strcmp assign_to=\"d\" variable=\"cn\" value=\"1\"/>\n"
                     "      <test assign_to=\"later\" variable=\"d\" compare=\"not_equal\" value=\"0\"/>\n"
                     "    </action>\n  </nop>\n"
                     "  <nop test=\"later\" next=\"end\"/>\n" +
                     publishFrom(1, "x-vorlix-contacts", "[field0]") + expect(200) +
                     publishFrom(2, "x-vorlix-callhistory", "[field1]") + expect(200) +
                     publishFrom(3, "x-vorlix-im", "[field2]") + expect(200) +
                     publishFrom(4, "x-vorlix-im", "[field2]", "text/plain") + expect(200) +
                     publishFrom(5, "x-vorlix-reset-connection", R"({"reason":"test"})") + expect(200) +
                     "  <label id=\"end\"/>\n",
                 "");
    int registrarExit = -1;
    LogCapture log("VorlixCore");
    // Two calls: the first registration, and the one the pushed reset brings about.
    auto sipp = run(registrar, sippPort, &registrarExit, "a", {contacts, history, ims}, "", "2");
    // The engine must not start before sipp listens, or its first REGISTER would find nothing. On
    // failure the output is shown if sipp has ended, otherwise the scenario text.
    ASSERT_TRUE(waitFor([&] { return isPortHeld(sippPort, false); }, 20000))
        << (sipp.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? sipp.get() : registrar);
    startEngine();
    ASSERT_TRUE(engine->ok);
    ASSERT_TRUE(stores->ok());

    // Blocks until both registrations are done, so all five PUBLISHes have been answered before
    // the checks below.
    const std::string out = sipp.get();
    EXPECT_EQ(registrarExit, 0) << out;
    ASSERT_TRUE(stores->contact("21"));
    EXPECT_EQ(stores->contact("21")->name, "Bob");
    EXPECT_TRUE(found<LogLine>(stores->log->findByKey(int64_t{31})));
    EXPECT_EQ(messagesHeard(*engine->app),
              std::vector<std::string>({"sip:a@x>contact:self:one", "sip:b@x>contact:self:two"}));
    EXPECT_TRUE(log.appender().contains(
        "PUBLISH(eventType[x-vorlix-im],onInstantMsgReceived): Unable to find \"message\". Ignoring."));
    EXPECT_TRUE(log.appender().contains("PUBLISH(eventType[x-vorlix-im]): Wrong contentType[text/plain]. Ignoring."));
    // The first registration and the one after the reset.
    EXPECT_TRUE(waitFor([&] { return registeredCount() >= 2; }));

    // Another socket of the same host.
    const std::string stranger =
        sc::head("stranger") +
        publishFrom(1, "x-vorlix-contacts", "[field0]") + expect(403) + sc::kTail;
    int strangerExit = -1;
    const std::string strangerOut =
        run(stranger, freeSipPort(true), &strangerExit, "b",
            {R"({"event":"contactNotification","details":[{"type":"deleted","id":21,"contact":{}}]})"},
            "127.0.0.1:" + std::to_string(localPort))
            .get();
    EXPECT_EQ(strangerExit, 0) << strangerOut;
    EXPECT_TRUE(stores->contact("21"));

    // Our message to the pushed contact.
    const std::string receiver =
        sc::head("receiver") +
        sc::recv("PUBLISH", sc::check("u", "^PUBLISH sip:bob@127.0.0.1:" + std::to_string(imPort) + " SIP/2.0") +
                                sc::check("e", "Event: x-vorlix-im") +
                                sc::check("t", "Content-Type: application/json; ?charset=utf-8") +
                                sc::check("b", R"("message":"see you at 5")") +
                                sc::check("d", R"("destinationUri":"contact:21")") +
                                sc::check("s", R"("sourceUri":"contact:self")")) +
        sc::respond(200, "OK") + sc::references("u,e,t,b,d,s") + sc::kTail;
    int receiverExit = -1;
    // The contact names imPort: a receiver that could not bind it (another
    // program held it for a moment) is started again on it.
    std::future<std::string> heard;
    std::string refused;
    // A receiver that could not bind has already ended; its output is kept and it is run again.
    // Reading it with get() leaves the future invalid, so three failed attempts fail the assert
    // below with every attempt's output.
    for (int attempt = 0; attempt < 3; ++attempt) {
        heard = run(receiver, imPort, &receiverExit, "c", {});
        const bool bound = waitFor(
            [&] {
                return isPortHeld(imPort, false) || heard.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            20000);
        if (bound && heard.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
        refused += heard.get();
    }
    ASSERT_TRUE(heard.valid()) << "the receiver never listened on " << imPort << ":\n" << refused;
    EXPECT_TRUE(engine->core().sendInstantMessage(UniStr("contact:21"), UniStr("see you at 5")));
    // Waits for the receiver to end, which it does after its checks and its 200.
    const std::string receiverOut = heard.get();
    EXPECT_EQ(receiverExit, 0) << receiverOut << tls_test::readFile(dir.file("c-messages.log"));
}
